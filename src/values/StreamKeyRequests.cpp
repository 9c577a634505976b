/*
 * Pages through a stream by entry ID in either direction, and adds and deletes entries. A page
 * request first stores its direction and search as `ascending` and `filter`, then the cursor
 * overload sends the range command together with XLEN, and `parsePage` turns the reply into rows.
 * The search is applied here after fetching, not by the server, so a page may keep few rows or
 * none and still have more to follow. Editing an entry always fails.
 */
#include "values/StreamKeyRequests.h"

#include "values/CollectionReplies.h"

#include "model/CommandText.h"
#include "model/DravoError.h"

#include <QCoreApplication>

namespace dravo {

using vantor::RESPValue;

vantor::Future<std::optional<qint64>> StreamKeyRequests::contentLength()
{
    return collectionLength(context_, QStringLiteral("XLEN"));
}

vantor::Future<Page> StreamKeyRequests::fetchPage(const PageRequest& request)
{
    ascending = request.ascending;
    // Cleared first, so that an earlier search does not filter a request without one.
    filter = {};
    if (request.search) {
        SearchCriteria onText = *request.search;
        // The filter sees only an entry's joined text, so the criteria are pointed at the content
        // whatever target the user chose.
        onText.target = SearchCriteria::Target::content;
        filter = [onText](const QString& text) { return onText.matches(text.toUtf8()); };
    }
    return fetchPage(request.cursor, request.count);
}

vantor::Future<void> StreamKeyRequests::setContent(const Field&, const QByteArray&)
{
    return vantor::makeFailedFuture<void>(context_.redis->eventLoop(),
                                          vantor::Error(DravoError::generalError(QStringLiteral("Stream entries cannot be edited"))));
}

vantor::Future<void> StreamKeyRequests::updateField(const Field& row, const Field&)
{
    return setContent(row, {});
}

// The cursor is "-" (ascending) or "+" (descending) for the first page, else the last ID fetched.
// The "(" makes the range start after that ID, so with cursor "5-0" and a count of 100 the command
// is XRANGE from "(5-0" to "+" with COUNT 101. The one entry too many shows whether more follow.
vantor::Future<Page> StreamKeyRequests::fetchPage(const QString& cursor, qint64 count)
{
    const bool asc = ascending;
    const QString start =
        cursor == QLatin1String("-") || cursor == QLatin1String("+") ? cursor : QStringLiteral("(") + cursor;
    const QString command = asc ? QStringLiteral("XRANGE") : QStringLiteral("XREVRANGE");
    // Sent back to back: both replies come on the same connection, in order.
    auto entries = context_.redis->send(
        command, {context_.name, start, asc ? QStringLiteral("+") : QStringLiteral("-"), QStringLiteral("COUNT"),
                  count + 1});
    auto length = contentLength();
    // Direction and filter are captured as they were at sending, since a later request may change
    // the members before these replies arrive.
    return entries.flatMap([length, command, count, asc, filter = filter](const RESPValue& reply) {
        return length.flatMapResult([reply, command, count, asc, filter](const std::optional<qint64>& len) {
            auto page = parsePage(reply, command, count, asc, filter);
            if (page.ok())
                page.value().length = len;
            return page;
        });
    });
}

// A malformed element gives an entry with empty parts instead of an error. Fields and values
// alternate in the reply: name, Ann, age, 30 becomes "name: Ann, age: 30", and a last field
// without a value is shown with an empty one.
StreamKeyRequests::Entry StreamKeyRequests::parseEntry(const RESPValue& element)
{
    Entry entry;
    const auto* parts = element.array();
    if (!parts || parts->empty())
        return entry;
    if (const auto id = (*parts)[0].data())
        entry.id = QByteArray(id->data(), qsizetype(id->size()));
    const auto* fields = parts->size() >= 2 ? (*parts)[1].array() : nullptr;
    if (!fields)
        return entry;
    QStringList pairs;
    for (std::size_t i = 0; i < fields->size(); i += 2) {
        const QString field = QString::fromStdString((*fields)[i].string().value_or(std::string()));
        const QString value =
            i + 1 < fields->size() ? QString::fromStdString((*fields)[i + 1].string().value_or(std::string())) : QString();
        pairs << field + QStringLiteral(": ") + value;
    }
    entry.content = pairs.join(QStringLiteral(", "));
    return entry;
}

// With a count of 2 and the entries 1-0, 2-0 and 3-0, the first two are handled and the cursor
// becomes "2-0", so the next page starts at 3-0. Without an extra entry the cursor goes back to
// the starting sign of its direction, which marks the end.
vantor::Result<Page> StreamKeyRequests::parsePage(const RESPValue& reply, const QString& command, qint64 count,
                                                       bool ascending, const RowFilter& filter)
{
    const auto* array = reply.array();
    if (!array)
        return vantor::Error(DravoError::assertionFailed(QStringLiteral("Invalid response for ") + command));
    std::size_t m = array->size();
    const bool more = qint64(m) > count;
    if (more)
        m = std::size_t(count);
    Page page;
    QByteArray lastId;
    for (std::size_t i = 0; i < m; ++i) {
        Entry entry = parseEntry((*array)[i]);
        lastId = entry.id;
        if (filter && !filter(entry.content))
            continue;
        page.rows.push_back({entry.id, entry.content.toUtf8()});
    }
    // The cursor is the last entry fetched, not the last kept: a filter whose
    // matches lie further on goes on paging.
    page.nextCursor = more ? QString::fromUtf8(lastId) : (ascending ? QStringLiteral("-") : QStringLiteral("+"));
    return page;
}

vantor::Future<void> StreamKeyRequests::deleteRows(const std::vector<Field>& rows, bool asked)
{
    if (rows.empty())
        return vantor::makeSucceededFuture(context_.redis->eventLoop());
    RedisArgs args{context_.name};
    // The row's name holds the entry ID, which is what XDEL takes.
    for (const Field& row : rows)
        args.emplace_back(row.name);
    return context_.redis->send(QStringLiteral("XDEL"), std::move(args), std::nullopt, asked)
        .map([](const RESPValue&) {});
}

// An empty `id` becomes "*", which lets the server generate one. `lines` goes out unchanged, so it
// must alternate fields and values; the server refuses an odd number or none.
vantor::Future<void> StreamKeyRequests::addEntry(const QString& id, const QStringList& lines)
{
    RedisArgs args{context_.name, id.isEmpty() ? QStringLiteral("*") : id};
    for (const QString& line : lines)
        args.emplace_back(line);
    const ActionDescription action{QCoreApplication::translate("StreamKeyRequests", "Adds an entry to the stream %1.")
                                       .arg(quotedName(context_.name))};
    return context_.redis->send(QStringLiteral("XADD"), std::move(args), std::nullopt, false, action)
        .map([](const RESPValue&) {});
}

} // namespace dravo
