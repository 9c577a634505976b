#pragma once

// A real Redis Cluster for tests: a few cluster-enabled redis-servers on
// loopback ports, each master given an equal share of the 16384 slots
// (CLUSTER ADDSLOTSRANGE, SET-CONFIG-EPOCH, MEET), ready once every node
// says cluster_state:ok. Start one per test binary and share it: forming a
// cluster takes a second or two.

#include "support/RedisServer.h"

#include <memory>
#include <string>
#include <vector>

namespace vantor::test {

struct RedisClusterOptions {
    int masters = 3;
    // Applied to every node: requirePass (masterauth follows it), tls (the
    // cluster bus then runs on TLS as well), extra arguments.
    RedisServerOptions server;
};

class RedisClusterServers {
public:
    // Throws std::runtime_error with the nodes' logs when the cluster does
    // not form. Like RedisServer, start it on a thread that outlives its use.
    explicit RedisClusterServers(RedisClusterOptions options = {});

    // The shared plain cluster and the shared one with a password and TLS,
    // started on first use and kept until the process ends.
    static RedisClusterServers& plain();
    static RedisClusterServers& secure();

    int size() const { return int(nodes_.size()); }
    RedisServer& node(int index) { return *nodes_.at(std::size_t(index)); }
    const std::string& host() const { return nodes_.front()->host(); }
    int port(int index) const { return nodes_.at(std::size_t(index))->port(); }
    const std::string& nodeId(int index) const { return ids_.at(std::size_t(index)); }

    // The index of the node serving a slot (as this fixture arranged it).
    int ownerOfSlot(int slot) const { return owners_.at(std::size_t(slot)); }
    int ownerOfKey(const std::string& key) const;
    // The first slot node `index` serves.
    int firstSlotOf(int index) const;

    // redis-cli on one node, without following redirections.
    std::string cli(int index, const std::vector<std::string>& args) { return node(index).cli(args); }

    // Moves a slot and its keys to another node (SETSLOT IMPORTING/MIGRATING,
    // MIGRATE, SETSLOT NODE on every node), as resharding does.
    void migrateSlot(int slot, int toIndex);

    // Waits until every node reports cluster_state:ok and knows every other.
    void waitUntilHealthy();

private:
    std::string clusterInfo(int index);

    RedisClusterOptions options_;
    std::vector<std::unique_ptr<RedisServer>> nodes_;
    std::vector<std::string> ids_;
    std::vector<int> owners_;
};

// Whether this machine can run the test clusters.
bool redisClusterAvailable();

}  // namespace vantor::test
