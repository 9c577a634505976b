#pragma once

// A real Redis Cluster for tests: a few cluster-enabled redis-servers on
// loopback ports, each master given an equal share of the 16384 slots
// (CLUSTER ADDSLOTSRANGE, SET-CONFIG-EPOCH, MEET), ready once every node
// says cluster_state:ok. Start one per test binary and share it: forming a
// cluster takes a second or two. A cluster with replicas (for failover
// tests) is a few more nodes, each told to CLUSTER REPLICATE its master and
// ready once every replica's link to its master is up.

#include "support/RedisServer.h"

#include <memory>
#include <string>
#include <vector>

namespace vantor::test {

struct RedisClusterOptions {
    int masters = 3;
    // Replicas of each master; node indexes masters.. are the replicas, those
    // of master m at masters + m * replicasPerMaster onwards.
    int replicasPerMaster = 0;
    // cluster-node-timeout: long by default, so a loaded machine never gets a
    // healthy node called failed; a failover test wants it short.
    int nodeTimeoutMilliseconds = 15000;
    // Applied to every node: host (the address every node listens on and
    // announces), requirePass (masterauth follows it), tls (the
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
    int masterCount() const { return options_.masters; }
    // The index of the first replica of master `index`.
    int replicaOf(int index) const { return options_.masters + index * options_.replicasPerMaster; }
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

    // Begins moving a slot, as resharding does before its keys move: the
    // target IMPORTING, the owner MIGRATING. migrateSlot finishes the move.
    void beginSlotMigration(int slot, int toIndex);
    // Moves one key of a slot whose migration began (MIGRATE), so the owner
    // answers ASK for it.
    void migrateKey(int slot, int toIndex, const std::string& key);

    // Gives master `index` a new node ID at the same address and with the
    // same slots, as a node replaced in place would come back: its keys go,
    // it forgets the cluster (CLUSTER RESET HARD), every other node forgets
    // its old ID, and it joins again claiming its slots.
    void renewNode(int index);

    // Ends a node at once (SIGKILL), as a crash would.
    void kill(int index);

    // Waits until every node reports cluster_state:ok and knows every other
    // (killed nodes aside).
    void waitUntilHealthy();

private:
    std::string clusterInfo(int index);
    std::string clusterNodes(int index);

    RedisClusterOptions options_;
    std::vector<std::unique_ptr<RedisServer>> nodes_;
    std::vector<std::string> ids_;
    std::vector<int> owners_;
    std::vector<bool> killed_;
};

// Whether this machine can run the test clusters.
bool redisClusterAvailable();

}  // namespace vantor::test
