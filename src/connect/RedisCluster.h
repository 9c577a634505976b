#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "connect/AuditableRedis.h"
#include "connect/ClusterConfig.h"
#include "connect/ClusterTopology.h"
#include "connect/ConnectionStatus.h"
#include "protocol/RedisCommand.h"

namespace vantor {
class RedisConnection;
}

namespace dravo {

class AlertPresenter;
class Keychain;
class SSHTunnelConnector;

// Hears the cluster client's status; called on the main thread.
class RedisClusterDelegate {
  public:
    virtual ~RedisClusterDelegate() = default;
    virtual void clusterStatusChanged(const ConnectionStatus& status) = 0;
};

// The client of a Redis Cluster. It learns the topology from the seed node
// (CLUSTER SLOTS), then opens one connection per master the first time a
// command needs that master and shares it among all callers.
//
// As an AuditableRedis it routes each command itself: by the hash slot of
// its key, else to any master; SCAN becomes one walk across all masters with
// combined cursors (node cursor × 1000 + master index). Commands take the
// same audited road as on a single server (confirmation in alert mode,
// command history) once the connector has registered an AuditRedis for the
// client.
//
// A node counts as reached only when the server at its address is the node
// the slot map names there (its node ID, from CLUSTER MYID, else CLUSTER
// NODES or CLUSTER SLOTS for a user who may not run it, against the map's):
// anything else that answers at the address of a node that went is treated
// as that node being unreachable. Through a tunnel the address differs; the
// ID is still the node's.
//
// Status: `connected` after discovery; `clusterNodeUnreachable` naming a
// master that cannot be reached while the rest of the cluster answers (the
// map is read again); `disconnected` once no node gives the map; `connected`
// again when the masters missed answer or the map no longer names them.
//
// The cluster may change under the client (a failover, a resharding):
// - a master that cannot be reached, a MOVED or a CLUSTERDOWN reply reads
//   the slot map again from any node that answers (at most once per
//   `topologyRefreshInterval`; requests meanwhile share the next read), and
//   the command goes out once more: to the MOVED address at once (along the
//   new map when the server there is not the node the old map names), else
//   along the new map. A command lost with a connection that closed under it goes
//   out again only when it only reads (a write may have been done).
// - an ASK reply sends ASKING and the command to the node it names, once,
//   and leaves the map as it is.
// - a combined scan that cannot finish a master fails with an error that
//   names it; its cursor is never carried over to another node.
//
// Threads: the topology and the master table live on the client's event
// loop, to which every node connection is bound and on which every future
// of the client completes; `status` is written on the main thread. A master
// connection that fails or closes is forgotten, so the next command for
// that master connects again.
//
// Through SSH every node, the seed included, gets a tunnel of its own (one
// ssh process per master address) and its connection goes to the tunnel's
// local end; TLS still checks the node's own host name. A node's tunnel ends
// with its connection, and every tunnel with the client.
class RedisCluster : public AuditableRedis, public std::enable_shared_from_this<RedisCluster> {
  public:
    using ConnectionPtr = std::shared_ptr<vantor::RedisConnection>;

    // A client whose config asks for SSH needs the alerts and keychain its
    // tunnels use; without them every node fails to connect.
    static std::shared_ptr<RedisCluster> make(ClusterConfig config);
    static std::shared_ptr<RedisCluster> make(ClusterConfig config, AlertPresenter& alerts, Keychain& keychain);
    ~RedisCluster() override;

    const ClusterConfig& config() const { return config_; }

    // Main thread.
    const ConnectionStatus& status() const { return status_; }
    void setDelegate(std::weak_ptr<RedisClusterDelegate> delegate) { delegate_ = std::move(delegate); }

    // Shortest time between two reads of the slot map after discovery.
    static constexpr std::chrono::milliseconds topologyRefreshInterval{1000};

    // Discovery from the seed node; reports connected, authenticationFailed
    // (the seed refused the password, or wants one), error or sshError.
    // Called once per client, on the main thread.
    void connect();

    // Main thread. Ends the client while others may still hold it (a
    // reconnect replaced it): its connections close, its tunnels end, it
    // reports nothing more, and every later command fails as on a closed
    // connection.
    void close();

    // Any thread; the futures complete on eventLoop().
    // The shared connection to one master.
    vantor::Future<ConnectionPtr> connection(const QString& host, qint64 port);
    // Some master's connection: a random one among those already opened,
    // else the first node of the topology.
    vantor::Future<ConnectionPtr> anyMaster();
    // Each master once, in topology order (empty before discovery).
    vantor::Future<std::vector<ClusterNodeConfig>> masterNodes();
    // The master that serves a key's slot, if the topology names one.
    vantor::Future<std::optional<ClusterNodeConfig>> nodeForKey(QByteArray key);
    // One request along the cluster's routes, without confirmation or history.
    vantor::Future<vantor::RESPValue> routedSend(vantor::RedisCommand<vantor::RESPValue> request);

    bool isConnected() const override { return connected_.load(); }
    bool isCluster() const override { return true; }
    vantor::EventLoop& eventLoop() const override { return loop_; }

    // For tests: the connections the client holds open now.
    std::size_t openConnectionCount() const;
    // For tests, main thread: the ssh processes of the tunnels the client holds now.
    std::vector<qint64> tunnelProcessIds() const;

  protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skipConfirmation) override;
    vantor::Future<vantor::RESPValue> sendAction(const ActionDescription& action, const QString& command,
                                                 RedisArgs args, std::optional<std::vector<PendingCommand>> pending,
                                                 bool skipConfirmation) override;

  public:
    vantor::Future<ConnectionPtr> connectionForKey(const QByteArray& key) override;
    // After a MOVED for `key`: the slot map read again, then the connection
    // of the master it names for the key.
    vantor::Future<ConnectionPtr> connectionForKeyAfterMove(const QByteArray& key);

  private:
    struct NodeConnection {
        ClusterNodeConfig node;
        ConnectionPtr connection;
    };
    // One entry of the master table: the attempt (pending or done) and, once
    // it succeeded, its connection.
    struct MasterEntry {
        quint64 id = 0;
        vantor::Future<NodeConnection> attempt;
        ConnectionPtr connection;
        // The node ID the server there gave.
        std::string nodeId;
    };

    // One node's SSH tunnel; main thread only.
    struct NodeTunnel {
        std::shared_ptr<SSHTunnelConnector> connector;
        // The connection through it, once there is one.
        std::weak_ptr<vantor::RedisConnection> connection;
        bool settled = false;
    };

    RedisCluster(ClusterConfig config, AlertPresenter* alerts, Keychain* keychain);

    // Everything below runs on the loop.
    vantor::Future<NodeConnection> masterConnection(const ClusterNodeConfig& node);
    vantor::Future<NodeConnection> anyMasterConnection();
    void forgetMaster(const QString& address, quint64 id);
    vantor::Future<ConnectionPtr> connectNode(const QString& host, qint64 port);
    // Through a tunnel, host is the tunnel's end and tlsHost the node's name.
    vantor::Future<ConnectionPtr> openConnection(const QString& host, qint64 port,
                                                 std::optional<QString> tlsHost = std::nullopt);
    vantor::Future<ConnectionPtr> connectThroughTunnel(const QString& host, qint64 port);
    // Main thread: ends the tunnels whose connection failed or closed.
    void pruneTunnels();
    // Main thread: the failure of a tunnel whose forward ssh could not open.
    std::optional<SSHError> failedForward() const;
    // Any thread: the outcome of discovery.
    void reportDiscovery(std::optional<vantor::Error> failure);
    void endTunnels();
    vantor::Future<ConnectionPtr> authenticate(ConnectionPtr connection);
    // The node ID of the server on a new connection to `node`, which must be
    // the one the map gives for that address (when it gives one). Asked with
    // CLUSTER MYID; a user who may not run it (or a server that does not know
    // it) is asked CLUSTER NODES (the line flagged "myself"), then CLUSTER
    // SLOTS (the ID it names at the node's own address). A different ID, any
    // other error (cluster support disabled), all three refused or a reply
    // without an ID closes the connection and fails, as an unreachable node
    // would; a time-out or a closed connection fails with its own error.
    vantor::Future<std::string> checkIdentity(const ConnectionPtr& connection, const ClusterNodeConfig& node);
    // One question of checkIdentity (`step` 0 is CLUSTER MYID).
    void askIdentity(const ConnectionPtr& connection, const ClusterNodeConfig& node, int step,
                     const vantor::Promise<std::string>& checked);
    vantor::Future<ClusterTopology> loadSlots(const ConnectionPtr& connection, const QString& host);
    // The slot map read again (rate-limited; callers meanwhile share one
    // read). Completes with the map in force afterwards: the old one when no
    // node answered.
    vantor::Future<ClusterTopology> refreshTopology();
    // CLUSTER SLOTS from the first of `candidates` (from `next` on) that answers.
    vantor::Future<ClusterTopology> readSlots(std::shared_ptr<std::vector<ClusterNodeConfig>> candidates,
                                              std::size_t next, std::optional<vantor::Error> lastFailure);
    void adoptTopology(ClusterTopology topology);
    vantor::Future<vantor::RESPValue> route(const vantor::RedisCommand<vantor::RESPValue>& request);
    // One command along the map; `retried` once it went out again after a
    // failure (it then goes out no more).
    vantor::Future<vantor::RESPValue> routeByKey(const vantor::RedisCommand<vantor::RESPValue>& request,
                                                 bool retried);
    // After a command failed on `node`: ASK, MOVED, CLUSTERDOWN or a lost
    // connection lead to one more try; anything else is the answer.
    vantor::Future<vantor::RESPValue> recover(const vantor::RedisCommand<vantor::RESPValue>& request,
                                              const NodeConnection& node, const vantor::Error& failure, bool retried);
    // The connection of the master the map names for `key` (any master when
    // none).
    vantor::Future<ConnectionPtr> keyConnection(const QByteArray& key);
    vantor::Future<vantor::RESPValue> scanStep(const vantor::RedisCommand<vantor::RESPValue>& request,
                                               CombinedCursor cursor, int nodeCount, bool retried);
    // Runs `work` on the loop and hands its future's outcome back.
    template <class T, class F>
    vantor::Future<T> onLoop(F work);

    void closeConnections();
    // Any thread: the status changes on the main thread and is reported.
    void report(ConnectionStatus status);
    // Loop: a master of the map could not be reached (or the server at its
    // address is not that node), or was reached again; the status follows.
    void nodeUnreachable(const ClusterNodeConfig& node);
    void nodeReached(const QString& address);
    // Loop: reports `connected`, `clusterNodeUnreachable` (naming a master
    // out of reach while the map could be read) or `disconnected` (the last
    // read of the map found no node), when that changed.
    void updateHealth();

    ClusterConfig config_;
    AlertPresenter* alerts_ = nullptr;
    Keychain* keychain_ = nullptr;
    vantor::EventLoop& loop_;
    ConnectionStatus status_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> closed_{false};
    std::weak_ptr<RedisClusterDelegate> delegate_;

    // Loop only.
    ClusterTopology topology_;
    std::map<QString, MasterEntry> masters_;
    quint64 nextAttemptId_ = 0;
    // The read of the slot map under way, and when the last one began.
    std::optional<vantor::Future<ClusterTopology>> refreshing_;
    std::optional<std::chrono::steady_clock::time_point> lastRefresh_;
    // Masters of the map out of reach, by address, with the ID the map gave
    // them then: forgotten once reached or once the map no longer names them.
    struct UnreachableNode {
        ClusterNodeConfig node;
        std::optional<std::string> id;
    };
    std::map<QString, UnreachableNode> unreachable_;
    // Discovery succeeded; the last read of the map found no node; what the
    // client reported last of its health.
    bool discovered_ = false;
    bool mapUnread_ = false;
    ConnectionStatus reportedHealth_ = ConnectionStatus::Kind::connected;
    // The master each combined-scan position was last read from: a node
    // cursor is worth something only on the node that gave it.
    std::map<int, ClusterNodeConfig> scannedNodes_;

    mutable std::mutex connectionsLock_;
    std::vector<ConnectionPtr> redisConnections_;

    // Main thread only.
    std::vector<NodeTunnel> tunnels_;
};

// A write that a cluster node sent elsewhere (MOVED, ASK, TRYAGAIN), told in
// words: the key moved, or is moving, to another node, and nothing was
// written. None for any other error.
std::optional<vantor::Error> redirectedWriteError(const vantor::Error& error);

}  // namespace dravo
