/*
 * Reads a set in scan pages and adds, replaces and removes its members. Paging turns the search
 * into `matchPattern`, sends SSCAN and lets `parsePage` make the rows. Both ways of replacing a
 * member end in `changeMember`, which prepares the same checks and writes twice, as a script and
 * as a watched transaction, and reads one kind of reply from either. The two forms must be kept in
 * step, because the reply handler tells conflicts, duplicates and success apart by the code alone.
 */
#include "values/SetKeyRequests.h"

#include "values/CheckedServerWrite.h"
#include "values/CollectionReplies.h"
#include "values/ScriptSteps.h"

#include "model/CommandText.h"
#include "model/DravoError.h"

#include <QCoreApplication>

namespace dravo {

using vantor::RESPValue;

namespace {

// KEYS[1] set; ARGV old member, new member, and "0" when the old member is
// expected to be gone (a refused change found it gone), else it is
// expected present. {0, "0" or "1"}: the old member is not as expected (what
// was found); {2}: the new one exists already (the old one equal to it
// included); {1}: the new member was added and the old one removed. A
// change the user may not finish writes nothing.
const char* const changeMemberScript = DRAVO_LUA_REFUSE_ANY_STEP
    "local present = redis.call('SISMEMBER', KEYS[1], ARGV[1])\n"
    "local expected = 1\n"
    "if ARGV[3] == '0' then expected = 0 end\n"
    "if present ~= expected then return {0, tostring(present)} end\n"
    "if redis.call('SISMEMBER', KEYS[1], ARGV[2]) == 1 then return {2} end\n"
    "refuseAnyStep({'SADD', KEYS[1], ARGV[2]}, {'SREM', KEYS[1], ARGV[1]})\n"
    "redis.call('SADD', KEYS[1], ARGV[2])\n"
    "redis.call('SREM', KEYS[1], ARGV[1])\n"
    "return {1}\n";

} // namespace

vantor::Future<std::optional<qint64>> SetKeyRequests::contentLength()
{
    return collectionLength(context_, QStringLiteral("SCARD"));
}

// The pattern stays in the member after this call, so a direct call of the other overload scans
// with the last search. A request without a search clears it.
vantor::Future<Page> SetKeyRequests::fetchPage(const PageRequest& request)
{
    matchPattern = request.search ? std::optional(scanMatchPattern(*request.search)) : std::nullopt;
    return fetchPage(request.cursor, request.count);
}

// COUNT is only a hint to the server and MATCH is applied to what a round has scanned. A page can
// therefore hold more or fewer rows than `count`, or none at all while its cursor is not yet "0";
// only the cursor tells whether the scan has ended.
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

// Expects an array of at least two elements, the cursor as a string and then the members as an
// array. Each step yields null when the one before it failed, so a single test at the end catches
// every wrong shape. An empty member array is valid and gives a page without rows.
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

// Expects the old member to be present ("1"). If the new member equals it, the script finds that
// member and answers code 2, before an SADD and SREM of the same bytes could remove it.
vantor::Future<void> SetKeyRequests::setContent(const Field& row, const QByteArray& member)
{
    return changeMember(row.content, "1", member);
}

// After a conflict that found "0", passing "0" here lets the change through while the old member
// is still gone: the new one is added and the SREM removes nothing. If the old member has come
// back meanwhile, that is a new conflict.
vantor::Future<void> SetKeyRequests::overwriteField(const Field& row, const Field& updated, const QByteArray& found)
{
    return changeMember(row.content, found, updated.content);
}

// `expected` is "1" or "0", for an old member that should be present or gone. Replacing "a" by "b"
// with "1" adds "b", removes "a" and replies 1. If "a" is gone the reply is 0 with "0" found, and
// if "b" is already there it is 2; neither writes anything.
vantor::Future<void> SetKeyRequests::changeMember(const QByteArray& member, const QByteArray& expected,
                                                  const QByteArray& newMember)
{
    CheckedServerWrite write{changeMemberScript, {context_.name, member, newMember, expected}, {},
                             scriptReply(1, {}), true};
    // The same change for servers where the script cannot check the user's rights. The order of
    // the reads matters: `reads[0]` is the old member and `reads[1]` the new one. Each refusal is
    // given as the reply the script would have sent, so the handler below need not know which form
    // ran.
    write.transaction = {context_.name,
                         {{QStringLiteral("SISMEMBER"), {context_.name, member}},
                          {QStringLiteral("SISMEMBER"), {context_.name, newMember}}},
                         {{QStringLiteral("SADD"), {context_.name, newMember}},
                          {QStringLiteral("SREM"), {context_.name, member}}},
                         [expected](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
                             // Errors are handled before any value is read. A key of the wrong
                             // type is a conflict even when the old member was expected to be
                             // gone, so the writes are not made on it.
                             for (const auto& read : reads) {
                                 // The key became another type since the set was shown.
                                 if (isWrongType(read))
                                     return WatchedTransaction::Decision{scriptReply(0, {"0"}), std::nullopt};
                                 if (!read.ok())
                                     return read.error();
                             }
                             // A reply that is not an integer counts as absent.
                             const qint64 present = reads[0].value().intValue().value_or(0);
                             if (present != (expected == "0" ? 0 : 1))
                                 return WatchedTransaction::Decision{scriptReply(0, {QByteArray::number(present)}),
                                                                     std::nullopt};
                             if (reads[1].value().intValue() == 1)
                                 return WatchedTransaction::Decision{scriptReply(2, {}), std::nullopt};
                             return WatchedTransaction::Decision{};
                         }};
    write.action = ActionDescription{QCoreApplication::translate(
                                     "SetKeyRequests",
                                     "Replaces the member %1 of the set %2 with %3, written only if the member is "
                                     "unchanged on the server and %3 is not a member yet.")
                                     .arg(quotedName(member), quotedName(context_.name), quotedName(newMember))};
    return sendCheckedWrite(context_.redis, std::move(write), context_.db)
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            const QString title = QCoreApplication::translate("SetKeyRequests", "Unable to update");
            const CheckedWrite write = checkedWrite(reply);
            // `found` goes into the conflict error, in the form `overwriteField` takes as its
            // expectation.
            if (write.code == 0)
                return changedMeanwhile(title, write.found);
            if (write.code == 2)
                return vantor::Error(DravoError::operationFailed(
                    title, QCoreApplication::translate("SetKeyRequests", "Item with the same content already exists.")));
            if (write.code != 1)
                return vantor::Error(DravoError::assertionFailed(QStringLiteral("Invalid response for EVAL")));
            return {};
        });
}

vantor::Future<void> SetKeyRequests::deleteRows(const std::vector<Field>& rows, bool asked)
{
    // SREM without a member is an error on the server, so no rows means success without sending
    // anything.
    if (rows.empty())
        return vantor::makeSucceededFuture(context_.redis->eventLoop());
    RedisArgs args{context_.name};
    for (const Field& row : rows)
        args.emplace_back(row.content);
    // The number of members removed is dropped: rows that were already gone do not make the
    // deletion fail.
    return context_.redis->send(QStringLiteral("SREM"), std::move(args), std::nullopt, asked)
        .map([](const RESPValue&) {});
}

vantor::Future<void> SetKeyRequests::add(const QByteArray& member)
{
    const ActionDescription action{
        QCoreApplication::translate("SetKeyRequests", "Adds a member to the set %1.").arg(quotedName(context_.name))};
    // SADD itself tells whether the member was new, so no separate check is needed that another
    // client could overtake. A reply of 0 means nothing was added.
    return context_.redis->send(QStringLiteral("SADD"), {context_.name, member}, std::nullopt, false, action)
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            if (reply.intValue() == 0)
                return vantor::Error(DravoError::operationFailed(
                    QCoreApplication::translate("SetKeyRequests", "Unable to add row"),
                    QCoreApplication::translate("SetKeyRequests", "The content is already a member of this set.")));
            return {};
        });
}

} // namespace dravo
