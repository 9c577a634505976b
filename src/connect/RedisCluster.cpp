// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include "connect/RedisCluster.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <algorithm>

#include "connect/AuditRedis.h"
#include "connect/ConnectionOptions.h"
#include "connect/SSHTunnel.h"
#include "connect/SSHTunnelConnector.h"
#include "model/DravoError.h"
#include "model/KeySlot.h"
#include "model/RedisCommandManager.h"
#include "platform/MainThread.h"
#include "platform/ThreadPool.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisError.h"
#include "runtime/EventLoopGroup.h"
#include "runtime/RuntimeError.h"

namespace dravo {

namespace {

using vantor::Future;
using vantor::RedisCommand;
using vantor::RESPValue;
using vantor::Result;

// Free functions have no class context of their own, so the translation context is spelled out
// here; without a translation Qt hands back the source text.
QString tr(const char* text) { return QCoreApplication::translate("RedisCluster", text); }

// The size is compared first, so std::equal never reads past the four letters of "scan". Only the
// keyword's ASCII capitals are folded: "SCAN" and "Scan" match, while "SSCAN" and "HSCAN" fail on
// their length and are routed by their key like other commands.
bool isScan(const std::string& keyword) {
    return keyword.size() == 4 && std::equal(keyword.begin(), keyword.end(), "scan", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
           });
}

RESPValue bulkNumber(std::int64_t number) { return RESPValue::bulkText(std::to_string(number)); }

// A connection that closed or broke under a request: the request may or may
// not have reached the server.
bool isConnectionLoss(const vantor::Error& error) {
    // A master that stopped answering is closed by its deadline: as lost.
    if (const auto* client = error.as<vantor::RedisClientError>())
        return client->baseError() == vantor::RedisClientError::BaseError::connectionClosed ||
               client->baseError() == vantor::RedisClientError::BaseError::closedBeforeReply ||
               client->baseError() == vantor::RedisClientError::BaseError::timedOut;
    // Only failures of the channel itself count as a loss. For any other kind recover hands the
    // error to the caller without reading the slot map again.
    if (const auto* runtime = error.as<vantor::RuntimeError>()) {
        using Kind = vantor::RuntimeError::Kind;
        return runtime->kind == Kind::ioOnClosedChannel || runtime->kind == Kind::alreadyClosed ||
               runtime->kind == Kind::readFailed || runtime->kind == Kind::writeFailed;
    }
    return false;
}

// Whether sending a request twice is harmless: the catalogue knows it only reads.
bool onlyReads(const std::string& keyword) {
    // Compared with exactly 1, so any other result counts as "may write" and the command is not
    // sent a second time.
    return RedisCommandManager::shared().isReadOnlyCommand(QString::fromStdString(keyword)) == 1;
}

// For messages only; masters_ and unreachable_ are keyed by node.address(). A host with a colon is
// an IPv6 address and needs brackets to set the port apart: host "::1" with port 7000 reads
// "[::1]:7000".
QString addressText(const ClusterNodeConfig& node) {
    return node.host.contains(u':') ? QStringLiteral("[%1]:%2").arg(node.host).arg(node.port) : node.address();
}

// The server's own words of an error reply, without the client's prefix.
QString serverReason(const vantor::RedisError& error) {
    // substr clamps to the text's length, so a message shorter than the prefix compares unequal
    // and is kept whole.
    std::string_view text = error.message();
    if (text.substr(0, vantor::RedisError::kPrefix.size()) == vantor::RedisError::kPrefix)
        text.remove_prefix(vantor::RedisError::kPrefix.size());
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A server that refused the password (or wants one it was not given), in
// the words of every Redis version: WRONGPASS since ACLs, "invalid
// password" and "invalid username-password pair" before, NOAUTH without one.
bool isAuthenticationRefusal(const vantor::Error& error) {
    // An error that did not come from a server, such as a time-out, is no refusal. The two
    // upper-case codes must open the reason and match in case; the older phrases may stand
    // anywhere in it and in any case.
    const auto* server = error.as<vantor::RedisError>();
    if (!server) return false;
    const QString reason = serverReason(*server);
    return reason.startsWith(QLatin1String("WRONGPASS")) || reason.startsWith(QLatin1String("NOAUTH")) ||
           reason.contains(QLatin1String("invalid password"), Qt::CaseInsensitive) ||
           reason.contains(QLatin1String("invalid username-password pair"), Qt::CaseInsensitive);
}

vantor::Error scanFailure(const ClusterNodeConfig& node, const vantor::Error& error) {
    return DravoError::generalError(tr("The cluster node %1 could not be scanned: %2")
                                        .arg(addressText(node), QString::fromStdString(error.message())));
}

}  // namespace

// The object must be owned by a shared_ptr from the start, because its methods call
// shared_from_this and weak_from_this. Without an alert presenter and a keychain, a configuration
// that asks for SSH fails in connectThroughTunnel.
std::shared_ptr<RedisCluster> RedisCluster::make(ClusterConfig config) {
    return std::shared_ptr<RedisCluster>(new RedisCluster(std::move(config), nullptr, nullptr));
}

std::shared_ptr<RedisCluster> RedisCluster::make(ClusterConfig config, AlertPresenter& alerts, Keychain& keychain) {
    return std::shared_ptr<RedisCluster>(new RedisCluster(std::move(config), &alerts, &keychain));
}

// One loop is taken from the shared group and kept for the client's whole life. The topology, the
// master entries and the health state are used on that loop without a lock, so work on them has to
// go through onLoop or run in a continuation there.
RedisCluster::RedisCluster(ClusterConfig config, AlertPresenter* alerts, Keychain* keychain)
    : config_(std::move(config)), alerts_(alerts), keychain_(keychain), loop_(vantor::EventLoopGroup::shared().next()) {}

RedisCluster::~RedisCluster() {
    closeConnections();
    if (tunnels_.empty()) return;
    // The last reference may go on the client's loop; ssh and its tunnel
    // object belong to the main thread.
    if (isMainThread()) {
        endTunnels();
        return;
    }
    // The list is moved into the task, since this object is gone by the time the task runs; the
    // connectors stay alive until the main thread has disconnected them.
    postToMainThread([tunnels = std::move(tunnels_)] {
        for (const auto& each : tunnels)
            if (each.connector->tunnel()) each.connector->tunnel()->disconnect();
    });
}

template <class T, class F>
Future<T> RedisCluster::onLoop(F work) {
    // On the loop the work runs at once, inside the caller's stack; from another thread it is
    // queued and its outcome is passed on through a promise of the same loop. Callers capture a
    // strong reference in the work, which keeps the client alive until the work has run.
    if (loop_.inExecutor()) return work();
    vantor::Promise<T> promise(loop_);
    loop_.execute([promise, work = std::move(work)]() mutable { work().cascade(promise); });
    return promise.futureResult();
}

// ---- status ----

void RedisCluster::report(ConnectionStatus status) {
    // Called on the loop, while the status, the connected flag and the delegate are updated
    // together on the main thread. closed_ is tested when the task runs and not when it is posted,
    // so a status still queued at close() is dropped.
    std::weak_ptr<RedisCluster> weak = weak_from_this();
    postToMainThread([weak, status = std::move(status)] {
        auto self = weak.lock();
        if (!self || self->closed_.load()) return;
        self->status_ = status;
        // With a node out of reach the client is not whole: views that find
        // it so offer to start over, as after a lost connection.
        self->connected_.store(status.kind() == ConnectionStatus::Kind::connected);
        if (auto delegate = self->delegate_.lock()) delegate->clusterStatusChanged(status);
    });
}

// Only a master of the current map can be missed; an address known just from a redirection or from
// a caller is ignored. The node ID of this moment is stored too, so that adoptTopology can later
// tell whether the address still names the same node.
void RedisCluster::nodeUnreachable(const ClusterNodeConfig& node) {
    const auto& masters = topology_.masters();
    if (std::find(masters.begin(), masters.end(), node) == masters.end()) return;
    unreachable_.insert_or_assign(node.address(), UnreachableNode{node, topology_.nodeId(node)});
    updateHealth();
}

// One master that answered and was identified proves that the cluster can be reached, so the
// "disconnected" state of a failed map read falls as well, without waiting for the next read.
void RedisCluster::nodeReached(const QString& address) {
    unreachable_.erase(address);
    mapUnread_ = false;
    updateHealth();
}

// Works out one status from the two pieces of health state: an unread map outweighs missing nodes,
// and among the missing nodes one is named. Nothing is said before discovery succeeded, because
// reportDiscovery gives the first status.
void RedisCluster::updateHealth() {
    if (!discovered_ || closed_.load()) return;
    ConnectionStatus health = ConnectionStatus::Kind::connected;
    if (mapUnread_)
        health = ConnectionStatus::Kind::disconnected;
    else if (!unreachable_.empty())
        health = ConnectionStatus::clusterNodeUnreachable(addressText(unreachable_.begin()->second.node));
    // Only a change is reported, and the node's name is part of it. With A and B missing and A
    // named, A's return gives a new report that names B; B's return alone changes nothing.
    if (health.kind() == reportedHealth_.kind() && health.unreachableNode() == reportedHealth_.unreachableNode())
        return;
    reportedHealth_ = health;
    report(std::move(health));
}

// ---- discovery ----

void RedisCluster::connect() {
    // The strong reference keeps the client alive until discovery has ended, even when the caller
    // drops its own. The configured host serves as the seed, and its slot map gives the first
    // topology.
    auto self = shared_from_this();
    onLoop<ClusterTopology>([self] {
        return self->connectNode(self->config_.host, self->config_.port).flatMap([self](const ConnectionPtr& seed) {
            return self->loadSlots(seed, self->config_.host);
        });
    }).whenComplete([self](const Result<ClusterTopology>& discovered) {
        // The seed's connection (and tunnel) served discovery only; masters
        // connect on demand.
        self->closeConnections();
        // After a failure the topology stays as it was and discovered_ is not set, so updateHealth
        // stays silent and the failure is told by reportDiscovery alone.
        if (discovered.ok()) {
            self->topology_ = discovered.value();
            self->discovered_ = true;
        }
        // Discovery counts as a map read, whatever its outcome: a refresh asked for right
        // afterwards waits until topologyRefreshInterval has passed.
        self->lastRefresh_ = std::chrono::steady_clock::now();
        std::optional<vantor::Error> failure;
        if (!discovered.ok()) failure = discovered.error();
        if (!self->config_.ssh) {
            self->reportDiscovery(std::move(failure));
            return;
        }
        // The tunnel list belongs to the main thread, so the report takes this detour when SSH is
        // in use. The failed forward's log has to be read before endTunnels empties the list, and
        // an error that is already an SSHError keeps its own log.
        std::weak_ptr<RedisCluster> weak = self;
        postToMainThread([weak, failure]() mutable {
            auto alive = weak.lock();
            if (!alive) return;
            // A forward to a closed port shows as a connection that closes
            // at once; ssh's log tells why.
            if (failure && !failure->as<SSHError>())
                if (auto forwarding = alive->failedForward()) failure = vantor::Error(*forwarding);
            alive->endTunnels();
            alive->reportDiscovery(std::move(failure));
        });
    });
}

// The flag is set before anything is closed, so that attempts under way see it when they come
// back. The connection list and the tunnels are emptied here at once; the master entries are left
// to the loop, which owns them.
void RedisCluster::close() {
    closed_.store(true);
    delegate_.reset();
    connected_.store(false);
    closeConnections();
    endTunnels();
    // Masters whose attempt is still under way close as they come (see masterConnection).
    std::weak_ptr<RedisCluster> weak = weak_from_this();
    // A connection may have passed the closed_ test in openConnection just before the flag was set
    // and been listed after the first sweep. Running closeConnections once more on the loop, after
    // such a step, catches it.
    loop_.execute([weak] {
        if (auto self = weak.lock()) {
            self->masters_.clear();
            self->closeConnections();
        }
    });
}

// Goes from the most specific cause to the least: an SSH failure, then a refused login, then
// anything else as a plain error. A NOAUTH answer to CLUSTER SLOTS, for instance, comes from a
// server that wants a password and ends as authenticationFailed.
void RedisCluster::reportDiscovery(std::optional<vantor::Error> failure) {
    if (!failure)
        report(ConnectionStatus::Kind::connected);
    else if (const auto* ssh = failure->as<SSHError>())
        report(ConnectionStatus::sshError(*ssh));
    else if (isAuthenticationRefusal(*failure))
        report(ConnectionStatus::authenticationFailed(*failure));
    else
        report(ConnectionStatus::error(*failure));
}

// Main thread only, as it walks tunnels_. The output is polled before the state and the log are
// read, so that both include what ssh wrote last. The first failed forward found is the answer;
// connectors that have no tunnel yet are passed over.
std::optional<SSHError> RedisCluster::failedForward() const {
    for (const auto& each : tunnels_) {
        SSHTunnel* tunnel = each.connector->tunnel();
        if (!tunnel) continue;
        tunnel->pollOutput();
        if (tunnel->state() == SSHTunnel::State::forwardingFailed)
            return SSHError{SSHError::Kind::forwardingFailed, tunnel->sshLogs()};
    }
    return std::nullopt;
}

// The host that was asked goes to the parser along with the reply. A reply that cannot be parsed
// turns into a failed future through flatMapResult, so callers handle it like a failed request.
Future<ClusterTopology> RedisCluster::loadSlots(const ConnectionPtr& connection, const QString& host) {
    return connection->send(RedisCommand<RESPValue>("CLUSTER", {RESPValue::bulkText("SLOTS")}))
        .flatMapResult([host](const RESPValue& reply) { return ClusterTopology::fromClusterSlots(reply, host); });
}

// ---- node connections ----

Future<RedisCluster::ConnectionPtr> RedisCluster::connectNode(const QString& host, qint64 port) {
    // Every connection to a node starts here, whether for discovery, for a master or for a single
    // map read. With SSH configured each one gets a tunnel of its own, since a forward leads to
    // one host and port.
    if (config_.ssh) return connectThroughTunnel(host, port);
    return openConnection(host, port);
}

Future<RedisCluster::ConnectionPtr> RedisCluster::connectThroughTunnel(const QString& host, qint64 port) {
    if (!alerts_ || !keychain_)
        return vantor::makeFailedFuture<ConnectionPtr>(
            loop_, DravoError::generalError(tr("SSH tunnels are not available.")));

    // The tunnel lives on the main thread; its outcome comes back to the loop.
    vantor::Promise<quint16> tunnelled(loop_);
    // A slot both main-thread tasks share: the first writes the connector's address into it, the
    // second finds the list entry by it. The pointer is compared and never dereferenced. It stays
    // null when the client was gone or closed, and then no entry matches.
    auto tunnel = std::make_shared<SSHTunnelConnector*>(nullptr);
    std::weak_ptr<RedisCluster> weak = weak_from_this();
    postToMainThread([weak, tunnelled, tunnel, host, port] {
        auto self = weak.lock();
        // The promise has to be failed on this path too, or the attempt waiting for the port would
        // never end.
        if (!self || self->closed_.load()) {
            tunnelled.fail(vantor::RedisClientError::connectionClosed());
            return;
        }
        self->pruneTunnels();
        const ClusterSSHConfig& ssh = *self->config_.ssh;
        auto connector = SSHTunnelConnector::make(ssh.sshHost, ssh.sshPort, ssh.sshUsername, host, port,
                                                  ssh.sshPrivateKey, ssh.sshPasswordKeychainId, *self->alerts_,
                                                  *self->keychain_, ssh.connectionId);
        *tunnel = connector.get();
        // The entry starts unsettled. Its connection is still empty, and without that mark the
        // next pruneTunnels would take it for a dead tunnel and end it while it is being set up.
        self->tunnels_.push_back(NodeTunnel{connector, {}, false});
        connector->connect([tunnelled](SSHTunnelConnectorResult result) {
            if (const auto* error = std::get_if<SSHError>(&result))
                tunnelled.fail(*error);
            else
                tunnelled.succeed(std::get<quint16>(result));
        });
    });

    vantor::Promise<ConnectionPtr> connected(loop_);
    auto self = shared_from_this();
    tunnelled.futureResult()
        .flatMap([self, host](quint16 localPort) {
            // The forward listens on IPv4 loopback only.
            return self->openConnection(QStringLiteral("127.0.0.1"), localPort, host);
        })
        .whenComplete([weak, tunnel, connected](const Result<ConnectionPtr>& opened) {
            // The outcome passes through the main thread once more, because the list entry is
            // found and changed there. The entry may be missing by now, after close() or with the
            // client gone; the outcome is handed on all the same.
            postToMainThread([weak, tunnel, connected, opened] {
                auto self = weak.lock();
                std::vector<NodeTunnel>* tunnels = self ? &self->tunnels_ : nullptr;
                auto entry = tunnels ? std::find_if(tunnels->begin(), tunnels->end(),
                                                    [&](const NodeTunnel& each) {
                                                        return each.connector.get() == *tunnel;
                                                    })
                                     : std::vector<NodeTunnel>::iterator();
                // The iterator is looked at only when the list exists; without a client it is just
                // a default-constructed placeholder.
                const bool known = tunnels && entry != tunnels->end();
                if (opened.ok()) {
                    if (known) {
                        // Only a weak reference is kept, so the tunnel does not hold its
                        // connection open. From here on pruneTunnels may end the tunnel as soon as
                        // that connection is closed or gone.
                        entry->connection = opened.value();
                        entry->settled = true;
                    }
                    connected.succeed(opened.value());
                    return;
                }
                vantor::Error error = opened.error();
                if (known) {
                    // A forward to a closed port shows as a connection that
                    // ends at once; ssh's log tells why.
                    if (SSHTunnel* running = entry->connector->tunnel(); running && !error.as<SSHError>()) {
                        running->pollOutput();
                        if (running->state() == SSHTunnel::State::forwardingFailed)
                            error = vantor::Error(SSHError{SSHError::Kind::forwardingFailed, running->sshLogs()});
                    }
                    // Disconnected only after the log was read above, and taken off the list so
                    // that a later attempt starts with a fresh tunnel.
                    if (SSHTunnel* running = entry->connector->tunnel()) running->disconnect();
                    tunnels->erase(entry);
                }
                connected.fail(error);
            });
        });
    return connected.futureResult();
}

// Main thread only. Ends the tunnels whose connection has come and gone; unsettled entries are
// left alone whatever their connection looks like. erase returns the next entry, so the iterator
// is advanced only where nothing was removed.
void RedisCluster::pruneTunnels() {
    for (auto it = tunnels_.begin(); it != tunnels_.end();) {
        auto connection = it->connection.lock();
        if (it->settled && (!connection || !connection->isConnected())) {
            if (it->connector->tunnel()) it->connector->tunnel()->disconnect();
            it = tunnels_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<qint64> RedisCluster::tunnelProcessIds() const {
    std::vector<qint64> ids;
    for (const auto& each : tunnels_)
        if (each.connector->tunnel()) ids.push_back(each.connector->tunnel()->processId());
    return ids;
}

// The list is emptied before the first disconnect, so anything that runs while a tunnel ends finds
// no half-ended entries in it.
void RedisCluster::endTunnels() {
    auto tunnels = std::move(tunnels_);
    tunnels_.clear();
    for (const auto& each : tunnels)
        if (each.connector->tunnel()) each.connector->tunnel()->disconnect();
}

// Resolves, configures, connects, lists and authenticates, in that order. The future succeeds with
// a connection that is ready for commands, but whose node has not been identified yet; that is
// checkIdentity's part.
Future<RedisCluster::ConnectionPtr> RedisCluster::openConnection(const QString& host, qint64 port,
                                                                 std::optional<QString> tlsHost) {
    // The range is tested while the port is still 64 bits wide, because the cast to int below
    // could otherwise turn a huge number into a plausible port. 65535 passes, 65536 is refused.
    if (port < 0 || port > 65535)
        return vantor::makeFailedFuture<ConnectionPtr>(loop_,
                                                      DravoError::generalError(tr("Invalid port %1.").arg(port)));
    vantor::Promise<vantor::SocketAddress> resolved(loop_);
    // Looking up a name can block, which would hold up every connection on the loop, so it runs in
    // the thread pool and the promise brings the address back.
    startInThreadPool([resolved, host = host.toStdString(), port] {
        resolved.complete(vantor::SocketAddress::resolving(host, int(port)));
    });

    auto self = shared_from_this();
    return resolved.futureResult()
        .flatMap([self, tlsHost](const vantor::SocketAddress& resolved) -> Future<ConnectionPtr> {
            // Through a tunnel TLS checks the node's name, not the tunnel's end.
            const vantor::SocketAddress address =
                tlsHost ? resolved.withHostText(tlsHost->toStdString()) : resolved;
            std::optional<std::string> certificate;
            if (self->config_.sslClientCertificate) certificate = self->config_.sslClientCertificate->toStdString();
            std::optional<std::string> privateKey;
            if (self->config_.sslPrivateKey) privateKey = pemText(*self->config_.sslPrivateKey);
            std::optional<vantor::RedisConnection::Configuration> configuration;
            // The constructor can throw, for instance on unusable TLS material. The exception is
            // turned into a failed future here, so callers see one kind of failure.
            try {
                configuration.emplace(address, std::nullopt, std::nullopt, std::nullopt,
                                      tlsMode(self->config_.sslMode), std::move(certificate), std::move(privateKey));
            } catch (...) {
                return vantor::makeFailedFuture<ConnectionPtr>(
                    self->loop_, DravoError::generalError(tr("Failed to create configuration")));
            }
            // Has to come before make, which takes the finished configuration.
            applyRequestTimeoutSetting(*configuration);
            return vantor::RedisConnection::make(*configuration, self->loop_);
        })
        .flatMap([self](const ConnectionPtr& connection) -> Future<ConnectionPtr> {
            // close() may have run while the connection was being made. Nothing would close a
            // connection listed after the last sweep, so it is closed here instead of being
            // listed.
            if (self->closed_.load()) {
                connection->close();
                return vantor::makeFailedFuture<ConnectionPtr>(self->loop_,
                                                              vantor::RedisClientError::connectionClosed());
            }
            {
                // The loop adds to this list while close(), the destructor and openConnectionCount
                // may use it from other threads, hence the lock. It is released before
                // authentication starts.
                std::lock_guard lock(self->connectionsLock_);
                auto& list = self->redisConnections_;
                // Connections of forgotten masters are closed; only the open ones are kept.
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [](const ConnectionPtr& each) { return !each->isConnected(); }),
                           list.end());
                list.push_back(connection);
            }
            return self->authenticate(connection);
        });
}

// Sends one argument or two: a password alone gives "auth password", a password with the user
// "app" gives "auth app password". An empty user name counts as none, and without a password
// nothing is sent at all, even when a user name is set.
Future<RedisCluster::ConnectionPtr> RedisCluster::authenticate(ConnectionPtr connection) {
    if (!config_.password) return vantor::makeSucceededFuture(loop_, std::move(connection));
    std::vector<RESPValue> args;
    if (config_.username && !config_.username->isEmpty())
        args.push_back(RESPValue::bulkText(config_.username->toStdString()));
    args.push_back(RESPValue::bulkText(config_.password->toStdString()));

    vantor::Promise<ConnectionPtr> authenticated(loop_);
    connection->send(RedisCommand<RESPValue>("auth", std::move(args)))
        .whenComplete([authenticated, connection](const Result<RESPValue>& reply) {
            // A server without a password refuses AUTH; it still serves us.
            if (reply.ok() || reply.error().message().find("without any password") != std::string::npos) {
                authenticated.succeed(connection);
                return;
            }
            // The refused connection is closed before the failure is told; it was listed already,
            // and the next openConnection drops it from the list.
            connection->close();
            authenticated.fail(reply.error());
        });
    return authenticated.futureResult();
}

// Gives all callers for one address the same connection. The first caller stores the future of its
// attempt in masters_ before connecting; whoever comes meanwhile gets that future rather than a
// second connection. An entry without a connection is an attempt still under way. Loop only.
Future<RedisCluster::NodeConnection> RedisCluster::masterConnection(const ClusterNodeConfig& node) {
    if (closed_.load())
        return vantor::makeFailedFuture<NodeConnection>(loop_, vantor::RedisClientError::connectionClosed());
    const QString address = node.address();
    if (auto found = masters_.find(address); found != masters_.end()) {
        // A connection that closed (before its handler ran) is forgotten here too.
        if (!found->second.connection || found->second.connection->isConnected()) return found->second.attempt;
        masters_.erase(found);
    }

    // Each attempt has its own number, and forgetMaster compares it. If attempt 1 ends late, after
    // attempt 2 has taken over the same address, 1 does not match 2 and the newer entry stays.
    const quint64 id = ++nextAttemptId_;
    vantor::Promise<NodeConnection> attempt(loop_);
    masters_.insert_or_assign(address, MasterEntry{id, attempt.futureResult(), nullptr, {}});

    std::weak_ptr<RedisCluster> weak = weak_from_this();
    connectNode(node.host, node.port).whenComplete([weak, node, address, id, attempt](const Result<ConnectionPtr>& opened) {
        auto self = weak.lock();
        if (!opened.ok()) {
            // Forgotten, so that the next command for this master tries again.
            if (self) {
                // The entry goes before the promise fails. A caller that tries again from its
                // continuation would otherwise find this entry and be given the same failed
                // attempt.
                self->forgetMaster(address, id);
                self->nodeUnreachable(node);
            }
            attempt.fail(opened.error());
            return;
        }
        const ConnectionPtr& connection = opened.value();
        if (!self || self->closed_.load()) {
            connection->close();
            attempt.fail(vantor::RedisClientError::connectionClosed());
            return;
        }
        // The reply is not looked at: the name is a label for the server's client list, and a
        // server that refuses it is used all the same.
        connection->send(RedisCommand<RESPValue>("client", {RESPValue::bulkText("setname"), RESPValue::bulkText("Dravo")}));
        // Weak, because the client holds the connection and the connection holds this handler; a
        // strong reference would close the circle and keep both alive.
        connection->setOnUnexpectedClosure([weak, node, address, id] {
            auto self = weak.lock();
            if (!self) return;
            // On the connection's loop, which is the client's.
            self->forgetMaster(address, id);
            // Named in the status while the map is read again; the status
            // says "disconnected" only when no node answers.
            self->nodeUnreachable(node);
            // The result is not needed here. The read brings the new map into place for later
            // commands and updates the status when it ends.
            self->refreshTopology();
            // Its tunnel ends too; the next attempt makes a new one.
            if (self->config_.ssh)
                postToMainThread([weak] {
                    if (auto alive = weak.lock()) alive->pruneTunnels();
                });
        });
        // Handed out only once the server there proved to be the master.
        self->checkIdentity(connection, node)
            .whenComplete(
                [weak, node, address, id, attempt, connection](const Result<std::string>& identified) {
                    auto self = weak.lock();
                    if (!identified.ok()) {
                        if (self) {
                            // askIdentity has closed the connection already, so only the entry,
                            // the status and the tunnel are left to settle.
                            self->forgetMaster(address, id);
                            self->nodeUnreachable(node);
                            if (self->config_.ssh)
                                postToMainThread([weak] {
                                    if (auto alive = weak.lock()) alive->pruneTunnels();
                                });
                        }
                        attempt.fail(identified.error());
                        return;
                    }
                    if (!self || self->closed_.load()) {
                        connection->close();
                        attempt.fail(vantor::RedisClientError::connectionClosed());
                        return;
                    }
                    // While the node was being asked, adoptTopology may have dropped this entry or
                    // a newer attempt may have replaced it. The connection is then still handed to
                    // those who waited, but not recorded for later callers.
                    if (auto entry = self->masters_.find(address);
                        entry != self->masters_.end() && entry->second.id == id) {
                        entry->second.connection = connection;
                        entry->second.nodeId = identified.value();
                    }
                    self->nodeReached(address);
                    // The node travels with the connection, because recover needs the host that
                    // answered to read a redirection.
                    attempt.succeed(NodeConnection{node, connection});
                });
    });
    return attempt.futureResult();
}

namespace {

// The replies a node is asked for its ID, in order: its own answer, the line
// its node table flags "myself", and the ID its slot map gives with its
// address. A user who may not run one (or a server that does not know it)
// is asked the next.
enum class IdentityQuery { myId, nodeTable, slotMap };

// The enumerators' order is also the order of asking: askIdentity casts its step to this type, so
// step 0 asks MYID, 1 NODES and 2 SLOTS. A new query needs its place in that order as well as a
// case here.
const char* subcommand(IdentityQuery query) {
    switch (query) {
        case IdentityQuery::myId:
            return "MYID";
        case IdentityQuery::nodeTable:
            return "NODES";
        case IdentityQuery::slotMap:
            return "SLOTS";
    }
    return "";
}

}  // namespace

// Succeeds with the server's node ID. On failure the connection has been closed before the future
// fails, so callers must not use it further.
Future<std::string> RedisCluster::checkIdentity(const ConnectionPtr& connection,
                                                const ClusterNodeConfig& node) {
    vantor::Promise<std::string> checked(loop_);
    askIdentity(connection, node, 0, checked);
    return checked.futureResult();
}

// Asks one query and, when the server refuses that command, calls itself with the next step on the
// same connection and the same promise. The promise is completed exactly once, by the step that
// ends the chain.
void RedisCluster::askIdentity(const ConnectionPtr& connection, const ClusterNodeConfig& node, int step,
                               const vantor::Promise<std::string>& checked) {
    const auto query = IdentityQuery(step);
    std::weak_ptr<RedisCluster> weak = weak_from_this();
    connection->send(RedisCommand<RESPValue>("CLUSTER", {RESPValue::bulkText(subcommand(query))}))
        .whenComplete([weak, connection, node, step, query, checked](const Result<RESPValue>& reply) {
            // Captures by reference, which holds because it is used only while this callback runs.
            // Closing first means that nobody who sees the failure still finds the connection
            // open.
            auto refuse = [&](const QString& why) {
                connection->close();
                checked.fail(DravoError::generalError(why));
            };
            if (!reply.ok()) {
                if (const auto* server = reply.error().as<vantor::RedisError>()) {
                    if (isRefusedCommand(server->message())) {
                        // Ends the chain at the last query, so the step never grows past the
                        // enumerators.
                        if (query != IdentityQuery::slotMap) {
                            auto self = weak.lock();
                            if (!self) {
                                connection->close();
                                return checked.fail(vantor::RedisClientError::connectionClosed());
                            }
                            return self->askIdentity(connection, node, step + 1, checked);
                        }
                        return refuse(tr("The server at %1 could not be identified as a node of this cluster: "
                                         "it refused CLUSTER MYID, CLUSTER NODES and CLUSTER SLOTS (%2)")
                                          .arg(addressText(node), serverReason(*server)));
                    }
                    // Cluster support disabled, or any other refusal.
                    return refuse(tr("The server at %1 is not a node of this cluster: %2")
                                      .arg(addressText(node), QString::fromStdString(server->message())));
                }
                // A time-out or a lost connection says more as it is.
                connection->close();
                return checked.fail(reply.error());
            }
            auto self = weak.lock();
            if (!self) {
                connection->close();
                return checked.fail(vantor::RedisClientError::connectionClosed());
            }
            const RESPValue& value = reply.value();
            std::string id;
            switch (query) {
                case IdentityQuery::myId:
                    // A reply of any other kind leaves the ID empty, and the test after the switch
                    // refuses it like a missing one.
                    if (value.kind() == RESPValue::Kind::bulkString || value.kind() == RESPValue::Kind::simpleString)
                        id = value.data().value_or(std::string());
                    break;
                case IdentityQuery::nodeTable:
                    id = clusterNodesOwnId(value).value_or(std::string());
                    break;
                case IdentityQuery::slotMap: {
                    // The map names the node with its own address; a server
                    // that names several there cannot be told apart.
                    const auto ids = clusterSlotsIdsAt(value, node, node.host);
                    if (ids.size() > 1)
                        return refuse(tr("The server at %1 could not be identified as a node of this cluster: "
                                         "its slot map names %2 nodes at that address.")
                                          .arg(addressText(node))
                                          .arg(ids.size()));
                    if (!ids.empty()) id = ids.front();
                    break;
                }
            }
            if (id.empty())
                return refuse(
                    tr("The server at %1 is not a node of this cluster: it did not give its node ID (CLUSTER %2).")
                        .arg(addressText(node), QString::fromLatin1(subcommand(query))));
            // The map is read as it is now, not as it was when the question was sent, so a refresh
            // in between counts. An address the map gives no ID for, such as one a redirection has
            // just named, is accepted with whatever ID the server states.
            if (const auto expected = self->topology_.nodeId(node); expected && *expected != id)
                return refuse(tr("The server at %1 is not the cluster node the slot map names there (%2 "
                                 "instead of %3).")
                                  .arg(addressText(node), QString::fromStdString(id),
                                       QString::fromStdString(*expected)));
            checked.succeed(id);
        });
}

// Takes out the entry only if it still belongs to the given attempt. The connection itself is not
// closed here; callers have either seen it close or never had one.
void RedisCluster::forgetMaster(const QString& address, quint64 id) {
    if (auto found = masters_.find(address); found != masters_.end() && found->second.id == id) masters_.erase(found);
}

// For commands that any master can answer. Closed connections are swept out first; attempts still
// under way stay and may be picked, in which case the caller waits for them.
Future<RedisCluster::NodeConnection> RedisCluster::anyMasterConnection() {
    for (auto it = masters_.begin(); it != masters_.end();) {
        if (it->second.connection && !it->second.connection->isConnected())
            it = masters_.erase(it);
        else
            ++it;
    }
    if (!masters_.empty()) {
        auto pick = masters_.begin();
        // bounded(n) gives 0 to n - 1, so with three entries the iterator moves by 0, 1 or 2 and
        // stays in front of the end. This spreads keyless commands over the masters in use.
        std::advance(pick, QRandomGenerator::global()->bounded(int(masters_.size())));
        return pick->second.attempt;
    }
    // No master is in use yet, so the first node of the map is connected. The map is empty only
    // when discovery has not succeeded, or found no nodes.
    if (!topology_.nodes().empty()) return masterConnection(topology_.nodes().front());
    return vantor::makeFailedFuture<NodeConnection>(loop_, DravoError::generalError(tr("No nodes available")));
}

Future<RedisCluster::ConnectionPtr> RedisCluster::connection(const QString& host, qint64 port) {
    auto self = shared_from_this();
    return onLoop<ConnectionPtr>([self, node = ClusterNodeConfig{host, port}] {
        return self->masterConnection(node).map([](const NodeConnection& each) { return each.connection; });
    });
}

Future<RedisCluster::ConnectionPtr> RedisCluster::anyMaster() {
    auto self = shared_from_this();
    return onLoop<ConnectionPtr>([self] {
        return self->anyMasterConnection().map([](const NodeConnection& each) { return each.connection; });
    });
}

Future<std::vector<ClusterNodeConfig>> RedisCluster::masterNodes() {
    auto self = shared_from_this();
    // The map is replaced on the loop, so it is read there too, even though the answer is ready at
    // once.
    return onLoop<std::vector<ClusterNodeConfig>>(
        [self] { return vantor::makeSucceededFuture(self->loop_, self->topology_.masters()); });
}

// Answers from the map at hand without asking a server; the result is empty when no node of the
// map serves the key's slot.
Future<std::optional<ClusterNodeConfig>> RedisCluster::nodeForKey(QByteArray key) {
    auto self = shared_from_this();
    return onLoop<std::optional<ClusterNodeConfig>>([self, key = std::move(key)] {
        const int slot = keyHashSlot(std::string_view(key.constData(), std::size_t(key.size())));
        return vantor::makeSucceededFuture(self->loop_, self->topology_.nodeForSlot(slot));
    });
}

void RedisCluster::closeConnections() {
    // The list is swapped out under the lock and closed outside it, so that code which runs
    // because of a close can take the same lock without a deadlock.
    std::vector<ConnectionPtr> connections;
    {
        std::lock_guard lock(connectionsLock_);
        connections.swap(redisConnections_);
    }
    for (const auto& connection : connections) connection->close();
}

std::size_t RedisCluster::openConnectionCount() const {
    std::lock_guard lock(connectionsLock_);
    // Closed connections stay listed until the next openConnection sweeps them, so the open ones
    // are counted rather than the list's size taken.
    return std::size_t(std::count_if(redisConnections_.begin(), redisConnections_.end(),
                                     [](const ConnectionPtr& each) { return each->isConnected(); }));
}

// ---- routing ----

Future<RESPValue> RedisCluster::sendCommand(const QString& command, RedisArgs args,
                                            std::optional<std::vector<PendingCommand>> pending,
                                            bool skipConfirmation) {
    return sendAction({}, command, std::move(args), std::move(pending), skipConfirmation);
}

Future<RESPValue> RedisCluster::sendAction(const ActionDescription& action, const QString& command, RedisArgs args,
                                           std::optional<std::vector<PendingCommand>> pending,
                                           bool skipConfirmation) {
    // The sender may be called after the client is gone, so it holds the client weakly. The failed
    // future still needs a loop, which is why a pointer to it is taken separately; the loop comes
    // from the shared group and was not made by this object.
    std::weak_ptr<RedisCluster> weak = weak_from_this();
    vantor::EventLoop* loop = &loop_;
    return auditedSend(
        static_cast<const void*>(this), loop_,
        [weak, loop](RedisCommand<RESPValue> request) {
            if (auto self = weak.lock()) return self->routedSend(std::move(request));
            return vantor::makeFailedFuture<RESPValue>(*loop, vantor::RedisClientError::connectionClosed());
        },
        command, std::move(args), std::move(pending), skipConfirmation, action);
}

Future<RedisCluster::ConnectionPtr> RedisCluster::connectionForKey(const QByteArray& key) {
    auto self = shared_from_this();
    return onLoop<ConnectionPtr>([self, key] { return self->keyConnection(key); });
}

// For a caller that was told its key has moved. The refresh succeeds with the old map when no node
// could be read, so a connection is tried in that case as well, and the call may have to wait for
// the refresh interval.
Future<RedisCluster::ConnectionPtr> RedisCluster::connectionForKeyAfterMove(const QByteArray& key) {
    auto self = shared_from_this();
    return onLoop<ConnectionPtr>([self, key] {
        return self->refreshTopology().flatMap(
            [self, key](const ClusterTopology&) { return self->keyConnection(key); });
    });
}

// Follows the slot to its master, like routeByKey, but hands out the connection itself. A slot no
// master serves goes to any master, which will answer with an error the caller can read.
Future<RedisCluster::ConnectionPtr> RedisCluster::keyConnection(const QByteArray& key) {
    if (closed_.load())
        return vantor::makeFailedFuture<ConnectionPtr>(loop_, vantor::RedisClientError::connectionClosed());
    Future<NodeConnection> target = [&] {
        if (const auto node = topology_.nodeForSlot(keyHashSlot(std::string_view(key.constData(), std::size_t(key.size())))))
            return masterConnection(*node);
        return anyMasterConnection();
    }();
    return target.map([](const NodeConnection& node) { return node.connection; });
}

// The entry auditedSend uses, possibly from another thread; everything after it runs on the loop.
Future<RESPValue> RedisCluster::routedSend(RedisCommand<RESPValue> request) {
    auto self = shared_from_this();
    return onLoop<RESPValue>([self, request = std::move(request)] { return self->route(request); });
}

Future<RESPValue> RedisCluster::route(const RedisCommand<RESPValue>& request) {
    if (closed_.load()) return vantor::makeFailedFuture<RESPValue>(loop_, vantor::RedisClientError::connectionClosed());
    if (isScan(request.keyword) && !request.arguments.empty()) {
        // A SCAN whose cursor is no number, or one that does not split into a node and a node
        // cursor, falls through and is sent as it stands, so the server's own error reaches the
        // user.
        if (const auto cursor = request.arguments.front().intValue()) {
            const int nodeCount = int(topology_.masters().size());
            if (const auto combined = CombinedCursor::split(*cursor, nodeCount))
                return scanStep(request, *combined, nodeCount, false);
        }
    }
    return routeByKey(request, false);
}

// Sends to the master of the command's key, or to any master when there is no key or its slot has
// none; a wrong guess comes back as a redirection. `retried` marks the second and last round: with
// it set, an unreachable master ends the command instead of starting another refresh.
Future<RESPValue> RedisCluster::routeByKey(const RedisCommand<RESPValue>& request, bool retried) {
    Future<NodeConnection> target = [&] {
        if (const auto key = clusterCommandKey(request.keyword, request.arguments)) {
            if (const auto node = topology_.nodeForSlot(keyHashSlot(*key))) return masterConnection(*node);
        }
        return anyMasterConnection();
    }();

    auto self = shared_from_this();
    vantor::Promise<RESPValue> answered(loop_);
    target.whenComplete([self, request, retried, answered](const Result<NodeConnection>& opened) {
        if (!opened.ok()) {
            // The master could not be reached; the command never left. The
            // map may name its successor by now.
            if (retried || self->closed_.load()) {
                answered.fail(opened.error());
                return;
            }
            // The outcome of the refresh is not tested: with a new map or the old one, the second
            // round is tried once and its answer is final.
            self->refreshTopology().whenComplete([self, request, answered](const Result<ClusterTopology>&) {
                self->routeByKey(request, true).cascade(answered);
            });
            return;
        }
        const NodeConnection node = opened.value();
        node.connection->send(request).whenComplete(
            [self, request, retried, answered, node](const Result<RESPValue>& reply) {
                if (reply.ok()) {
                    answered.succeed(reply.value());
                    return;
                }
                self->recover(request, node, reply.error(), retried).cascade(answered);
            });
    });
    return answered.futureResult();
}

// Decides what a failed command may still do. ASK is followed in either round. MOVED, CLUSTERDOWN
// and a lost connection are acted on in the first round only, so a cluster that keeps redirecting
// cannot send a command round for ever. Other server errors go back unchanged.
Future<RESPValue> RedisCluster::recover(const RedisCommand<RESPValue>& request, const NodeConnection& node,
                                        const vantor::Error& failure, bool retried) {
    // Captures by reference, so it is meant for the direct returns below and must not be kept in a
    // continuation.
    auto failed = [&] { return vantor::makeFailedFuture<RESPValue>(loop_, failure); };
    if (closed_.load()) return failed();
    auto self = shared_from_this();

    if (const auto* server = failure.as<vantor::RedisError>()) {
        if (const auto ask = askTarget(server->message(), node.node.host)) {
            // Once, on the node that imports the slot; ASKING holds for the
            // next command on that connection only, so both leave together.
            return masterConnection(*ask).flatMap([request](const NodeConnection& importing) {
                // Both sends happen in one callback on the loop, so no other command can slip in
                // between. The answer to ASKING is not read; if it was refused, the second reply
                // shows it.
                importing.connection->send(RedisCommand<RESPValue>("ASKING", {}));
                return importing.connection->send(request);
            });
        }
        if (retried) return failed();
        if (const auto moved = movedTarget(server->message(), node.node.host)) {
            // The slot has a new master: followed at once, and the map read
            // again for the commands after it. When the server there is not
            // the node the old map names at that address (or cannot be
            // reached), the command has not left: it goes out once more along
            // the new map.
            auto refreshed = refreshTopology();
            vantor::Promise<RESPValue> answered(loop_);
            masterConnection(*moved).whenComplete(
                [self, request, refreshed, answered](const Result<NodeConnection>& next) {
                    if (next.ok()) {
                        // This reply goes straight to the caller and does not pass through
                        // recover, so a second redirection from the new master is reported and not
                        // followed.
                        next.value().connection->send(request).cascade(answered);
                        return;
                    }
                    if (self->closed_.load()) {
                        answered.fail(next.error());
                        return;
                    }
                    refreshed.whenComplete([self, request, answered](const Result<ClusterTopology>&) {
                        self->routeByKey(request, true).cascade(answered);
                    });
                });
            return answered.futureResult();
        }
        // The server answered without running the command, so a write may go out again too, once
        // the map has been read.
        if (isClusterDown(server->message()))
            return refreshTopology().flatMap(
                [self, request](const ClusterTopology&) { return self->routeByKey(request, true); });
        return failed();
    }

    // The error is passed on when this was the second round already, or when it does not show a
    // lost connection.
    if (retried || !isConnectionLoss(failure)) return failed();
    // The master went while the command was on its way: the map is read
    // again either way, but only a command that only reads goes out again.
    auto refreshed = refreshTopology();
    // The refresh is running by now even for a write. A GET lost with its master goes to the
    // successor; a SET may have been carried out before the loss, so its caller gets the failure
    // and decides.
    if (!onlyReads(request.keyword)) return failed();
    return refreshed.flatMap([self, request](const ClusterTopology&) { return self->routeByKey(request, true); });
}

// ---- the slot map, read again ----

Future<ClusterTopology> RedisCluster::refreshTopology() {
    // Callers that come while a read is under way or scheduled share its future, so many commands
    // failing together cause one read. The future is stored before the read starts, because the
    // read may end and reset it.
    if (refreshing_) return *refreshing_;
    vantor::Promise<ClusterTopology> outcome(loop_);
    refreshing_ = outcome.futureResult();

    std::weak_ptr<RedisCluster> weak = weak_from_this();
    // Held weakly, so that a read waiting for its time does not keep a dropped client alive; the
    // promise is failed instead.
    auto run = [weak, outcome] {
        auto self = weak.lock();
        if (!self) {
            outcome.fail(vantor::RedisClientError::connectionClosed());
            return;
        }
        // Taken at the start of the read, so the interval runs from start to start however long
        // the nodes take to answer.
        self->lastRefresh_ = std::chrono::steady_clock::now();
        // Masters with an open connection first (no new connection needed),
        // then every node the map named, then the seed.
        auto candidates = std::make_shared<std::vector<ClusterNodeConfig>>();
        // Keeps the first place a node was given. With masters A and B, only B open, and A as the
        // seed, the order is B, A, then the replicas, and A is not asked again at the end.
        auto add = [&](const ClusterNodeConfig& node) {
            if (std::find(candidates->begin(), candidates->end(), node) == candidates->end())
                candidates->push_back(node);
        };
        for (const auto& [address, entry] : self->masters_)
            if (entry.connection && entry.connection->isConnected())
                if (auto found = std::find_if(self->topology_.masters().begin(), self->topology_.masters().end(),
                                              [&](const ClusterNodeConfig& each) { return each.address() == address; });
                    found != self->topology_.masters().end())
                    add(*found);
        for (const auto& node : self->topology_.masters()) add(node);
        for (const auto& node : self->topology_.replicas()) add(node);
        add(ClusterNodeConfig{self->config_.host, self->config_.port});

        self->readSlots(candidates, 0, std::nullopt).whenComplete([weak, outcome](const Result<ClusterTopology>& read) {
            auto self = weak.lock();
            if (!self) {
                outcome.fail(vantor::RedisClientError::connectionClosed());
                return;
            }
            // Cleared before the promise succeeds: a continuation that asks for another refresh
            // must start a new one and not be given this finished one.
            self->refreshing_.reset();
            if (read.ok() && !self->closed_.load()) self->adoptTopology(read.value());
            self->mapUnread_ = !read.ok();
            self->updateHealth();
            // Succeeds even when no node could be read, with the map known so far. Those who
            // waited then try once more with it, while mapUnread_ makes the status say
            // "disconnected".
            outcome.succeed(self->topology_);
        });
    };

    const auto now = std::chrono::steady_clock::now();
    // The first read runs at once, a later one no sooner than one interval after the last began:
    // asked for a quarter of the interval after it, the read is scheduled for the remaining three
    // quarters.
    if (!lastRefresh_ || now >= *lastRefresh_ + topologyRefreshInterval)
        run();
    else
        loop_.scheduleTask(*lastRefresh_ + topologyRefreshInterval, std::move(run));
    return outcome.futureResult();
}

// Tries the candidates one after another by calling itself with the next index. With three that
// all fail, index 3 is past the end and the third one's error is returned. A closed client stops
// the chain early.
Future<ClusterTopology> RedisCluster::readSlots(std::shared_ptr<std::vector<ClusterNodeConfig>> candidates,
                                                std::size_t next, std::optional<vantor::Error> lastFailure) {
    if (next >= candidates->size() || closed_.load())
        return vantor::makeFailedFuture<ClusterTopology>(
            loop_, lastFailure.value_or(vantor::Error(DravoError::generalError(tr("No nodes available")))));
    const ClusterNodeConfig node = (*candidates)[next];
    auto self = shared_from_this();
    auto answered = [&]() -> Future<ClusterTopology> {
        // A master's shared connection serves when it is open; any other
        // node gets a connection (and tunnel) for this read only.
        if (auto found = masters_.find(node.address());
            found != masters_.end() && found->second.connection && found->second.connection->isConnected())
            return loadSlots(found->second.connection, node.host);
        // The map is taken only from the node the current map names there.
        return connectNode(node.host, node.port).flatMap([self, node](const ConnectionPtr& connection) {
            return self->checkIdentity(connection, node)
                .flatMap([self, connection, node](const std::string&) {
                    return self->loadSlots(connection, node.host);
                })
                .flatMapResult([self,
                                connection](const ClusterTopology& topology) -> Result<ClusterTopology> {
                    // Made for this read alone: masters_ does not know it, so nobody else can be
                    // using it when it is closed here.
                    connection->close();
                    if (self->config_.ssh) {
                        std::weak_ptr<RedisCluster> weak = self;
                        postToMainThread([weak] {
                            if (auto alive = weak.lock()) alive->pruneTunnels();
                        });
                    }
                    return topology;
                });
        });
    }();
    return answered.flatMapError([self, candidates, next](const vantor::Error& error) {
        return self->readSlots(candidates, next + 1, error);
    });
}

// Puts the new map in place and brings the stored state in line with it. It does not report;
// refreshTopology calls updateHealth afterwards, so the status reflects the cleaned list. Loop
// only.
void RedisCluster::adoptTopology(ClusterTopology topology) {
    topology_ = std::move(topology);
    // Connections to nodes that serve no slots now (a master that lost its
    // slots, or came back as a replica), or to a server that is not the node
    // the map now names at its address, are forgotten and closed.
    const auto& masters = topology_.masters();
    for (auto it = masters_.begin(); it != masters_.end();) {
        const auto found = std::find_if(masters.begin(), masters.end(), [&](const ClusterNodeConfig& each) {
            return each.address() == it->first;
        });
        bool serves = found != masters.end();
        if (serves && it->second.connection) {
            const auto expected = topology_.nodeId(*found);
            // An entry still connecting has no ID yet and is kept; askIdentity will check it
            // against this new map. Where the map gives no ID, the address alone decides.
            serves = !expected || *expected == it->second.nodeId;
        }
        if (serves) {
            ++it;
            continue;
        }
        if (it->second.connection) it->second.connection->close();
        it = masters_.erase(it);
    }
    // A node out of reach that the map no longer names (as the same node)
    // is no longer missed.
    for (auto it = unreachable_.begin(); it != unreachable_.end();) {
        // Node and ID must both match. If an address was stored with the ID "a" and the map now
        // gives it "b", the node that was missed has left, and the entry goes.
        const bool named = std::find(masters.begin(), masters.end(), it->second.node) != masters.end() &&
                           topology_.nodeId(it->second.node) == it->second.id;
        it = named ? std::next(it) : unreachable_.erase(it);
    }
}

// ---- the combined scan ----

Future<RESPValue> RedisCluster::scanStep(const RedisCommand<RESPValue>& request, CombinedCursor cursor,
                                         int nodeCount, bool retried) {
    // Runs one SCAN call against one master and rewrites the cursor of its reply, so the caller
    // sees a single scan over all masters. The master is picked by its position in the map, so a
    // position has meaning only while the number of masters stays nodeCount.
    if (nodeCount > int(CombinedCursor::nodeFactor))
        return vantor::makeFailedFuture<RESPValue>(
            loop_, DravoError::generalError(tr("A cluster of more than %1 masters cannot be scanned.")
                                                .arg(CombinedCursor::nodeFactor)));

    const int index = cursor.nodeIndex;
    // The index fits because nodeCount was taken from this same list: route counts it just before
    // the call, and the second try is made only if the count is unchanged.
    const ClusterNodeConfig node = topology_.masters()[std::size_t(index)];
    // Cursor 0 begins a node afresh and is valid on any server. For another cursor, scannedNodes_
    // tells which node last answered at this position: if that was A and the map now has B there,
    // the scan is refused.
    if (cursor.nodeCursor != 0) {
        // A node cursor means nothing on another server: the keys past it
        // would be missed without a word.
        if (auto read = scannedNodes_.find(index); read != scannedNodes_.end() && read->second != node)
            return vantor::makeFailedFuture<RESPValue>(
                loop_, DravoError::generalError(
                           tr("The cluster node %1 could not be scanned: it no longer serves its slots.")
                               .arg(addressText(read->second))));
    }

    // Only the cursor is exchanged; pattern, count and other options follow unchanged. route has
    // made sure that the first argument exists, so begin() + 1 is valid.
    std::vector<RESPValue> args;
    args.reserve(request.arguments.size());
    args.push_back(bulkNumber(cursor.nodeCursor));
    args.insert(args.end(), request.arguments.begin() + 1, request.arguments.end());
    RedisCommand<RESPValue> nodeRequest(request.keyword, std::move(args));

    auto self = shared_from_this();
    vantor::Promise<RESPValue> answered(loop_);
    masterConnection(node).whenComplete([self, request, nodeRequest, node, cursor, nodeCount, retried,
                                         answered](const Result<NodeConnection>& opened) {
        // Shared by both ways to fail, no connection and a failed reply. Anything but a server's
        // plain refusal starts a map read, even if this step gives up, so that the next scan finds
        // the new map.
        auto fail = [self, request, node, cursor, nodeCount, retried, answered](const vantor::Error& error) {
            // A server's own answer (a bad pattern, NOAUTH) stays as it is.
            if (const auto* server = error.as<vantor::RedisError>(); server && !isClusterDown(server->message())) {
                answered.fail(error);
                return;
            }
            auto refreshed = self->refreshTopology();
            // A node not begun yet may be read from its successor.
            if (retried || cursor.nodeCursor != 0 || self->closed_.load()) {
                answered.fail(scanFailure(node, error));
                return;
            }
            refreshed.whenComplete([self, request, node, cursor, nodeCount, error,
                                    answered](const Result<ClusterTopology>&) {
                // With another number of masters the positions have shifted, and going on could
                // skip a node or read one twice, so the scan ends with the first error.
                if (int(self->topology_.masters().size()) != nodeCount) {
                    answered.fail(scanFailure(node, error));
                    return;
                }
                self->scanStep(request, cursor, nodeCount, true).cascade(answered);
            });
        };
        if (!opened.ok()) return fail(opened.error());
        opened.value().connection->send(nodeRequest).whenComplete([self, node, cursor, nodeCount, answered,
                                                                   fail](const Result<RESPValue>& reply) {
            if (!reply.ok()) return fail(reply.error());
            // Recorded once the node has answered, so a failed try leaves the earlier entry as it
            // was. The next step checks its node cursor against this.
            self->scannedNodes_.insert_or_assign(cursor.nodeIndex, node);
            const int index = cursor.nodeIndex;
            const auto* elements = reply.value().array();
            if (!elements || elements->empty()) return answered.succeed(reply.value());
            const auto nodeCursor = elements->front().intValue();
            // Cursor 0 means that this node is done. From the last node, index 2 of 3, it is
            // passed on unchanged and ends the caller's loop; from index 0 or 1 it must be
            // replaced, or the caller would stop before the other masters were read.
            if (!nodeCursor || (*nodeCursor == 0 && index == nodeCount - 1)) return answered.succeed(reply.value());
            const auto next = CombinedCursor::next(*nodeCursor, index, nodeCount);
            if (!next)
                return answered.fail(DravoError::generalError(
                    tr("The scan cursor %1 of a cluster node is too large.").arg(*nodeCursor)));
            // The reply is read-only, so its array is copied and the first element, the cursor,
            // replaced; the keys after it are passed on as they came.
            RESPValue::Array combined = *elements;
            combined.front() = bulkNumber(*next);
            answered.succeed(RESPValue::array(std::move(combined)));
        });
    });
    return answered.futureResult();
}

// Turns a redirection that reached a write into a message for the user. Errors that did not come
// from a server, and server errors that are no redirection, give an empty result. The two texts
// differ because a slot still moving calls for waiting, while one already moved can be tried again
// at once.
std::optional<vantor::Error> redirectedWriteError(const vantor::Error& error) {
    const auto* server = error.as<vantor::RedisError>();
    const auto redirection = server ? clusterRedirection(server->message()) : std::nullopt;
    if (!redirection) return std::nullopt;
    if (*redirection == ClusterRedirection::moving)
        return vantor::Error(DravoError::operationFailed(
            tr("The key is moving to another node of the cluster"),
            tr("Its hash slot is being moved to another master. Nothing was written; try again once the move "
               "has finished.")));
    return vantor::Error(DravoError::operationFailed(
        tr("The key moved to another node of the cluster"),
        tr("Its hash slot was given to another master while the change was being made. Nothing was written; "
           "try again.")));
}

}  // namespace dravo
