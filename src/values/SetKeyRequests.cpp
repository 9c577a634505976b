#include "values/SetKeyRequests.h"

#include "values/CollectionReplies.h"

#include "model/DravoError.h"

#include <QCoreApplication>

namespace dravo {

using vantor::RESPValue;

namespace {

// KEYS[1] set; ARGV old member, new member. 0: the new one exists already
// (the old one equal to it included); 2: the old one is gone. Nothing
// changed then.
const char* const changeMemberScript =
    "if redis.call('SISMEMBER', KEYS[1], ARGV[1]) == 0 then return 2 end\n"
    "if redis.call('SISMEMBER', KEYS[1], ARGV[2]) == 1 then return 0 end\n"
    "redis.call('SADD', KEYS[1], ARGV[2])\n"
    "redis.call('SREM', KEYS[1], ARGV[1])\n"
    "return 1\n";

} // namespace

vantor::Future<std::optional<qint64>> SetKeyRequests::contentLength()
{
    return collectionLength(context_, QStringLiteral("SCARD"));
}

vantor::Future<Page> SetKeyRequests::fetchPage(const PageRequest& request)
{
    matchPattern = request.search ? std::optional(scanMatchPattern(*request.search)) : std::nullopt;
    return fetchPage(request.cursor, request.count);
}

vantor::Future<Page> SetKeyRequests::fetchPage(const QString& cursor, qint64 count)
{
    RedisArgs args{context_.name, cursor, QStringLiteral("COUNT"), count};
    if (matchPattern) {
        args.emplace_back(QStringLiteral("MATCH"));
        args.emplace_back(*matchPattern);
    }
    return context_.redis->send(QStringLiteral("SSCAN"), std::move(args))
        .flatMapResult([](const RESPValue& reply) { return parsePage(reply); });
}

vantor::Result<Page> SetKeyRequests::parsePage(const RESPValue& reply)
{
    const auto* outer = reply.array();
    const auto cursor = outer && outer->size() >= 2 ? (*outer)[0].string() : std::nullopt;
    const auto* members = cursor ? (*outer)[1].array() : nullptr;
    if (!members)
        return vantor::Error(DravoError::assertionFailed(QStringLiteral("Invalid response for SCAN")));
    Page page;
    page.nextCursor = QString::fromStdString(*cursor);
    page.rows.reserve(members->size());
    for (const RESPValue& member : *members)
        page.rows.push_back({QByteArray(), replyBytes(member)});
    return page;
}

vantor::Future<void> SetKeyRequests::setContent(const Field& row, const QByteArray& member)
{
    return context_.redis
        ->send(QStringLiteral("EVAL"), {QString::fromLatin1(changeMemberScript), 1, context_.name, row.content, member})
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            if (reply.intValue() == 2)
                return changedMeanwhile(QCoreApplication::translate("SetKeyRequests", "Unable to update"));
            if (reply.intValue() != 1)
                return vantor::Error(DravoError::operationFailed(
                    QCoreApplication::translate("SetKeyRequests", "Unable to update"),
                    QCoreApplication::translate("SetKeyRequests", "Item with the same content already exists.")));
            return {};
        });
}

vantor::Future<void> SetKeyRequests::deleteRows(const std::vector<Field>& rows)
{
    if (rows.empty())
        return vantor::makeSucceededFuture(context_.redis->eventLoop());
    RedisArgs args{context_.name};
    for (const Field& row : rows)
        args.emplace_back(row.content);
    return context_.redis->send(QStringLiteral("SREM"), std::move(args)).map([](const RESPValue&) {});
}

vantor::Future<void> SetKeyRequests::add(const QByteArray& member)
{
    return context_.redis->send(QStringLiteral("SADD"), {context_.name, member})
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            if (reply.intValue() == 0)
                return vantor::Error(DravoError::operationFailed(
                    QCoreApplication::translate("SetKeyRequests", "Unable to add row"),
                    QCoreApplication::translate("SetKeyRequests", "The content is already a member of this set.")));
            return {};
        });
}

} // namespace dravo
