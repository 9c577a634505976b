/*
 * Turns what cluster servers reply into routing facts the client can act on. A CLUSTER SLOTS reply
 * is read range by range into a table from slot to master, together with the known replicas and
 * node IDs; malformed entries are skipped, and the read fails only if nothing usable remains. The
 * free functions work on single values and keep no state: they pick the key that decides a
 * command's slot, and classify error texts and extract the address a redirection names. The cursor
 * pair at the end packs a node index into a SCAN cursor, so one number can walk the masters in
 * turn.
 */
#include "connect/ClusterTopology.h"

#include <QCoreApplication>
#include <algorithm>
#include <charconv>
#include <limits>

#include "model/DravoError.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("RedisCluster", text); }

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // Folds only A to Z, whatever the locale; taking the character as unsigned keeps bytes above
    // 127 from turning negative.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}

// The server's own text of an error reply, without the client's prefix.
std::string_view serverText(std::string_view message) {
    // Text without the prefix passes unchanged, so callers can match at position 0 in both cases.
    constexpr std::string_view prefix = "(Redis) ";
    if (message.substr(0, prefix.size()) == prefix) message.remove_prefix(prefix.size());
    return message;
}

// The address at the end of a redirection: its last word, split at the last ":".
std::optional<ClusterNodeConfig> redirectAddress(std::string_view message, const QString& answeringHost) {
    while (!message.empty() && message.back() == ' ') message.remove_suffix(1);
    // Trailing spaces had to go first, or the last word would be empty. A message without a space
    // is read as an address as a whole.
    const auto space = message.rfind(' ');
    const std::string_view address = space == std::string_view::npos ? message : message.substr(space + 1);
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;

    std::string_view host = address.substr(0, colon);
    const std::string_view portText = address.substr(colon + 1);
    qint64 port = 0;
    const auto [rest, status] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The number must use up the whole text after the colon: "6381x" stops at the x and is turned
    // down, as is an empty port.
    if (status != std::errc() || rest != portText.data() + portText.size() || portText.empty() || port < 0 ||
        port > 65535)
        return std::nullopt;
    // "[::1]:6379" was split into "[::1]" and 6379 and becomes "::1" here. The size test also
    // keeps front() and back() off an empty host, as in ":6381".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return ClusterNodeConfig{host.empty() ? answeringHost : QString::fromUtf8(host.data(), qsizetype(host.size())),
                             port};
}

bool isWireString(const vantor::RESPValue& value) {
    return value.kind() == vantor::RESPValue::Kind::simpleString ||
           value.kind() == vantor::RESPValue::Kind::bulkString;
}

}  // namespace

vantor::Result<ClusterTopology> ClusterTopology::fromClusterSlots(const vantor::RESPValue& reply,
                                                                  const QString& fallbackHost) {
    const auto* ranges = reply.array();
    if (!ranges) return vantor::Error(DravoError::invalidRedisResponse());
    ClusterTopology topology;
    for (const auto& range : *ranges) {
        if (range.array()) topology.addSlotRange(range, fallbackHost);
    }
    if (topology.nodes_.empty() || !topology.hasSlots())
        return vantor::Error(DravoError::generalError(tr("No nodes discovered")));
    return topology;
}

void ClusterTopology::addSlotRange(const vantor::RESPValue& range, const QString& fallbackHost) {
    const auto* fields = range.array();
    if (!fields || fields->size() < 3) return;
    const auto start = (*fields)[0].intValue();
    const auto end = (*fields)[1].intValue();
    const auto* master = (*fields)[2].array();
    if (!start || !end || !master || master->size() < 2) return;
    const auto port = (*master)[1].intValue();
    if (!port) return;
    // A server never sends these; taking them would index past the slot table.
    if (*start < 0 || *end >= slotCount || *start > *end || *port < 0 || *port > 65535) return;

    const auto hostText = (*master)[0].string();
    ClusterNodeConfig node{hostText ? QString::fromStdString(*hostText) : fallbackHost, *port};

    // masters_ grows only at its end, so the indexes already stored in slotOwner_ keep naming the
    // same master. A linear search is enough to list a master with several ranges once.
    auto found = std::find(masters_.begin(), masters_.end(), node);
    if (found == masters_.end()) found = masters_.insert(masters_.end(), node);
    const auto owner = std::int16_t(found - masters_.begin());
    for (auto slot = *start; slot <= *end; ++slot) {
        // Where ranges overlap, the later one takes the slot but the slot is counted once: 0-100
        // followed by 50-150 gives 151 slots served, with 50-150 owned by the second master.
        if (slotOwner_[slot] < 0) ++slotsServed_;
        slotOwner_[slot] = owner;
    }
    // Must come before the push_back below, which moves the node's host away.
    keepId(node, *master);
    nodes_.push_back(std::move(node));

    // Replicas follow the master from index 3. A bad entry is passed over by itself; the range and
    // its other replicas stay.
    for (std::size_t i = 3; i < fields->size(); ++i) {
        const auto* replica = (*fields)[i].array();
        if (!replica || replica->size() < 2) continue;
        const auto replicaPort = (*replica)[1].intValue();
        if (!replicaPort || *replicaPort < 0 || *replicaPort > 65535) continue;
        const auto replicaHost = (*replica)[0].string();
        ClusterNodeConfig each{replicaHost ? QString::fromStdString(*replicaHost) : fallbackHost, *replicaPort};
        // Done before the duplicate test, so a replica already listed still gets the ID given
        // last, and before the move that empties `each`.
        keepId(each, *replica);
        if (std::find(replicas_.begin(), replicas_.end(), each) == replicas_.end()) replicas_.push_back(std::move(each));
    }
}

void ClusterTopology::keepId(const ClusterNodeConfig& node, const vantor::RESPValue::Array& fields) {
    // An entry of only host and port carries no ID; the address then keeps whatever ID an earlier
    // entry gave it.
    if (fields.size() < 3) return;
    const auto id = fields[2].string();
    if (id && !id->empty()) ids_.insert_or_assign(node.address(), *id);
}

std::optional<std::string> ClusterTopology::nodeId(const ClusterNodeConfig& node) const {
    if (auto found = ids_.find(node.address()); found != ids_.end()) return found->second;
    return std::nullopt;
}

std::optional<ClusterNodeConfig> ClusterTopology::nodeForSlot(int slot) const {
    // The bounds are tested before the table is indexed, and -1 must not reach the cast below,
    // where it would become a huge index.
    if (slot < 0 || slot >= slotCount || slotOwner_[slot] < 0) return std::nullopt;
    return masters_[std::size_t(slotOwner_[slot])];
}

std::optional<std::string> clusterCommandKey(std::string_view command,
                                             const std::vector<vantor::RESPValue>& arguments) {
    const std::string lower = lowerCase(command);
    // The arguments start after the command name, so in OBJECT ENCODING k the key is arguments[1].
    // Forms with a single argument, such as MEMORY DOCTOR, have no key.
    if (lower == "object" || lower == "memory") {
        if (arguments.size() < 2) return std::nullopt;
        return arguments[1].data();
    }
    // Scripts and functions: the script (or its name), the number of keys,
    // then the keys; without keys any master runs it.
    if (lower == "eval" || lower == "evalsha" || lower == "eval_ro" || lower == "evalsha_ro" || lower == "fcall" ||
        lower == "fcall_ro") {
        if (arguments.size() < 3 || !isWireString(arguments[1]) || !isWireString(arguments[2])) return std::nullopt;
        // The count must be plain digits with at least one that is not zero: "2" passes, while "",
        // "0", "00" and "-1" give no key. With several keys the first one decides the route.
        const std::string count = arguments[1].data().value_or("");
        if (count.find_first_not_of("0123456789") != std::string::npos || count.find_first_not_of('0') == std::string::npos)
            return std::nullopt;
        return arguments[2].data();
    }
    for (const auto& argument : arguments) {
        if (isWireString(argument)) return argument.data();
    }
    return std::nullopt;
}

std::optional<ClusterNodeConfig> movedTarget(std::string_view message, const QString& answeringHost) {
    if (message.find("MOVED") == std::string_view::npos) return std::nullopt;
    return redirectAddress(message, answeringHost);
}

std::optional<ClusterNodeConfig> askTarget(std::string_view message, const QString& answeringHost) {
    const std::string_view text = serverText(message);
    // The space is part of the match, so a longer word beginning with ASK does not count. On a
    // shorter text substr just returns less, and the comparison fails.
    if (text.substr(0, 4) != "ASK ") return std::nullopt;
    return redirectAddress(text, answeringHost);
}

bool isClusterDown(std::string_view message) { return serverText(message).substr(0, 11) == "CLUSTERDOWN"; }

std::optional<ClusterRedirection> clusterRedirection(std::string_view message) {
    const std::string_view text = serverText(message);
    if (text.substr(0, 6) == "MOVED ") return ClusterRedirection::moved;
    if (text.substr(0, 4) == "ASK " || text.substr(0, 8) == "TRYAGAIN") return ClusterRedirection::moving;
    return std::nullopt;
}

bool isRefusedCommand(std::string_view message) {
    const std::string_view text = serverText(message);
    // Each length passed to substr must equal that of its literal, or the comparison can never
    // hold; change both together.
    return text.substr(0, 7) == "NOPERM " || text.substr(0, 20) == "ERR unknown command " ||
           text.substr(0, 23) == "ERR unknown subcommand ";
}

std::optional<std::string> clusterNodesOwnId(const vantor::RESPValue& reply) {
    if (!isWireString(reply)) return std::nullopt;
    // The views below point into this string, so it has to outlive the loop; the ID is returned as
    // a copy.
    const std::string text = reply.data().value_or(std::string());
    // <id> <ip:port@cport[,hostname]> <flags,...> <master> ...
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack its newline; the rest then becomes empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto firstSpace = line.find(' ');
        if (firstSpace == std::string_view::npos || firstSpace == 0) continue;
        const auto secondSpace = line.find(' ', firstSpace + 1);
        if (secondSpace == std::string_view::npos) continue;
        const auto flagsEnd = line.find(' ', secondSpace + 1);
        std::string_view flags = line.substr(secondSpace + 1, flagsEnd == std::string_view::npos
                                                                  ? std::string_view::npos
                                                                  : flagsEnd - secondSpace - 1);
        while (!flags.empty()) {
            const auto comma = flags.find(',');
            // Flags are compared as whole words between commas, as in "myself,master", so the same
            // letters elsewhere in the line do not match.
            if (flags.substr(0, comma) == "myself") return std::string(line.substr(0, firstSpace));
            flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> clusterSlotsIdsAt(const vantor::RESPValue& reply, const ClusterNodeConfig& node,
                                           const QString& fallbackHost) {
    std::vector<std::string> ids;
    const auto* ranges = reply.array();
    if (!ranges) return ids;
    for (const auto& range : *ranges) {
        const auto* fields = range.array();
        if (!fields) continue;
        // [start, end, master, replicas...]
        for (std::size_t i = 2; i < fields->size(); ++i) {
            const auto* entry = (*fields)[i].array();
            if (!entry || entry->size() < 3) continue;
            const auto host = (*entry)[0].string();
            const auto port = (*entry)[1].intValue();
            const auto id = (*entry)[2].string();
            if (!port || !id || id->empty()) continue;
            if (ClusterNodeConfig{host ? QString::fromStdString(*host) : fallbackHost, *port} != node) continue;
            // A node serving several ranges appears once in each of them, so its ID is added only
            // the first time.
            if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
        }
    }
    return ids;
}

std::optional<CombinedCursor> CombinedCursor::split(std::int64_t cursor, int nodeCount) {
    // With three nodes, 5002 splits into node cursor 5 on node 2, and 0 starts at node 0. An index
    // of 3 or more is no node there and gives none.
    const std::int64_t index = cursor % nodeFactor;  // negative for a negative cursor
    if (index < 0 || index >= nodeCount) return std::nullopt;
    return CombinedCursor{cursor / nodeFactor, int(index)};
}

std::optional<std::int64_t> CombinedCursor::next(std::int64_t nodeCursor, int nodeIndex, int nodeCount) {
    if (nodeCursor < 0) return std::nullopt;
    // A node cursor of 0 means this node is done. Of three nodes, node 0 then gives 1, which
    // splits into cursor 0 on node 1, and node 2 gives 0, which ends the scan.
    if (nodeCursor == 0) return nodeIndex + 1 < nodeCount ? std::int64_t(nodeIndex) + 1 : 0;
    // Tested by division before multiplying, since the product itself could overflow; the largest
    // cursor let through still leaves room for the index.
    if (nodeCursor > (std::numeric_limits<std::int64_t>::max() - nodeIndex) / nodeFactor) return std::nullopt;
    return nodeCursor * nodeFactor + nodeIndex;
}

}  // namespace dravo
