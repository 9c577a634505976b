/*
 * Reads a Redis list in pages and writes to it by index without hitting a shifted element. A page
 * is one LRANGE window plus the LLEN reply, which parsePage turns into rows named by index.
 * setContent and deleteRows each describe their write twice, as a Lua script and as a watched
 * transaction, and pass both to sendCheckedWrite, so a change to one form must be made in the
 * other. Both forms compare every addressed element with the content the user saw, and any reply
 * other than 1 becomes the list-changed error.
 */
#include "values/ListKeyRequests.h"

#include "values/CheckedServerWrite.h"
#include "values/CollectionReplies.h"
#include "values/ScriptSteps.h"

#include "model/CommandText.h"
#include "model/DravoError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>

namespace dravo {

using vantor::RESPValue;

namespace {

// KEYS[1] list; ARGV index, expected element, new element.
const char* const checkedSetScript =
    "local current = redis.call('LINDEX', KEYS[1], ARGV[1])\n"
    "if current ~= ARGV[2] then return 0 end\n"
    "redis.call('LSET', KEYS[1], ARGV[1], ARGV[3])\n"
    "return 1\n";

// KEYS[1] list; ARGV marker, then index and expected element per row. Every
// row, and whether the user may run LSET and LREM, is checked before
// anything is written, so a refusal changes nothing and no marker is ever
// left behind.
const char* const checkedDeleteScript = DRAVO_LUA_REFUSE_ANY_STEP
    "for i = 2, #ARGV, 2 do\n"
    "  if redis.call('LINDEX', KEYS[1], ARGV[i]) ~= ARGV[i + 1] then return 0 end\n"
    "end\n"
    "refuseAnyStep({'LSET', KEYS[1], ARGV[2], ARGV[1]}, {'LREM', KEYS[1], '0', ARGV[1]})\n"
    "for i = 2, #ARGV, 2 do redis.call('LSET', KEYS[1], ARGV[i], ARGV[1]) end\n"
    "redis.call('LREM', KEYS[1], (#ARGV - 1) / 2, ARGV[1])\n"
    "return 1\n";

// The transaction's compare of both writes: every element read (LINDEX
// after WATCH) is still the one expected; 0, as the scripts reply, if not.
std::function<vantor::Result<WatchedTransaction::Decision>(const ReadReplies&)>
elementsStill(std::vector<QByteArray> expected)
{
    // reads and expected run in parallel, so expected must keep the order in which the LINDEX
    // reads were added. A read error is passed on as an error, the first differing element gives
    // 0, and with no mismatch the Decision stays empty.
    return [expected = std::move(expected)](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const auto element = readBytes(reads[i]);
            if (!element.ok())
                return element.error();
            if (element.value() != expected[i])
                return WatchedTransaction::Decision{scriptNumber(0), std::nullopt};
        }
        return WatchedTransaction::Decision{};
    };
}

vantor::Error listChanged(const QString& title)
{
    return vantor::Error(DravoError::operationFailed(title, ListKeyRequests::listChangedText()));
}

} // namespace

QString ListKeyRequests::listChangedTitle()
{
    return QCoreApplication::translate("ListKeyRequests", "The list has changed");
}

QString ListKeyRequests::listChangedText()
{
    return QCoreApplication::translate("ListKeyRequests",
                                       "The list was changed by someone else since it was shown, so nothing was "
                                       "written. Refresh to see its current elements.");
}

qint64 ListKeyRequests::cursorStart(const QString& cursor)
{
    bool ok = false;
    const qint64 start = cursor.toLongLong(&ok);
    return ok && start > 0 ? start : 0;
}

std::pair<qint64, qint64> ListKeyRequests::range(qint64 start, qint64 count, bool ascending)
{
    // LRANGE includes both bounds, so start to start + count spans count + 1 elements: start 100,
    // count 50 asks for 100 to 150.
    if (ascending)
        return {start, start + count};
    // Start 0, count 50 gives -51 to -1, the last 51 elements; start 50 gives -101 to -51, which
    // begins with the extra element of the page before.
    return {-start - 1 - count, -start - 1};
}

vantor::Future<std::optional<qint64>> ListKeyRequests::contentLength()
{
    return collectionLength(context_, QStringLiteral("LLEN"));
}

vantor::Future<Page> ListKeyRequests::fetchPage(const PageRequest& request)
{
    ascending = request.ascending;
    // Cleared first, so the filter of an earlier search does not outlive it when this request has
    // none.
    filter = {};
    if (request.search) {
        SearchCriteria onContent = *request.search;
        onContent.target = SearchCriteria::Target::content;
        filter = [onContent](const QString& text) { return onContent.matches(text.toUtf8()); };
    }
    return fetchPage(request.cursor, request.count);
}

vantor::Future<Page> ListKeyRequests::fetchPage(const QString& cursor, qint64 count)
{
    const qint64 start = cursorStart(cursor);
    // Copied here, as filter is below, because the reply is parsed later and another fetch may
    // have changed the members by then.
    const bool asc = ascending;
    const auto [from, to] = range(start, count, asc);
    // Sent back to back: both replies come on the same connection, in order.
    auto elements = context_.redis->send(QStringLiteral("LRANGE"), {context_.name, from, to});
    auto length = contentLength();
    return elements.flatMap([length, start, count, asc, filter = filter](const RESPValue& reply) {
        return length.flatMapResult([reply, start, count, asc, filter](const std::optional<qint64>& len) {
            return parsePage(reply, start, count, len, asc, filter);
        });
    });
}

vantor::Result<Page> ListKeyRequests::parsePage(const RESPValue& reply, qint64 start, qint64 count,
                                                     std::optional<qint64> length, bool ascending,
                                                     const RowFilter& filter)
{
    const auto* array = reply.array();
    if (!array)
        return vantor::Error(DravoError::assertionFailed(QStringLiteral("Invalid response for LRANGE")));
    std::vector<const RESPValue*> elements;
    elements.reserve(array->size());
    for (const RESPValue& element : *array)
        elements.push_back(&element);
    // Redis answers in head-to-tail order even for negative bounds. Reversing puts the tail
    // element first and leaves the extra one, nearest the head, at the back, so pop_back drops the
    // right one in either direction.
    if (!ascending)
        std::reverse(elements.begin(), elements.end());
    const bool more = qint64(elements.size()) > count;
    if (more)
        elements.pop_back();

    Page page;
    page.length = length;
    const qint64 total = length.value_or(0);
    for (qint64 i = 0; i < qint64(elements.size()); ++i) {
        const RESPValue& element = *elements[std::size_t(i)];
        if (filter) {
            const auto text = element.string();
            if (!text || !filter(QString::fromStdString(*text)))
                continue;
        }
        // i also counts the elements the filter skips, so a kept row has its true index.
        // Descending with 120 elements, start 50 and i 0 gives 69. With no length, total is 0 and
        // the index turns negative, -1 for the last element, which Redis accepts as counted from
        // the tail.
        const qint64 index = ascending ? start + i : total - 1 - start - i;
        const std::string_view bytes = element.bytesView();
        page.rows.push_back({QByteArray::number(index), QByteArray(bytes.data(), qsizetype(bytes.size()))});
    }
    // Moves by the elements read, not the rows kept: a filtered page may be short or even empty
    // and still have a next one. Start 100, count 50 gives "150" if an extra element came, else
    // "0".
    page.nextCursor = more ? QString::number(start + count) : QStringLiteral("0");
    return page;
}

vantor::Future<void> ListKeyRequests::setContent(const Field& row, const QByteArray& content)
{
    CheckedServerWrite write{checkedSetScript, {context_.name, row.name, row.content, content}, {}, scriptNumber(1)};
    write.transaction = {context_.name,
                         {{QStringLiteral("LINDEX"), {context_.name, row.name}}},
                         {{QStringLiteral("LSET"), {context_.name, row.name, content}}},
                         elementsStill({row.content})};
    write.action = ActionDescription{QCoreApplication::translate(
                                     "ListKeyRequests",
                                     "Sets row %1 of the list %2 to the edited value, written only if the row is "
                                     "unchanged on the server.")
                                     .arg(QString::fromUtf8(row.name), quotedName(context_.name))};
    return sendCheckedWrite(context_.redis, std::move(write), context_.db)
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            // The script answers 0 for a mismatch, as elementsStill does, so a refused write
            // arrives as an ordinary reply and has to be turned into an error here.
            if (reply.intValue() != 1)
                return listChanged(QCoreApplication::translate("ListKeyRequests", "Unable to update"));
            return {};
        });
}

vantor::Future<void> ListKeyRequests::deleteRows(const std::vector<Field>& rows, bool asked)
{
    if (rows.empty())
        return vantor::makeSucceededFuture(context_.redis->eventLoop());
    const QString marker = deletionMarker();
    CheckedServerWrite write{checkedDeleteScript, {context_.name, marker}, {}, scriptNumber(1), true};
    WatchedTransaction& transaction = write.transaction;
    transaction.key = context_.name;
    std::vector<QByteArray> expected;
    // One pass fills the script arguments, the reads, the writes and the expected contents, which
    // keeps their order the same. Rows at index 3 and 7 give the arguments key, marker, 3, its
    // content, 7, its content.
    for (const Field& row : rows) {
        write.keyAndArgs.emplace_back(row.name);
        write.keyAndArgs.emplace_back(row.content);
        transaction.reads.push_back({QStringLiteral("LINDEX"), {context_.name, row.name}});
        transaction.writes.push_back({QStringLiteral("LSET"), {context_.name, row.name, marker}});
        expected.push_back(row.content);
    }
    // Removing by index one at a time would shift the later indexes. The rows are therefore first
    // overwritten with the marker, which moves nothing, and then one LREM takes out as many
    // markers as there are rows. It has to stay the last write.
    transaction.writes.push_back({QStringLiteral("LREM"), {context_.name, qint64(rows.size()), marker}});
    transaction.check = elementsStill(std::move(expected));
    const QString key = quotedName(context_.name);
    const ActionDescription action{
        rows.size() == 1
            ? QCoreApplication::translate("ListKeyRequests",
                                          "Deletes row %1 of the list %2, only if it is unchanged on the server.")
                  .arg(QString::fromUtf8(rows.front().name), key)
            : QCoreApplication::translate("ListKeyRequests",
                                          "Deletes %1 rows of the list %2, only if each is unchanged on the server.")
                  .arg(QString::number(rows.size()), key)};
    write.action = action;
    write.asked = asked;
    return sendCheckedWrite(context_.redis, std::move(write), context_.db)
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            if (reply.intValue() != 1)
                return listChanged(QCoreApplication::translate("ListKeyRequests", "Unable to delete rows"));
            return {};
        });
}

vantor::Future<void> ListKeyRequests::push(bool tail, const QByteArray& content)
{
    const ActionDescription action{
        (tail ? QCoreApplication::translate("ListKeyRequests", "Adds a row at the end of the list %1.")
              : QCoreApplication::translate("ListKeyRequests", "Adds a row at the start of the list %1."))
            .arg(quotedName(context_.name))};
    return context_.redis
        ->send(tail ? QStringLiteral("RPUSH") : QStringLiteral("LPUSH"), {context_.name, content}, std::nullopt, false,
               action)
        .map([](const RESPValue&) {});
}

QString ListKeyRequests::deletionMarker()
{
    static const QLatin1String letters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    // The time in milliseconds plus ten of 62 characters makes a clash with a real element very
    // unlikely. One would matter: LREM takes matches from the head and could remove that element
    // in place of a marked row.
    const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    QString marker = QStringLiteral("__deletedByDravo(") +
                     QString::number(seconds, 'f', QLocale::FloatingPointShortest) + QLatin1Char('-');
    for (int i = 0; i < 10; ++i)
        marker += QChar(letters[QRandomGenerator::system()->bounded(int(letters.size()))]);
    return marker;
}

} // namespace dravo
