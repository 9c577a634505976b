/*
 * Forms a real Redis Cluster from several redis-server processes and rearranges it while tests
 * run. The constructor starts the nodes, deals out the slots, joins the nodes through node 0 and
 * waits until they agree; later changes are redis-cli commands sent to single nodes. The fixture
 * keeps its own picture of slot owners, node IDs and killed nodes, which it updates itself and
 * does not read back from the servers. A failover that the nodes carry out on their own therefore
 * leaves that picture as it was.
 */
#include "support/RedisCluster.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantor::test {
namespace {

using namespace std::chrono_literals;

// A power of two, so slotOfKey can mask with 0x3FFF (16383) and its result is a valid index into
// owners_.
constexpr int kSlots = 16384;

// Replies come back with their line end. Left on, it would become part of the node IDs that are
// compared and sent in later commands.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// CRC-16/XMODEM of the key or its {hash tag}, as the cluster computes it; the
// fixture keeps its own copy so it never relies on the code under test.
int slotOfKey(const std::string& key)
{
    std::string hashed = key;
    // The first '{' counts, with the first '}' after it: "{user}:1" hashes "user". "a{}b" has
    // nothing between the braces and is hashed whole.
    const auto open = key.find('{');
    if (open != std::string::npos) {
        const auto close = key.find('}', open + 1);
        if (close != std::string::npos && close > open + 1)
            hashed = key.substr(open + 1, close - open - 1);
    }
    std::uint16_t crc = 0;
    for (unsigned char byte : hashed) {
        // The byte enters at the high end because the loop shifts bits out at the top, folding in
        // the polynomial when a set bit leaves.
        crc ^= std::uint16_t(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc & 0x3FFF;
}

}  // namespace

bool redisClusterAvailable()
{
    return redisServerAvailable();
}

RedisClusterServers& RedisClusterServers::plain()
{
    static RedisClusterServers cluster;
    return cluster;
}

RedisClusterServers& RedisClusterServers::secure()
{
    // The lambda runs once, on the first call. Building the cluster also makes the TLS material if
    // it does not exist yet, so at exit the cluster is destroyed before the certificate folder its
    // nodes use.
    static RedisClusterServers cluster([] {
        RedisClusterOptions options;
        options.server.requirePass = "cluster-secret";
        options.server.tls = true;
        return options;
    }());
    return cluster;
}

RedisClusterServers::RedisClusterServers(RedisClusterOptions options)
    : options_(std::move(options))
{
    // A copy: options_.server keeps the caller's settings, and the nodes get the cluster arguments
    // on top.
    RedisServerOptions serverOptions = options_.server;
    // A long node time-out by default: a loaded machine never gets a healthy
    // node called failed, and a restarted node is back long before it runs out.
    serverOptions.extraArgs.insert(serverOptions.extraArgs.end(),
                                   {"--cluster-enabled", "yes", "--cluster-node-timeout",
                                    std::to_string(options_.nodeTimeoutMilliseconds)});
    // Nodes announce their address: on a loopback address other than
    // 127.0.0.1 their connections still come from 127.0.0.1 (which protected
    // mode wants for replication), and the others would record that instead.
    serverOptions.extraArgs.insert(serverOptions.extraArgs.end(), {"--cluster-announce-ip", serverOptions.host});
    // Replicas log in to their master with this. Without it a master with a password would refuse
    // them and their link would not come up.
    if (!serverOptions.requirePass.empty())
        serverOptions.extraArgs.insert(serverOptions.extraArgs.end(), {"--masterauth", serverOptions.requirePass});
    if (serverOptions.tls) {
        // Nodes dial each other with the client certificate: the server's is
        // for servers only, and the bus checks the caller's.
        const auto& tls = testTlsMaterial();
        serverOptions.extraArgs.insert(serverOptions.extraArgs.end(),
                                       {"--tls-cluster", "yes", "--tls-client-cert-file", tls.clientCertPath,
                                        "--tls-client-key-file", tls.clientKeyPath});
    }

    // With 3 masters and 2 replicas of each, nodes 0 to 2 are masters and 3 to 8 replicas; those
    // of master 1 start at 3 + 1 * 2 = 5.
    const int replicas = options_.masters * options_.replicasPerMaster;
    for (int i = 0; i < options_.masters + replicas; ++i)
        nodes_.push_back(std::make_unique<RedisServer>(serverOptions));
    killed_.assign(nodes_.size(), false);

    owners_.assign(kSlots, -1);
    const int n = options_.masters;
    // Slots and epochs are set before any MEET, since a node takes SET-CONFIG-EPOCH only while it
    // knows no other node.
    for (int i = 0; i < n; ++i) {
        // Dividing after multiplying leaves no gap or overlap: 3 masters get 0-5460, 5461-10921
        // and 10922-16383.
        const int first = i * kSlots / n;
        const int last = (i + 1) * kSlots / n - 1;
        for (int slot = first; slot <= last; ++slot)
            owners_[std::size_t(slot)] = i;
        cli(i, {"CLUSTER", "ADDSLOTSRANGE", std::to_string(first), std::to_string(last)});
        // Distinct epochs spare the nodes their collision handling.
        cli(i, {"CLUSTER", "SET-CONFIG-EPOCH", std::to_string(i + 1)});
        ids_.push_back(trimmed(cli(i, {"CLUSTER", "MYID"})));
    }
    // Pushed in index order after the masters, so that ids_[i] belongs to node i.
    for (int i = n; i < size(); ++i)
        ids_.push_back(trimmed(cli(i, {"CLUSTER", "MYID"})));
    // Meeting node 0 is enough, as the nodes then learn of one another by gossip.
    for (int i = 1; i < size(); ++i)
        cli(i, {"CLUSTER", "MEET", host(), std::to_string(port(0))});
    // A node can replicate only a master it already knows by ID, so REPLICATE has to wait for
    // this.
    waitUntilHealthy();
    if (replicas == 0)
        return;

    for (int m = 0; m < n; ++m) {
        for (int r = 0; r < options_.replicasPerMaster; ++r)
            cli(replicaOf(m) + r, {"CLUSTER", "REPLICATE", nodeId(m)});
    }
    // Ready once every replica follows its master and every node knows them
    // as replicas (the masters vote on a failover only for a known replica).
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool ready = true;
        for (int i = n; i < size() && ready; ++i) {
            // A node that redis-cli cannot talk to counts as not ready yet, and the next round
            // asks again.
            try {
                ready = cli(i, {"INFO", "REPLICATION"}).find("master_link_status:up") != std::string::npos;
            } catch (const std::exception&) {
                ready = false;
            }
        }
        for (int i = 0; i < size() && ready; ++i) {
            std::istringstream lines(clusterNodes(i));
            int known = 0;
            for (std::string line; std::getline(lines, line);) {
                // The three patterns cover the places the flag can take in its comma-separated
                // field: alone ("slave"), last ("myself,slave") or followed by another
                // ("slave,fail?").
                if (line.find(" slave ") != std::string::npos || line.find(",slave ") != std::string::npos ||
                    line.find("slave,") != std::string::npos)
                    ++known;
            }
            ready = known == replicas;
        }
        if (ready) {
            waitUntilHealthy();
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::string logs;
    for (int i = 0; i < size(); ++i)
        logs += "node " + std::to_string(i) + ": " + clusterNodes(i) + "\n" + node(i).log() + "\n";
    throw std::runtime_error("the replicas of the test cluster did not follow their masters:\n" + logs);
}

// Gives an empty text on failure, which the waiting loop reads as no replicas known and the error
// report can still include.
std::string RedisClusterServers::clusterNodes(int index)
{
    try {
        return cli(index, {"CLUSTER", "NODES"});
    } catch (const std::exception&) {
        return {};
    }
}

void RedisClusterServers::kill(int index)
{
    RedisServer& victim = node(index);
    // The check matters: stop() leaves the pid at -1, and a signal sent to -1 goes to every
    // process this user may signal.
    if (victim.pid() > 0)
        ::kill(victim.pid(), SIGKILL);
    // Reaps it.
    victim.stop();
    killed_.at(std::size_t(index)) = true;
}

void RedisClusterServers::renewNode(int index)
{
    const std::string oldId = nodeId(index);
    // The keys go first because a master that still holds keys refuses CLUSTER RESET.
    cli(index, {"FLUSHALL"});
    cli(index, {"CLUSTER", "RESET", "HARD"});
    const std::string newId = trimmed(cli(index, {"CLUSTER", "MYID"}));
    if (newId == oldId || newId.empty())
        throw std::runtime_error("CLUSTER RESET HARD kept the node ID of node " + std::to_string(index));
    // Killed nodes cannot answer. The others must drop the old ID, or they would count one node
    // too many and waitUntilHealthy would not accept them.
    for (int i = 0; i < size(); ++i) {
        if (i != index && !killed_[std::size_t(i)])
            cli(i, {"CLUSTER", "FORGET", oldId});
    }
    // An epoch of its own, set while it knows no other node.
    cli(index, {"CLUSTER", "SET-CONFIG-EPOCH", std::to_string(size() + 100 + index)});
    // Start of the current run of owned slots, -1 between runs. If the node owns 0-2 and 5, it
    // claims "0 2" and then "5 5".
    int first = -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (owners_[std::size_t(slot)] != index)
            continue;
        if (first < 0)
            first = slot;
        // The end of the table is tested first, so owners_ is not read past its last slot.
        if (slot + 1 == kSlots || owners_[std::size_t(slot) + 1] != index) {
            cli(index, {"CLUSTER", "ADDSLOTSRANGE", std::to_string(first), std::to_string(slot)});
            first = -1;
        }
    }
    ids_.at(std::size_t(index)) = newId;
    // Node 0 brings the renewed node back in, or node 1 if node 0 is the renewed one; that node
    // must be running.
    const int other = index == 0 ? 1 : 0;
    cli(index, {"CLUSTER", "MEET", host(), std::to_string(port(other))});
    waitUntilHealthy();
}

std::string RedisClusterServers::clusterInfo(int index)
{
    try {
        return cli(index, {"CLUSTER", "INFO"});
    } catch (const std::exception&) {
        return {};
    }
}

void RedisClusterServers::waitUntilHealthy()
{
    // Killed nodes are included, because the survivors go on listing them.
    const std::string known = "cluster_known_nodes:" + std::to_string(size());
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool healthy = true;
        for (int i = 0; i < size() && healthy; ++i) {
            if (killed_[std::size_t(i)])
                continue;
            const std::string info = clusterInfo(i);
            // The "\r" ends the number, so that a wait for 3 nodes does not accept 30.
            healthy = info.find("cluster_state:ok") != std::string::npos &&
                      info.find(known + "\r") != std::string::npos;
        }
        if (healthy)
            return;
        std::this_thread::sleep_for(50ms);
    }
    std::string logs;
    for (int i = 0; i < size(); ++i)
        logs += "node " + std::to_string(i) + ": " + clusterInfo(i) + "\n" + node(i).log() + "\n";
    throw std::runtime_error("the test cluster did not become healthy:\n" + logs);
}

int RedisClusterServers::ownerOfKey(const std::string& key) const
{
    return ownerOfSlot(slotOfKey(key));
}

// Gives -1 for a node without slots, such as a replica or a master whose slots have moved away.
int RedisClusterServers::firstSlotOf(int index) const
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (owners_[std::size_t(slot)] == index)
            return slot;
    }
    return -1;
}

// The target is prepared first: once the owner is MIGRATING it sends clients there with ASK for
// keys it lacks. owners_ still names the old owner, which migrateKey relies on.
void RedisClusterServers::beginSlotMigration(int slot, int toIndex)
{
    const int from = ownerOfSlot(slot);
    const std::string slotText = std::to_string(slot);
    cli(toIndex, {"CLUSTER", "SETSLOT", slotText, "IMPORTING", nodeId(from)});
    cli(from, {"CLUSTER", "SETSLOT", slotText, "MIGRATING", nodeId(toIndex)});
}

void RedisClusterServers::migrateKey(int slot, int toIndex, const std::string& key)
{
    std::vector<std::string> migrate = {"MIGRATE", host(), std::to_string(port(toIndex)), "", "0", "10000"};
    if (!options_.server.requirePass.empty())
        migrate.insert(migrate.end(), {"AUTH", options_.server.requirePass});
    // KEYS comes last because MIGRATE takes what follows it as key names, so AUTH has to stand
    // before it.
    migrate.insert(migrate.end(), {"KEYS", key});
    cli(ownerOfSlot(slot), migrate);
}

void RedisClusterServers::migrateSlot(int slot, int toIndex)
{
    const int from = ownerOfSlot(slot);
    if (from == toIndex)
        return;
    const std::string slotText = std::to_string(slot);
    beginSlotMigration(slot, toIndex);
    // Moved keys leave the source, so asking again yields the rest: 2500 keys go as 1000, 1000 and
    // 500, and a fourth, empty reply ends the loop.
    for (;;) {
        std::istringstream keys(cli(from, {"CLUSTER", "GETKEYSINSLOT", slotText, "1000"}));
        std::vector<std::string> names;
        // Names arrive one to a line and are trimmed, so keys in a migrated slot must not contain
        // a newline or end in a space.
        for (std::string line; std::getline(keys, line);) {
            line = trimmed(line);
            if (!line.empty())
                names.push_back(line);
        }
        if (names.empty())
            break;
        std::vector<std::string> migrate = {"MIGRATE", host(), std::to_string(port(toIndex)), "", "0", "10000"};
        if (!options_.server.requirePass.empty())
            migrate.insert(migrate.end(), {"AUTH", options_.server.requirePass});
        migrate.push_back("KEYS");
        migrate.insert(migrate.end(), names.begin(), names.end());
        cli(from, migrate);
    }
    for (int i = 0; i < size(); ++i)
        cli(i, {"CLUSTER", "SETSLOT", slotText, "NODE", nodeId(toIndex)});
    // Recorded last: if a command above throws, the slot still counts as the old owner's.
    owners_[std::size_t(slot)] = toIndex;
}

}  // namespace vantor::test
