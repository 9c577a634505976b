#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "connect/AuditableRedis.h"

namespace dravo {

class RedisCluster;

class SubDatabaseManagerDelegate {
  public:
    virtual ~SubDatabaseManagerDelegate() = default;
    // Main thread. keyCounts maps a database index to its number of keys.
    virtual void didUpdateDatabases(qint64 count, const std::map<qint64, qint64>& keyCounts) = 0;
};

// What one pass found: the number of databases to offer and the keys of each.
struct DatabaseCounts {
    qint64 count = 0;
    std::map<qint64, qint64> keyCounts;
};

// Finds out how many databases a server has (CONFIG GET DATABASES) and how
// many keys each holds (INFO KEYSPACE), for the key list's database selector.
// A cluster serves database 0 only: its count is 1 and its keys are those of
// every master together.
class SubDatabaseManager : public std::enable_shared_from_this<SubDatabaseManager> {
  public:
    // No selector offers more databases than this, whatever a server says.
    static constexpr qint64 maxDatabaseCount = 10000;
    static constexpr qint64 initialCount = 16;

    static std::shared_ptr<SubDatabaseManager> make(std::shared_ptr<AuditableRedis> redis);

    void setDelegate(std::weak_ptr<SubDatabaseManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Main thread. One pass; its count and map reach the delegate together.
    void loadDatabases(std::optional<qint64> currentDB);

    // Main thread: the count of the last pass delivered.
    qint64 count() const { return count_; }

    // The pieces of a pass, on the reply side.
    // Count from the CONFIG GET DATABASES reply (none when it tells nothing).
    static std::optional<qint64> databasesFromReply(const vantor::Result<vantor::RESPValue>& reply);
    // Folds an INFO KEYSPACE reply into the counts of a pass; databasesKnown
    // enters every database below count with 0 keys first.
    static DatabaseCounts keyCountsFromReply(qint64 count, bool databasesKnown,
                                             const vantor::Result<vantor::RESPValue>& reply);

  private:
    explicit SubDatabaseManager(std::shared_ptr<AuditableRedis> redis) : redis_(std::move(redis)) {}
    void loadKeyCounts(qint64 count, bool databasesKnown);
    void loadClusterKeyCounts(std::shared_ptr<RedisCluster> cluster);
    void deliver(const DatabaseCounts& counts);

    qint64 count_ = initialCount;
    std::shared_ptr<AuditableRedis> redis_;
    std::weak_ptr<SubDatabaseManagerDelegate> delegate_;
};

}  // namespace dravo
