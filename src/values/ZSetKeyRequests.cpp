/*
 * Turns what a sorted-set view asks for into Redis commands, and their replies into rows or
 * errors. Edits of an existing member end in changeScore or replaceMember, which hand
 * sendCheckedWrite the same step in two forms: a Lua script, and a transaction whose compare is
 * scoreStill. Both forms answer with the same codes, which written() turns into success or an
 * error, so a change to one form has to be made in the other too.
 */
#include "values/ZSetKeyRequests.h"

#include "values/CheckedServerWrite.h"
#include "values/CollectionReplies.h"
#include "values/ScriptSteps.h"

#include "model/CommandText.h"
#include "model/DravoError.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>

namespace dravo {

using vantor::RESPValue;

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ZSetKeyRequests", text); }

vantor::Error exists(const QString& title)
{
    return DravoError::operationFailed(title, tr("Item with the same content already exists."));
}

// Whether the member (ARGV[1]) has the score expected (ARGV[2]: the score
// shown, or what a refused write found, "" for no member); scores compare
// as numbers, so "7" and "7.0" agree. {0, the score found or ""} when not.
#define DRAVO_ZSET_SCORE_CHECK \
    "local s = redis.call('ZSCORE', KEYS[1], ARGV[1]) or ''\n" \
    "if s ~= ARGV[2] then\n" \
    "  local x, y = tonumber(s), tonumber(ARGV[2])\n" \
    "  if x == nil or x ~= y then return {0, s} end\n" \
    "end\n"

// KEYS[1] sorted set; ARGV member, score expected, new score. {1}: written.
const char* const checkedScoreScript = DRAVO_ZSET_SCORE_CHECK
    "redis.call('ZADD', KEYS[1], ARGV[3], ARGV[1])\n"
    "return {1}\n";

// KEYS[1] sorted set; ARGV member, score expected, new score, new member. As
// above, and {2}: the new member exists (the old one included). The new
// member is added before the old one goes, so the key never vanishes; a
// replacement the user may not finish writes nothing.
const char* const checkedReplaceScript = DRAVO_LUA_REFUSE_ANY_STEP DRAVO_ZSET_SCORE_CHECK
    "if redis.call('ZSCORE', KEYS[1], ARGV[4]) then return {2} end\n"
    "refuseAnyStep({'ZADD', KEYS[1], ARGV[3], ARGV[4]}, {'ZREM', KEYS[1], ARGV[1]})\n"
    "redis.call('ZADD', KEYS[1], ARGV[3], ARGV[4])\n"
    "redis.call('ZREM', KEYS[1], ARGV[1])\n"
    "return {1}\n";

#undef DRAVO_ZSET_SCORE_CHECK

// A refused write: the member is gone (nothing found) or has another score.
vantor::Error scoreChanged(const QString& title, const QByteArray& found)
{
    // ZSCORE gives no empty text for a member that exists, so an empty `found` means the member is
    // gone, which gets its own message.
    return changedMeanwhile(
        title, found,
        found.isEmpty() ? tr("Content had changed when updated the score. Please refresh the key and try again.")
                        : QString());
}

// The outcome of a checked write.
vantor::Result<void> written(const RESPValue& reply, const QString& title)
{
    // A code other than 0, 1 or 2 fails as an invalid reply, so that an unknown answer is not
    // taken for a write that was made.
    const CheckedWrite write = checkedWrite(reply);
    switch (write.code) {
    case 1:
        return {};
    case 2:
        return vantor::Error(exists(title));
    case 0:
        return scoreChanged(title, write.found);
    default:
        return vantor::Error(DravoError::assertionFailed(QStringLiteral("Invalid response for EVAL")));
    }
}

// The transaction's compare, as the scripts' DRAVO_ZSET_SCORE_CHECK: the
// member's score read after WATCH is the one expected, as numbers; then
// (for a new member) that member is absent, else {2}.
std::function<vantor::Result<WatchedTransaction::Decision>(const ReadReplies&)>
scoreStill(QByteArray expected, bool newMemberAbsent)
{
    // The replies come in the order the transaction lists its reads: reads[0] is the old member's
    // score, reads[1] the new member's. reads[1] is touched only when newMemberAbsent is set,
    // since changeScore lists a single read.
    return [expected, newMemberAbsent](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
        const auto score = readBytes(reads[0]);
        if (!score.ok())
            return score.error();
        const QByteArray found = score.value().value_or(QByteArray());
        // Equal bytes settle it, including "" for a member expected to be absent. Otherwise both
        // texts must parse and agree: "7" against "7.0" passes, "8" against "7" does not, and ""
        // against "7" fails to parse and gives {0, ""}.
        if (found != expected) {
            bool foundNumber = false;
            bool expectedNumber = false;
            const double x = found.toDouble(&foundNumber);
            const double y = expected.toDouble(&expectedNumber);
            if (!foundNumber || !expectedNumber || x != y)
                return WatchedTransaction::Decision{scriptReply(0, {found}), std::nullopt};
        }
        // Tested after the score, as in the script, so a write that fails both checks reports the
        // changed score.
        if (newMemberAbsent) {
            const auto other = readBytes(reads[1]);
            if (!other.ok())
                return other.error();
            if (other.value())
                return WatchedTransaction::Decision{scriptReply(2, {}), std::nullopt};
        }
        return WatchedTransaction::Decision{};
    };
}

vantor::Error notAScore(const QString& title)
{
    return DravoError::operationFailed(title, tr("The score is not a valid number."));
}

} // namespace

ZSetKeyRequests::ZSetKeyRequests(KeyContentContext context) : context_(std::move(context)) {}

// Gives back the typed text itself and not a reformatted number, so the digits reach the server as
// they were typed.
std::optional<QString> ZSetKeyRequests::strictScore(const QString& text)
{
    static const QRegularExpression infinity(QStringLiteral("^[+-]?inf$"), QRegularExpression::CaseInsensitiveOption);
    if (infinity.match(text).hasMatch())
        return text;
    // At least one digit must stand before or after the point: "5.", ".5" and "-1e3" pass, "." and
    // "1e" do not. Size is not limited here: "1e400" passes and is refused by the conversion
    // below.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A literal too large for a double reads as infinity on the server too,
    // but say "inf" when that is meant.
    if (!ok || std::isnan(value) || std::isinf(value))
        return std::nullopt;
    return text;
}

vantor::Future<std::optional<qint64>> ZSetKeyRequests::contentLength()
{
    return collectionLength(context_, QStringLiteral("ZCARD"));
}

std::optional<std::vector<Field>> ZSetKeyRequests::parseRange(const RESPValue& reply)
{
    // Member, then score: the score is the name column.
    return fieldPairs(reply, true);
}

// The cursor is the rank of the page's first row, as text; "0" as the next cursor means the end.
// ZRANGE includes both ends, so cursor "200" with count 100 asks for ranks 200 to 300, which is
// 101 members. If all come, 100 are kept and the next cursor is "300".
vantor::Future<Page> ZSetKeyRequests::fetchPage(const PageRequest& request)
{
    const QString command = request.ascending ? QStringLiteral("ZRANGE") : QStringLiteral("ZREVRANGE");
    bool numeric = false;
    const qint64 start = request.cursor.toLongLong(&numeric);
    const qint64 count = std::max(1, request.count);
    // One member more than the page: it only says whether another follows.
    auto range = context_.redis->send(command, {context_.name, request.cursor, qint64(start + count),
                                                QStringLiteral("WITHSCORES")});
    auto length = contentLength();
    const std::optional<SearchCriteria> search = request.search;
    return range.flatMap([length, command, start, count, search, numeric](const RESPValue& reply) {
        return length.flatMapResult([reply, command, start, count, search,
                                     numeric](const std::optional<qint64>& total) -> vantor::Result<Page> {
            // A cursor that is not a number left `start` at 0, so the page fails here instead of
            // giving a next cursor worked out from the wrong rank.
            auto rows = numeric ? parseRange(reply) : std::nullopt;
            if (!rows)
                return vantor::Error(DravoError::assertionFailed(QStringLiteral("Invalid response for ") + command));
            const bool more = qint64(rows->size()) > count;
            // The extra member goes before the filter, so it never shows
            // twice (at the end of this page and the start of the next).
            if (more)
                rows->resize(size_t(count));
            // `more` is settled before the filter, so a page may hold few rows or none while
            // further pages remain. The total still counts the whole set.
            if (search)
                std::erase_if(*rows, [&](const Field& row) { return !search->matches(row.content); });
            return Page{more ? QString::number(start + count) : QStringLiteral("0"), std::move(*rows), total};
        });
    });
}

vantor::Future<void> ZSetKeyRequests::setContent(const Field& row, const QByteArray& member)
{
    return replaceMember(row.content, row.name, row.name, member);
}

// `score` is not checked here: setContent passes the one shown in the row, and update tests a
// typed one first. The script reads the arguments by position, so their order in the list below
// must stay.
vantor::Future<void> ZSetKeyRequests::replaceMember(const QByteArray& member, const QByteArray& expected,
                                                    const QByteArray& score, const QByteArray& newMember)
{
    CheckedServerWrite write{checkedReplaceScript, {context_.name, member, expected, score, newMember}, {},
                             scriptReply(1, {}), true};
    // The reads stand in the order scoreStill indexes them. ZADD comes before ZREM because Redis
    // deletes a sorted set that becomes empty: replacing the sole member the other way round would
    // lose the key's expiry.
    write.transaction = {context_.name,
                         {{QStringLiteral("ZSCORE"), {context_.name, member}},
                          {QStringLiteral("ZSCORE"), {context_.name, newMember}}},
                         {{QStringLiteral("ZADD"), {context_.name, score, newMember}},
                          {QStringLiteral("ZREM"), {context_.name, member}}},
                         scoreStill(expected, true)};
    write.action = ActionDescription{tr("Replaces the member %1 of the sorted set %2 with %3 (score %4), written only if "
                                    "the member is unchanged on the server.")
                                     .arg(quotedName(member), quotedName(context_.name), quotedName(newMember),
                                          QString::fromUtf8(score))};
    return sendCheckedWrite(context_.redis, std::move(write), context_.db)
        .flatMapResult([](const RESPValue& reply) { return written(reply, tr("Unable to update content")); });
}

vantor::Future<void> ZSetKeyRequests::renameField(const Field& row, const QByteArray& score)
{
    return changeScore(row.content, row.name, score);
}

// `expected` is "" when a refused edit found the member gone. The check then passes only while it
// is still absent, and ZADD makes it again.
vantor::Future<void> ZSetKeyRequests::changeScore(const QByteArray& member, const QByteArray& expected,
                                                  const QByteArray& score)
{
    auto redis = context_.redis;
    const auto strict = strictScore(QString::fromUtf8(score));
    if (!strict)
        return vantor::makeFailedFuture<void>(redis->eventLoop(), notAScore(tr("Unable to update score")));
    CheckedServerWrite write{checkedScoreScript, {context_.name, member, expected, *strict}, {}, scriptReply(1, {})};
    write.transaction = {context_.name,
                         {{QStringLiteral("ZSCORE"), {context_.name, member}}},
                         {{QStringLiteral("ZADD"), {context_.name, *strict, member}}},
                         scoreStill(expected, false)};
    write.action = ActionDescription{tr("Sets the score of the member %1 of the sorted set %2 to %3, written only if the "
                                    "member is unchanged on the server.")
                                     .arg(quotedName(member), quotedName(context_.name), *strict)};
    return sendCheckedWrite(redis, std::move(write), context_.db)
        .flatMapResult([](const RESPValue& reply) { return written(reply, tr("Unable to update score")); });
}

vantor::Future<void> ZSetKeyRequests::updateField(const Field& row, const Field& updated)
{
    return update(row, row.name, updated);
}

// Compares with the score the refused edit found instead of the one shown. If the row shows 7 and
// the refusal found 9, the write is made while the server still has 9 and refused again once it
// has 10.
vantor::Future<void> ZSetKeyRequests::overwriteField(const Field& row, const Field& updated, const QByteArray& found)
{
    return update(row, found, updated);
}

vantor::Future<void> ZSetKeyRequests::update(const Field& row, const QByteArray& expected, const Field& updated)
{
    // An unchanged member must not go to replaceMember, whose check for the new member would find
    // the old one and answer {2}.
    if (updated.content == row.content)
        return changeScore(row.content, expected, updated.name);
    // changeScore tests the score itself and replaceMember does not, so it is tested here before
    // the call.
    if (!strictScore(QString::fromUtf8(updated.name)))
        return vantor::makeFailedFuture<void>(context_.redis->eventLoop(), notAScore(tr("Unable to update content")));
    return replaceMember(row.content, expected, updated.name, updated.content);
}

// No score is compared, so a row is deleted even if its score changed since it was shown. ZREM
// passes over members already gone, and its count is dropped, so they do not make the deletion
// fail.
vantor::Future<void> ZSetKeyRequests::deleteFields(const std::vector<Field>& rows, bool asked)
{
    RedisArgs args{context_.name};
    for (const Field& row : rows)
        args.emplace_back(row.content);
    return context_.redis->send(QStringLiteral("ZREM"), std::move(args), std::nullopt, asked)
        .map([](const RESPValue&) {});
}

vantor::Future<void> ZSetKeyRequests::addMember(const QString& score, const QByteArray& member)
{
    auto redis = context_.redis;
    const auto strict = strictScore(score);
    if (!strict)
        return vantor::makeFailedFuture<void>(redis->eventLoop(), notAScore(tr("Unable to add row")));
    const ActionDescription action{
        tr("Adds a member to the sorted set %1, only if it is not a member yet.").arg(quotedName(context_.name))};
    // NX leaves an existing member's score as it is. The reply counts the members added, so 0
    // means that the member was already there.
    return redis->send(QStringLiteral("ZADD"), {context_.name, QStringLiteral("NX"), *strict, member}, std::nullopt,
                       false, action)
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            if (reply.intValue() != 1)
                return vantor::Error(exists(tr("Unable to add row")));
            return {};
        });
}

} // namespace dravo
