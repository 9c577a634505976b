/*
 * Turns a list of key names into DEL commands, one in total or one per hash slot on a cluster, and
 * folds their replies into one future. The first DEL goes out alone because it carries the
 * confirmation; the rest follow once it has completed. Large lists are prepared on a pool thread,
 * and a mutex-guarded count per client lets other code see that such a DEL has not been sent yet.
 */
#include "browser/KeyDeletion.h"

#include "connect/DatabaseBoundRedis.h"
#include "model/DravoError.h"
#include "model/KeySlot.h"
#include "platform/ThreadPool.h"

#include <QCoreApplication>

#include <map>
#include <mutex>

namespace dravo {

using vantor::Future;
using vantor::RESPValue;
using vantor::Result;

std::map<std::uint16_t, QList<QByteArray>> groupKeysBySlot(const QList<QByteArray>& names)
{
    std::map<std::uint16_t, QList<QByteArray>> groups;
    for (const QByteArray& name : names)
        groups[keyHashSlot(std::string_view(name.constData(), std::size_t(name.size())))].append(name);
    return groups;
}

std::vector<QList<QByteArray>> deleteCommandGroups(const QList<QByteArray>& names, bool cluster)
{
    if (names.isEmpty())
        return {};
    if (!cluster)
        return {names};
    std::vector<QList<QByteArray>> groups;
    // The map iterates in ascending slot order, so the first group, the one that asks, is that of
    // the lowest slot.
    for (auto& [slot, group] : groupKeysBySlot(names))
        groups.push_back(std::move(group));
    return groups;
}

namespace {

RedisArgs delArgs(const QList<QByteArray>& names)
{
    RedisArgs args;
    args.reserve(std::size_t(names.size()));
    for (const QByteArray& name : names)
        args.push_back(RedisArg::data(name));
    return args;
}

// Tells a user's "no" from other failures: a refusal stops the whole deletion, any other error
// does not.
bool isRefusal(const vantor::Error& error)
{
    const auto* dravo = error.as<DravoError>();
    return dravo && dravo->isUserCanceled();
}

} // namespace

namespace {

std::mutex& preparingMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Hold preparingMutex while touching this map.
std::map<const AuditableRedis*, int>& preparingCounts()
{
    static std::map<const AuditableRedis*, int> counts;
    return counts;
}

// Counted for the client a database-bound one wraps: the key list selects
// through that one.
void preparing(const AuditableRedis& redis, int change)
{
    const AuditableRedis* client = &DatabaseBoundRedis::unbound(redis);
    std::lock_guard lock(preparingMutex());
    auto& counts = preparingCounts();
    // Entries at zero are erased, so being in the map means a deletion is in preparation. Two
    // overlapping ones count 1, 2, 1, then vanish.
    if ((counts[client] += change) <= 0)
        counts.erase(client);
}

Future<void> sendDeletion(const std::shared_ptr<AuditableRedis>& redis, const QList<QByteArray>& names,
                          bool confirmed)
{
    vantor::EventLoop& loop = redis->eventLoop();
    std::vector<QList<QByteArray>> groups = deleteCommandGroups(names, redis->isCluster());
    if (groups.empty())
        return vantor::makeSucceededFuture(loop);
    if (groups.size() == 1)
        return redis->send(QStringLiteral("DEL"), delArgs(groups.front()), std::nullopt, confirmed)
            .map([](const RESPValue&) {});

    // The first DEL carries the others into its confirmation.
    std::vector<PendingCommand> pending;
    for (std::size_t i = 1; i < groups.size(); ++i)
        pending.emplace_back(QStringLiteral("DEL"), delArgs(groups[i]));
    const ActionDescription action{
        QCoreApplication::translate("KeyDeletion", "Deletes %1 keys.").arg(QString::number(names.size()))};
    Future<RESPValue> first =
        redis->send(QStringLiteral("DEL"), delArgs(groups.front()), std::move(pending), confirmed, action);
    vantor::Promise<void> done(loop);
    // The callback holds redis and the groups, because it runs after this function may have
    // returned.
    first.whenComplete([redis, groups = std::move(groups), done, &loop](const Result<RESPValue>& firstResult) mutable {
        // Nothing but the first DEL has been issued at this point, so failing here leaves the
        // other groups untouched.
        if (!firstResult.ok() && isRefusal(firstResult.error()))
            return done.fail(firstResult.error());
        std::vector<Future<RESPValue>> rest;
        // Passed as confirmed, since the first question already listed these commands; otherwise
        // alert mode would ask once per slot.
        for (std::size_t i = 1; i < groups.size(); ++i)
            rest.push_back(redis->send(QStringLiteral("DEL"), delArgs(groups[i]), std::nullopt, true));
        // Waits for every reply, failed or not. With three slots and a server error on the first,
        // the other two are still sent, and then the first error is reported.
        vantor::whenAllComplete(std::move(rest), loop)
            .whenSuccess([firstResult, done](const std::vector<Result<RESPValue>>& all) mutable {
                if (!firstResult.ok())
                    return done.fail(firstResult.error());
                // Checked in slot order, so the error reported does not depend on which reply came
                // first.
                for (const auto& r : all)
                    if (!r.ok())
                        return done.fail(r.error());
                done.succeed();
            });
    });
    return done.futureResult();
}

} // namespace

Future<void> deleteKeysOnServer(const std::shared_ptr<AuditableRedis>& redis, const QList<QByteArray>& names,
                                bool confirmed)
{
    // Grouping the names, making the arguments, encoding the command and
    // freeing what that made all cost in proportion to the names (seconds
    // for millions of them): a big deletion does that on a pool thread, so
    // the calling (main) thread goes on at once.
    constexpr qsizetype bigDeletion = 50000;
    // 49,999 names are sent from the calling thread; 50,000 go to the pool.
    if (names.size() < bigDeletion)
        return sendDeletion(redis, names, confirmed);
    vantor::Promise<void> done(redis->eventLoop());
    // Counted before the task is queued, so deletionBeingPrepared is already true when this
    // function returns. Counting inside the task would leave a gap in which a SELECT could slip
    // ahead.
    preparing(*redis, +1);
    startInThreadPool([redis, names, done, confirmed]() mutable {
        auto sent = sendDeletion(redis, names, confirmed);
        // Sent (or refused): a SELECT from now on goes after the DEL.
        preparing(*redis, -1);
        // The count has dropped by now; the caller's future still waits for the server's replies.
        sent.whenComplete([done](const Result<void>& result) mutable { done.complete(result); });
    });
    return done.futureResult();
}

bool deletionBeingPrepared(const AuditableRedis* redis)
{
    if (!redis)
        return false;
    // Unwrapped the same way as when counting, so a bound wrapper and its client give the same
    // answer.
    const AuditableRedis* client = &DatabaseBoundRedis::unbound(*redis);
    std::lock_guard lock(preparingMutex());
    return preparingCounts().count(client) > 0;
}

} // namespace dravo
