#include "values/HashKeyRequests.h"

#include "values/CollectionReplies.h"

#include "model/DisplayHelpers.h"
#include "model/DravoError.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace dravo {

using vantor::RESPValue;

namespace {

vantor::Error invalid(const char* command)
{
    return DravoError::assertionFailed(QStringLiteral("Invalid response for ") + QLatin1String(command));
}

QString tr(const char* text) { return QCoreApplication::translate("HashKeyRequests", text); }

// KEYS[1] hash; ARGV field and value as shown, new name, new value, and
// "digest" when ARGV[2] is instead the SHA-1 of the value a refused write
// found ("" for no field). {0, SHA-1 of the value found, or ""}: the field
// does not hold that; {2}: the new name is taken; {1}: written. The new
// field is written before the old one goes, so the key (and its TTL) never
// vanishes in between.
const char* const checkedUpdateScript =
    "local v = redis.call('HGET', KEYS[1], ARGV[1])\n"
    "local same\n"
    "if ARGV[5] == 'digest' then same = (v and redis.sha1hex(v) or '') == ARGV[2] else same = v == ARGV[2] end\n"
    "if not same then return {0, v and redis.sha1hex(v) or ''} end\n"
    "if ARGV[3] ~= ARGV[1] then\n"
    "  if redis.call('HSETNX', KEYS[1], ARGV[3], ARGV[4]) == 0 then return {2} end\n"
    "  redis.call('HDEL', KEYS[1], ARGV[1])\n"
    "  return {1}\n"
    "end\n"
    "redis.call('HSET', KEYS[1], ARGV[1], ARGV[4])\n"
    "return {1}\n";

} // namespace

HashKeyRequests::HashKeyRequests(KeyContentContext context, int pageSize)
    : context_(std::move(context)), pageSize_(std::max(1, pageSize))
{
}

vantor::Future<std::optional<qint64>> HashKeyRequests::contentLength()
{
    return collectionLength(context_, QStringLiteral("HLEN"));
}

std::optional<std::vector<Field>> HashKeyRequests::parsePairs(const RESPValue& list)
{
    return fieldPairs(list);
}

void HashKeyRequests::sortByName(std::vector<Field>& rows, bool ascending)
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // One collation key per name, then a sort of indexes: comparing keys is
    // a byte comparison, far cheaper than collating the texts each time.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(rows.size());
    // The C locale's collator compares code points and ignores the case
    // setting: fold the case first there, so names that differ only in
    // case still compare equal and keep their reply order.
    const bool foldCase = collator.locale().language() == QLocale::C;
    for (const Field& row : rows) {
        const QString text = displayString(row.name);
        keys.push_back(collator.sortKey(foldCase ? text.toCaseFolded() : text));
    }
    std::vector<quint32> order(rows.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        const int c = keys[a].compare(keys[b]);
        return ascending ? c < 0 : c > 0;
    });
    keys.clear();
    keys.shrink_to_fit();
    std::vector<Field> sorted;
    sorted.reserve(rows.size());
    for (quint32 i : order)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

vantor::Future<Page> HashKeyRequests::fetchPage(const PageRequest& request)
{
    return request.sorted ? sortedPage(request) : scanPage(request);
}

vantor::Future<Page> HashKeyRequests::scanPage(const PageRequest& request)
{
    RedisArgs args{context_.name, request.cursor, QStringLiteral("COUNT"), qint64(request.count)};
    if (request.search && request.search->target == SearchCriteria::Target::name) {
        args.emplace_back(QStringLiteral("MATCH"));
        args.emplace_back(scanMatchPattern(*request.search));
    }
    const std::optional<SearchCriteria> search = request.search;
    return context_.redis->send(QStringLiteral("HSCAN"), std::move(args))
        .flatMapResult([search](const RESPValue& reply) -> vantor::Result<Page> {
            const auto* outer = reply.array();
            const auto cursor = outer && outer->size() == 2 ? (*outer)[0].string() : std::nullopt;
            auto rows = cursor ? parsePairs((*outer)[1]) : std::nullopt;
            if (!rows)
                return invalid("HSCAN");
            if (search)
                std::erase_if(*rows, [&](const Field& row) { return !search->matches(row); });
            return Page{QString::fromStdString(*cursor), std::move(*rows), std::nullopt};
        });
}

Page HashKeyRequests::cut(const SortedCopy& copy, qint64 page, int pageSize_)
{
    const qint64 size = qint64(copy.rows.size());
    const qint64 start = std::min(size, page * pageSize_);
    const qint64 end = std::min(size, start + pageSize_);
    Page out;
    out.rows.assign(copy.rows.begin() + start, copy.rows.begin() + end);
    out.nextCursor = (page + 1) * pageSize_ < size ? QString::number(page + 1) : QStringLiteral("0");
    return out;
}

vantor::Future<Page> HashKeyRequests::sortedPage(const PageRequest& request)
{
    bool numeric = false;
    const qint64 page = request.cursor.toLongLong(&numeric);
    if (numeric && page > 0) {
        std::shared_ptr<const SortedCopy> copy;
        {
            std::lock_guard lock(cache_->mutex);
            copy = cache_->copy;
        }
        // A later page comes from the copy the first page made, when it was
        // made for this order and search.
        if (copy && copy->ascending == request.ascending && copy->search == request.search)
            return vantor::makeSucceededFuture(context_.redis->eventLoop(), cut(*copy, page, pageSize_));
    }
    return context_.redis->send(QStringLiteral("HGETALL"), {context_.name})
        .flatMapResult([cache = cache_, pageSize = pageSize_, request, page = numeric ? page : 0](const RESPValue& reply) -> vantor::Result<Page> {
            auto rows = parsePairs(reply);
            if (!rows)
                return invalid("HGETALL");
            sortByName(*rows, request.ascending);
            if (request.search)
                std::erase_if(*rows, [&](const Field& row) { return !request.search->matches(row); });
            auto copy = std::make_shared<SortedCopy>(SortedCopy{request.ascending, request.search, std::move(*rows)});
            {
                std::lock_guard lock(cache->mutex);
                cache->copy = copy;
            }
            return cut(*copy, page, pageSize);
        });
}

vantor::Future<void> HashKeyRequests::setContent(const Field& row, const QByteArray& content)
{
    return updateField(row, Field{row.name, content});
}

vantor::Future<void> HashKeyRequests::renameField(const Field& row, const QByteArray& name)
{
    return updateField(row, Field{name, row.content});
}

vantor::Future<void> HashKeyRequests::updateField(const Field& row, const Field& updated)
{
    return sendUpdate(row.name, row.content, false, updated);
}

vantor::Future<void> HashKeyRequests::overwriteField(const Field& row, const Field& updated, const QByteArray& found)
{
    return sendUpdate(row.name, found, true, updated);
}

vantor::Future<void> HashKeyRequests::sendUpdate(const QByteArray& name, const QByteArray& expected, bool digest,
                                                 const Field& updated)
{
    return context_.redis
        ->send(QStringLiteral("EVAL"), {QString::fromLatin1(checkedUpdateScript), 1, context_.name, name, expected,
                                        updated.name, updated.content,
                                        digest ? QStringLiteral("digest") : QStringLiteral("value")})
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            const CheckedWrite write = checkedWrite(reply);
            if (write.code == 2)
                return vantor::Error(
                    DravoError::operationFailed(tr("Unable to rename"), tr("Field with the same name already exists.")));
            if (write.code == 0)
                return changedMeanwhile(tr("Unable to update"), write.found);
            if (write.code != 1)
                return invalid("EVAL");
            return {};
        });
}

vantor::Future<void> HashKeyRequests::deleteFields(const std::vector<Field>& rows)
{
    RedisArgs args{context_.name};
    for (const Field& row : rows)
        args.emplace_back(row.name);
    return context_.redis->send(QStringLiteral("HDEL"), std::move(args)).map([](const RESPValue&) {});
}

vantor::Future<void> HashKeyRequests::addField(const QString& field, const QByteArray& value)
{
    auto redis = context_.redis;
    return redis->send(QStringLiteral("HSETNX"), {context_.name, field, value})
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            if (reply.intValue() == 0)
                return vantor::Error(
                    DravoError::operationFailed(tr("Unable to add row"), tr("The field already exists in this hash.")));
            return {};
        });
}

} // namespace dravo
