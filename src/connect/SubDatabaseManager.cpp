// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include "connect/SubDatabaseManager.h"

#include <QRegularExpression>
#include <algorithm>

#include "connect/RedisCluster.h"
#include "connect/WindowRedis.h"
#include "platform/MainThreadExecutor.h"

namespace dravo {

// Finds out how many databases a server has and how many keys each holds, then hands both to the
// delegate in one call. On a plain server the two questions go out in turn, because the answer to
// CONFIG is the starting count for folding the INFO reply. An error reply to either one does not
// end the pass: defaults take its place. A cluster skips CONFIG and adds up the INFO replies of
// its masters. Callbacks hold the manager weakly, so a pass that outlives it delivers nothing.
std::shared_ptr<SubDatabaseManager> SubDatabaseManager::make(std::shared_ptr<AuditableRedis> redis) {
    return std::shared_ptr<SubDatabaseManager>(new SubDatabaseManager(std::move(redis)));
}

std::optional<qint64> SubDatabaseManager::databasesFromReply(const vantor::Result<vantor::RESPValue>& reply) {
    if (!reply.ok()) return std::nullopt;
    const auto* elements = reply.value().array();
    // The reply is a name followed by its value, so the count is the second element. An error, a
    // reply that is not an array or a shorter one gives none, which sends loadDatabases to its
    // fallback count.
    if (!elements || elements->size() < 2) return std::nullopt;
    return (*elements)[1].intValue();
}

DatabaseCounts SubDatabaseManager::keyCountsFromReply(qint64 count, bool databasesKnown,
                                                      const vantor::Result<vantor::RESPValue>& reply) {
    DatabaseCounts counts;
    // A reported 0 becomes 1 and 50000 becomes 10000, which also bounds the number of map entries
    // the loop below creates.
    counts.count = std::clamp<qint64>(count, 1, maxDatabaseCount);
    if (databasesKnown) {
        for (qint64 db = 0; db < counts.count; ++db) counts.keyCounts[db] = 0;
    }
    const auto text = reply.ok() ? reply.value().string() : std::nullopt;
    if (!text) return counts;

    // From "db3:keys=12,expires=0" this takes database 3 with 12 keys and ignores the rest of the
    // line.
    static const QRegularExpression line(QStringLiteral("db([0-9]+):keys=([0-9]+)"));
    auto matches = line.globalMatch(QString::fromStdString(*text));
    while (matches.hasNext()) {
        const auto match = matches.next();
        bool dbOk = false;
        bool keysOk = false;
        const qint64 db = match.captured(1).toLongLong(&dbOk, 10);
        const qint64 keys = match.captured(2).toLongLong(&keysOk, 10);
        // A database the selector could not offer is left out.
        if (!dbOk || !keysOk || db >= maxDatabaseCount) continue;
        counts.keyCounts[db] = keys;
        // A database with keys must exist, so it widens the count: with 16 assumed, keys in
        // database 20 make it 21.
        if (db > counts.count - 1) counts.count = db + 1;
    }
    return counts;
}

void SubDatabaseManager::loadDatabases(std::optional<qint64> currentDB) {
    if (auto cluster = std::dynamic_pointer_cast<RedisCluster>(WindowRedis::connectionOf(redis_))) {
        loadClusterKeyCounts(std::move(cluster));
        return;
    }
    // Keeps the current database within the count: database 20 needs at least 21. The cap comes
    // before the addition, so the floor never passes maxDatabaseCount.
    const qint64 floor = std::min(currentDB.value_or(0), maxDatabaseCount - 1) + 1;
    std::weak_ptr<SubDatabaseManager> weak = weak_from_this();
    redis_->send(QStringLiteral("CONFIG"), {QStringLiteral("GET"), QStringLiteral("DATABASES")})
        .whenComplete([weak, floor](const vantor::Result<vantor::RESPValue>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (const auto databases = databasesFromReply(reply))
                self->loadKeyCounts(std::max(*databases, floor), true);
            else
                self->loadKeyCounts(std::max(initialCount, floor), false);
        });
}

void SubDatabaseManager::loadKeyCounts(qint64 count, bool databasesKnown) {
    std::weak_ptr<SubDatabaseManager> weak = weak_from_this();
    // An error is folded like a reply without text and so becomes a success, which lets
    // whenSuccess deliver the base count even when INFO is refused.
    redis_->send(QStringLiteral("INFO"), {QStringLiteral("KEYSPACE")})
        .map([count, databasesKnown](const vantor::RESPValue& reply) {
            return keyCountsFromReply(count, databasesKnown, reply);
        })
        .recover([count, databasesKnown](const vantor::Error& error) {
            return keyCountsFromReply(count, databasesKnown, error);
        })
        .hop(MainThreadExecutor::shared())
        .whenSuccess([weak](const DatabaseCounts& counts) {
            if (auto self = weak.lock()) self->deliver(counts);
        });
}

void SubDatabaseManager::loadClusterKeyCounts(std::shared_ptr<RedisCluster> cluster) {
    std::weak_ptr<SubDatabaseManager> weak = weak_from_this();
    vantor::EventLoop& loop = cluster->eventLoop();
    // One INFO KEYSPACE per master: a routed one would count one master's keys.
    cluster->masterNodes()
        .flatMap([cluster, &loop](const std::vector<ClusterNodeConfig>& masters) {
            std::vector<vantor::Future<vantor::RESPValue>> replies;
            for (const auto& master : masters) {
                replies.push_back(cluster->connection(master.host, master.port)
                                      .flatMap([](const std::shared_ptr<vantor::RedisConnection>& connection) {
                                          return connection->send(vantor::RedisCommand<vantor::RESPValue>(
                                              "INFO", {vantor::RESPValue::bulkText("KEYSPACE")}));
                                      }));
            }
            return vantor::whenAllComplete(std::move(replies), loop);
        })
        .map([](const std::vector<vantor::Result<vantor::RESPValue>>& replies) {
            DatabaseCounts total;
            total.count = 1;
            total.keyCounts[0] = 0;
            // Each reply is folded as a single known database, so a failed one adds 0: 100 keys,
            // an error and 50 keys total 150.
            for (const auto& reply : replies)
                total.keyCounts[0] += keyCountsFromReply(1, true, reply).keyCounts[0];
            return total;
        })
        .hop(MainThreadExecutor::shared())
        .whenSuccess([weak](const DatabaseCounts& counts) {
            if (auto self = weak.lock()) self->deliver(counts);
        });
}

void SubDatabaseManager::deliver(const DatabaseCounts& counts) {
    // Stored before the delegate is called, so count() already gives the new value inside
    // didUpdateDatabases.
    count_ = counts.count;
    if (auto delegate = delegate_.lock()) delegate->didUpdateDatabases(counts.count, counts.keyCounts);
}

}  // namespace dravo
