#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/ClusterConfig.h"
#include "protocol/RESPValue.h"
#include "runtime/Result.h"

namespace dravo {

// What a CLUSTER SLOTS reply says: the master of every hash slot. Plain
// value; the cluster client keeps one on its event loop.
class ClusterTopology {
  public:
    static constexpr int slotCount = 16384;

    ClusterTopology() { slotOwner_.fill(-1); }

    // Reads a CLUSTER SLOTS reply. Masters without a host (a null) are at
    // `fallbackHost`. Fails with invalidRedisResponse when the reply is no
    // array, and with "No nodes discovered" when no range is usable.
    static vantor::Result<ClusterTopology> fromClusterSlots(const vantor::RESPValue& reply,
                                                            const QString& fallbackHost);

    // Adds one [start, end, [host, port, id, ...], replicas...] entry; a
    // malformed range, or one outside 0..16383, changes nothing. Replicas
    // are kept only as places to read the slot map from again.
    void addSlotRange(const vantor::RESPValue& range, const QString& fallbackHost);

    // One entry per slot range, in reply order (a master with two ranges is
    // listed twice).
    const std::vector<ClusterNodeConfig>& nodes() const { return nodes_; }
    // Each master once, in the order of its first range: the nodes a
    // combined SCAN walks.
    const std::vector<ClusterNodeConfig>& masters() const { return masters_; }
    // Each replica once, in reply order.
    const std::vector<ClusterNodeConfig>& replicas() const { return replicas_; }
    std::optional<ClusterNodeConfig> nodeForSlot(int slot) const;
    // The node ID the map gives with a master's or replica's address; none
    // for an address it does not name, or names without an ID.
    std::optional<std::string> nodeId(const ClusterNodeConfig& node) const;
    bool hasSlots() const { return slotsServed_ > 0; }
    int slotsServed() const { return slotsServed_; }

  private:
    void keepId(const ClusterNodeConfig& node, const vantor::RESPValue::Array& fields);

    std::vector<ClusterNodeConfig> nodes_;
    std::vector<ClusterNodeConfig> masters_;
    std::vector<ClusterNodeConfig> replicas_;
    // By address (ClusterNodeConfig::address).
    std::map<QString, std::string> ids_;
    // Index into masters_, -1 for a slot nobody serves.
    std::array<std::int16_t, slotCount> slotOwner_;
    int slotsServed_ = 0;
};

// The key a command is routed by: the second argument of OBJECT and MEMORY,
// else the first argument that is a string on the wire. `command` in any case.
std::optional<std::string> clusterCommandKey(std::string_view command,
                                             const std::vector<vantor::RESPValue>& arguments);

// The node a MOVED error reply sends us to ("(Redis) MOVED 3999 127.0.0.1:6381"):
// the last word, split at its last ":" (so IPv6 addresses stay whole), the
// host's brackets stripped; an empty host is the host that answered. None
// when the message is no MOVED or the address does not read.
std::optional<ClusterNodeConfig> movedTarget(std::string_view message, const QString& answeringHost);

// The node an ASK error reply sends one command to ("(Redis) ASK 3999
// 127.0.0.1:6381"), read as movedTarget reads its address. None when the
// server's text does not begin with the word ASK or the address does not read.
std::optional<ClusterNodeConfig> askTarget(std::string_view message, const QString& answeringHost);

// Whether an error reply says the cluster cannot serve now (CLUSTERDOWN).
bool isClusterDown(std::string_view message);

// Where an error reply says the command's key is served: by another master
// now (MOVED), or on its way to another node (ASK; TRYAGAIN while some keys
// of a command have moved and others not). The node ran nothing of the
// command. None for any other reply.
enum class ClusterRedirection { moved, moving };
std::optional<ClusterRedirection> clusterRedirection(std::string_view message);

// Whether an error reply refuses a command this user may not run (NOPERM)
// or that the server does not know (an unknown command or subcommand): the
// server may still answer another way.
bool isRefusedCommand(std::string_view message);

// The node ID of the line a CLUSTER NODES reply flags "myself"; none when the
// reply is no text or names no such line.
std::optional<std::string> clusterNodesOwnId(const vantor::RESPValue& reply);

// Each distinct node ID a CLUSTER SLOTS reply gives with `node`'s address,
// as master or replica, in reply order (hosts left out are at `fallbackHost`).
std::vector<std::string> clusterSlotsIdsAt(const vantor::RESPValue& reply, const ClusterNodeConfig& node,
                                           const QString& fallbackHost);

// The cursor of a SCAN across all masters: node cursor × 1000 + node index.
struct CombinedCursor {
    static constexpr std::int64_t nodeFactor = 1000;

    std::int64_t nodeCursor = 0;
    int nodeIndex = 0;

    // None when the cursor names no node of `nodeCount` (it is then no
    // combined cursor and the SCAN goes out unchanged).
    static std::optional<CombinedCursor> split(std::int64_t cursor, int nodeCount);
    // What the caller sees after node `nodeIndex` answered `nodeCursor`:
    // the same node further on, the next node from its start, or 0 after the
    // last one. None when the node cursor cannot be combined (negative, or
    // too large for 64 bits).
    static std::optional<std::int64_t> next(std::int64_t nodeCursor, int nodeIndex, int nodeCount);
};

}  // namespace dravo
