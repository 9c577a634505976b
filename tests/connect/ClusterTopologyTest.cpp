/*
 * Checks how a CLUSTER SLOTS reply becomes a slot map, and how the functions around that map pick
 * a node: by a command's key, by the target in a MOVED or ASK error, by a node's own ID or by a
 * cursor that spans several nodes. Replies are built in memory with the small helpers at the top,
 * so no server is involved. The larger input sets are tables of cases, where SCOPED_TRACE names
 * the row that failed. An answer that may be missing is compared as an optional, with nullopt for
 * "no answer".
 */
#include <gtest/gtest.h>

#include "ConnectTestSupport.h"
#include "connect/ClusterTopology.h"
#include "model/DravoError.h"

namespace dravo {
namespace {

using vantor::RESPValue;

RESPValue text(const char* value) { return RESPValue::bulkText(value); }
RESPValue number(std::int64_t value) { return RESPValue::integer(value); }
RESPValue list(RESPValue::Array values) { return RESPValue::array(std::move(values)); }
// One entry of a CLUSTER SLOTS reply: first slot, last slot, the master, then a replica. The
// replica has the same address and ID in each range built here, which the ID tests below rely on.
// The host is a RESPValue rather than a string so that a test can pass null for it.
RESPValue range(std::int64_t start, std::int64_t end, RESPValue host, std::int64_t port) {
    return list({number(start), number(end), list({std::move(host), number(port), text("id")}),
                 list({text("10.0.0.9"), number(7100), text("replica")})});
}

TEST(ClusterTopology, ReadsSlotRanges) {
    auto one = ClusterTopology::fromClusterSlots(list({range(0, 16383, text("10.0.0.1"), 7000)}), "seed");
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value().nodes(), (std::vector<ClusterNodeConfig>{{"10.0.0.1", 7000}}));
    // Both ends of a range are included, so 0 to 16383 counts 16384 slots.
    EXPECT_EQ(one.value().slotsServed(), 16384);
    EXPECT_EQ(one.value().nodeForSlot(12182), (ClusterNodeConfig{"10.0.0.1", 7000}));
    // The node IDs that come with the addresses, a replica's too.
    EXPECT_EQ(one.value().nodeId({"10.0.0.1", 7000}), "id");
    EXPECT_EQ(one.value().nodeId({"10.0.0.9", 7100}), "replica");
    // An ID belongs to host and port together: the known host with port 7001 finds nothing.
    EXPECT_EQ(one.value().nodeId({"10.0.0.1", 7001}), std::nullopt);

    // A master with two ranges is one node entry per range but one master;
    // a null host is the seed's host; a later range wins a slot.
    auto two = ClusterTopology::fromClusterSlots(list({range(0, 5460, text("a"), 1), range(5461, 10922, RESPValue::null(), 2),
                                                       range(10923, 12000, text("a"), 1), range(12000, 16383, text("c"), 3)}),
                                                 "seed");
    ASSERT_TRUE(two.ok());
    const auto& topology = two.value();
    EXPECT_EQ(topology.nodes().size(), 4u);
    // Masters keep the order in which they first appear. "a" holds the first and third ranges but
    // is listed once, ahead of "seed".
    EXPECT_EQ(topology.masters(), (std::vector<ClusterNodeConfig>{{"a", 1}, {"seed", 2}, {"c", 3}}));
    EXPECT_EQ(topology.nodeForSlot(6000), (ClusterNodeConfig{"seed", 2}));
    EXPECT_EQ(topology.nodeForSlot(11000), (ClusterNodeConfig{"a", 1}));
    // Slot 12000 ends the third range (10923 to 12000) and starts the fourth (12000 to 16383), so
    // this shows which of the two is kept.
    EXPECT_EQ(topology.nodeForSlot(12000), (ClusterNodeConfig{"c", 3}));
    // The slot table ends at 16383; a slot past it gives no node instead of a failed lookup.
    EXPECT_EQ(topology.nodeForSlot(16384), std::nullopt);
}

TEST(ClusterTopology, RefusesUnusableReplies) {
    // A reply of the wrong type and a reply without a usable range are different errors. The third
    // row mixes entries that are each unusable alone: a plain string, a range with no node, a last
    // slot that is text, a node without a port and a port that is text. Its error is the one an
    // empty array gives.
    const struct {
        const char* name;
        RESPValue reply;
        DravoError error;
    } cases[] = {
        {"not an array", number(3), DravoError::invalidRedisResponse()},
        {"empty", list({}), DravoError::generalError("No nodes discovered")},
        {"malformed ranges",
         list({text("x"), list({number(0), number(5)}), list({number(0), text("x"), list({text("h"), number(1)})}),
               list({number(0), number(5), list({text("h")})}), list({number(0), number(5), list({text("h"), text("p")})}),
               // Outside the slot table or reversed: skipped.
               range(16000, 16384, text("h"), 1), range(10, 5, text("h"), 1), range(-1, 5, text("h"), 1)}),
         DravoError::generalError("No nodes discovered")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = ClusterTopology::fromClusterSlots(c.reply, "seed");
        ASSERT_FALSE(result.ok());
        // as() gives a null pointer when the error holds another type, so this must be asserted
        // before the pointer is followed below.
        ASSERT_NE(result.error().as<DravoError>(), nullptr);
        EXPECT_EQ(*result.error().as<DravoError>(), c.error);
    }
}

TEST(ClusterTopology, CommandKeys) {
    // The key is normally the first argument, whatever the case of the command name. OBJECT and
    // MEMORY have a subcommand in front of it. The script commands have the script and a key count
    // in front: with "2", "a", "b" after the script the key is "a". A count that is zero, not a
    // number or absent means there is no key. Arguments that are not text are passed over, so
    // APPEND with 1, null and "k" goes by "k".
    const struct {
        const char* command;
        std::vector<RESPValue> args;
        // A std::string, not a C string, because the last row's key has a zero byte in the middle;
        // its explicit length of 3 keeps the "k" behind that byte.
        std::optional<std::string> key;
    } cases[] = {
        {"GET", {text("foo")}, "foo"},
        {"mget", {text("a"), text("b")}, "a"},
        {"OBJECT", {text("ENCODING"), text("k")}, "k"},
        {"memory", {text("USAGE"), text("k")}, "k"},
        {"OBJECT", {text("HELP")}, std::nullopt},
        {"PING", {}, std::nullopt},
        {"APPEND", {number(1), RESPValue::null(), text("k")}, "k"},
        // Scripts go by their first key, not by the script's text.
        {"EVAL", {text("return 1"), text("1"), text("k"), text("v")}, "k"},
        {"evalsha", {text("abc"), text("2"), text("a"), text("b")}, "a"},
        {"FCALL_RO", {text("f"), text("1"), text("k")}, "k"},
        {"EVAL", {text("return 1"), text("0"), text("v")}, std::nullopt},
        {"EVAL", {text("return 1"), text("00")}, std::nullopt},
        {"EVAL", {text("return 1"), text("x"), text("k")}, std::nullopt},
        {"EVAL", {text("return 1")}, std::nullopt},
        {"SET", {RESPValue::bulkBytes(std::string_view("\xff\x00k", 3)), text("v")}, std::string("\xff\x00k", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(clusterCommandKey(c.command, c.args), c.key);
    }
}

TEST(ClusterTopology, MovedTargets) {
    // For "fe80::2:7002" the last colon leaves "fe80::2" as host and 7002 as port, and brackets
    // are taken off the host. A space after the port does no harm. There is no target when the
    // port is not a number, is missing or is too large for a port, as 99999 is. An ASK reply gives
    // none either, since askTarget handles those.
    const struct {
        const char* message;
        std::optional<ClusterNodeConfig> target;
    } cases[] = {
        {"(Redis) MOVED 3999 127.0.0.1:6381", ClusterNodeConfig{"127.0.0.1", 6381}},
        {"(Redis) MOVED 3999 redis-2.example:7000 ", ClusterNodeConfig{"redis-2.example", 7000}},
        // IPv6: split at the last colon, brackets or not.
        {"(Redis) MOVED 1 [::1]:7001", ClusterNodeConfig{"::1", 7001}},
        {"(Redis) MOVED 1 fe80::2:7002", ClusterNodeConfig{"fe80::2", 7002}},
        // No host: the node that answered.
        {"(Redis) MOVED 1 :7003", ClusterNodeConfig{"answering", 7003}},
        {"(Redis) MOVED 1 a:b", std::nullopt},
        {"(Redis) MOVED 1 host", std::nullopt},
        {"(Redis) MOVED 1 host:99999", std::nullopt},
        {"(Redis) ASK 1 127.0.0.1:6381", std::nullopt},
        {"(Redis) WRONGTYPE Operation against a key", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(movedTarget(c.message, "answering"), c.target);
    }
}

TEST(ClusterTopology, AskTargetsAndClusterDown) {
    // Each message goes through both functions, so a row also shows that one does not answer for
    // the other: a MOVED reply gives no ASK target, and an ASK reply does not mean the cluster is
    // down.
    const struct {
        const char* message;
        std::optional<ClusterNodeConfig> ask;
        bool down;
    } cases[] = {
        {"(Redis) ASK 3999 127.0.0.1:6381", ClusterNodeConfig{"127.0.0.1", 6381}, false},
        {"(Redis) ASK 1 [::1]:7001", ClusterNodeConfig{"::1", 7001}, false},
        {"(Redis) ASK 1 :7003", ClusterNodeConfig{"answering", 7003}, false},
        {"(Redis) ASK 1 a:b", std::nullopt, false},
        {"(Redis) MOVED 1 127.0.0.1:6381", std::nullopt, false},
        // Only the reply's first word counts.
        {"(Redis) ERR unknown command 'ASK 1 h:1'", std::nullopt, false},
        {"(Redis) CLUSTERDOWN The cluster is down", std::nullopt, true},
        {"(Redis) CLUSTERDOWN Hash slot not served", std::nullopt, true},
        {"(Redis) ERR CLUSTERDOWN", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(askTarget(c.message, "answering"), c.ask);
        EXPECT_EQ(isClusterDown(c.message), c.down);
    }

    // Replicas are kept (once each) as places to read the map from.
    auto node = [](const char* host, std::int64_t port) {
        // The ID is the same for all nodes here because this test compares addresses alone.
        return RESPValue::array({text(host), RESPValue::integer(port), text("id")});
    };
    // "m" and "r1" appear in both ranges and "r2" in the first, so the lists below must come out
    // as one master and two replicas.
    auto withReplicas = ClusterTopology::fromClusterSlots(
        list({RESPValue::array({RESPValue::integer(0), RESPValue::integer(100), node("m", 1), node("r1", 2), node("r2", 3)}),
              RESPValue::array({RESPValue::integer(101), RESPValue::integer(200), node("m", 1), node("r1", 2)})}),
        "seed");
    ASSERT_TRUE(withReplicas.ok());
    EXPECT_EQ(withReplicas.value().masters(), (std::vector<ClusterNodeConfig>{{"m", 1}}));
    EXPECT_EQ(withReplicas.value().replicas(), (std::vector<ClusterNodeConfig>{{"r1", 2}, {"r2", 3}}));
}

// The answers a node gives about itself when the user may not run CLUSTER
// MYID: the line of its node table flagged "myself", and the IDs its slot
// map gives at its own address.
TEST(ClusterTopology, NodeIdsFromTheNodeTableAndTheSlotMap) {
    // Fields are separated by spaces: ID, address, flags and so on. The second line carries the
    // "myself" flag, so the answer is that line's first field, not the first line's. Its address
    // also has a host name after a comma, which must not upset the split.
    const char* table =
        "e7d1eecce10fd6bb5eb35b9f99a514335d9ba9ca 127.0.0.1:30002@40002 master - 0 1426238316232 2 connected 5461-10922\n"
        "67ed2db8d677e59ec4a4cefb06858cf2a1a89fa1 127.0.0.1:30001@40001,node-a myself,master - 0 0 1 connected 0-5460\n";
    EXPECT_EQ(clusterNodesOwnId(text(table)), "67ed2db8d677e59ec4a4cefb06858cf2a1a89fa1");
    EXPECT_EQ(clusterNodesOwnId(text("e7d1 127.0.0.1:30002@40002 master - 0 0 2 connected\n")), std::nullopt);
    // "myself" must be a flag of its own, in the flags field.
    EXPECT_EQ(clusterNodesOwnId(text("a 127.0.0.1:1@2 notmyself,master - 0 0 2 connected myself\n")), std::nullopt);
    // A reply that is not text gives no ID, the same as a table without the flag.
    EXPECT_EQ(clusterNodesOwnId(number(1)), std::nullopt);

    const auto map = list({range(0, 100, text("10.0.0.1"), 7000), range(101, 200, RESPValue::null(), 7001),
                           list({number(201), number(300), list({text("10.0.0.1"), number(7000), text("other")})})});
    // The replica stands in two of the three ranges, yet its ID is returned once.
    EXPECT_EQ(clusterSlotsIdsAt(map, {"10.0.0.9", 7100}, "seed"), std::vector<std::string>{"replica"});
    EXPECT_EQ(clusterSlotsIdsAt(map, {"seed", 7001}, "seed"), std::vector<std::string>{"id"});
    // Different IDs at one address are all returned, in the order of their ranges.
    EXPECT_EQ(clusterSlotsIdsAt(map, {"10.0.0.1", 7000}, "seed"), (std::vector<std::string>{"id", "other"}));
    EXPECT_TRUE(clusterSlotsIdsAt(map, {"10.0.0.1", 7002}, "seed").empty());

    // A refusal is a missing permission or an unknown command or subcommand. Starting with ERR is
    // not enough, as the last message shows: there the server understood the command but has no
    // cluster support.
    EXPECT_TRUE(isRefusedCommand("(Redis) NOPERM this user has no permissions to run the 'cluster|myid' command"));
    EXPECT_TRUE(isRefusedCommand("(Redis) ERR unknown subcommand 'MYID'. Try CLUSTER HELP."));
    EXPECT_TRUE(isRefusedCommand("(Redis) ERR unknown command 'CLUSTER', with args beginning with: 'MYID' "));
    EXPECT_FALSE(isRefusedCommand("(Redis) ERR This instance has cluster support disabled"));
}

TEST(ClusterTopology, CombinedCursors) {
    using C = CombinedCursor;
    // A combined cursor is the node's own cursor times 1000 plus the node's index, so 17002 splits
    // into cursor 17 on node 2. The second argument is the number of nodes, and an index must be
    // below it.
    EXPECT_EQ(C::split(0, 3)->nodeIndex, 0);
    EXPECT_EQ(C::split(17000, 3)->nodeCursor, 17);
    EXPECT_EQ(C::split(17002, 3)->nodeIndex, 2);
    EXPECT_EQ(C::split(2500, 2), std::nullopt);  // index 500 names no node
    EXPECT_EQ(C::split(-5, 3), std::nullopt);
    EXPECT_EQ(C::split(3, 3), std::nullopt);

    // While a node's cursor is not zero the scan stays on that node: 17 * 1000 + 0. A zero means
    // the node is done, so the next one starts from its own zero, giving 1 and then 2. After the
    // last node the result is 0, which ends the whole scan.
    EXPECT_EQ(C::next(17, 0, 3), 17000);
    EXPECT_EQ(C::next(0, 0, 3), 1);
    EXPECT_EQ(C::next(0, 1, 3), 2);
    EXPECT_EQ(C::next(0, 2, 3), 0);
    // The largest 64-bit value is 9223372036854775807. This product plus 999 still fits below it,
    // while 9223372036854776 * 1000 in the next line does not and gives nullopt instead of
    // wrapping round.
    EXPECT_EQ(C::next(9223372036854774, 999, 1000), 9223372036854774999);
    EXPECT_EQ(C::next(9223372036854776, 0, 3), std::nullopt);
    EXPECT_EQ(C::next(-4, 0, 3), std::nullopt);
}

}  // namespace
}  // namespace dravo
