// SSH tunnels against a real sshd on loopback (its own host key, authorized
// keys and configuration, run as the current user) and a real redis-server
// reached through them.

// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <set>

#include "ConnectTestSupport.h"
#include "connect/ConnectionStatusText.h"
#include "connect/RedisCluster.h"
#include "connect/RedisConnector.h"
#include "connect/SSHPasswordAsker.h"
#include "connect/SSHTunnel.h"
#include "connect/SSHTunnelConnector.h"
#include "connect/StandaloneRedisConnector.h"
#include "model/BookmarkJson.h"
#include "model/SessionSecrets.h"
#include "platform/InMemoryKeychain.h"
#include "protocol/RESPValue.h"
#include "support/UnreachableKeyring.h"
#include "support/WaitingKeyring.h"
#include "support/RedisCluster.h"
#include "support/RedisServer.h"
#include "support/SshServer.h"
#include "support/Patience.h"

namespace dravo {
namespace {

using Names = std::vector<std::string>;
using vantor::test::RedisServer;
using vantor::test::SshServer;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Sends PING to a loopback port and returns the reply's first line.
std::string pingThrough(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) return "no connection";
    socket.write("PING\r\n");
    QByteArray reply;
    test::waitUntil([&] {
        reply += socket.readAll();
        return reply.contains('\n');
    }, vantor::test::patienceMs);
    return reply.toStdString();
}

bool processAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

class SSHTunnelServer : public ::testing::Test {
  protected:
    // One sshd and one redis-server for the whole binary: starting them is the slow part.
    static void SetUpTestSuite() {
        skipReason_ = vantor::test::sshServerUnavailableReason();
        if (skipReason_.empty() && !vantor::test::redisServerAvailable()) skipReason_ = "redis-server is not installed";
        if (!skipReason_.empty()) return;
        sshd_ = new SshServer();
        redis_ = new RedisServer();
    }
    static void TearDownTestSuite() {
        delete sshd_;
        delete redis_;
        sshd_ = nullptr;
        redis_ = nullptr;
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        SSHTunnel::setAskpassProgram(QStringLiteral(DRAVO_ASKPASS_PROGRAM));
        // Each test trusts the server afresh.
        QFile::remove(q(sshd_->knownHostsPath()));
        setSshConfigFileBookmark(settings.store(), Bookmark::fromFilePath(q(sshd_->clientConfigPath())));
        setSSHPasswordAsker([this](const QString& question, SSHPasswordAnswer answer) {
            asked.push_back(question);
            answer(dialogAnswer);
        });
        setSSHNoticeTeller([this](const QString& message, const QString&) { notices.push_back(message); });
        // Passphrases typed in an earlier test are not this run's.
        SessionSecrets::shared().clear();
    }
    void TearDown() override {
        setSSHPasswordAsker(nullptr);
        setSSHNoticeTeller(nullptr);
    }

    ConfigPtr tunnelConfig(const std::string& keyPath, int redisPort = 0) {
        auto config = test::makeConfig(redis_->host(), redisPort ? redisPort : redis_->port());
        config->overSSH = true;
        config->sshHost = q(sshd_->host());
        config->sshPort = sshd_->port();
        config->sshUsername = q(sshd_->user());
        config->sshPrivateKey = Bookmark::fromFilePath(q(keyPath));
        config->keepAlive = false;
        return config;
    }

    std::shared_ptr<StandaloneRedisConnector> start(const ConfigPtr& config) {
        auto connector = StandaloneRedisConnector::make(config, alerts, keychain);
        connector->setDelegate(delegate);
        connector->connect();
        EXPECT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000))
            << "statuses so far: " << ::testing::PrintToString(delegate->caseNames());
        return connector;
    }

    const SSHError* sshFailure() const {
        return delegate->statuses.empty() ? nullptr : delegate->statuses.back().sshFailure();
    }
    std::string sshLog() const {
        const auto* failure = sshFailure();
        return failure && failure->logs ? failure->logs->toStdString() : std::string();
    }

    static inline std::string skipReason_;
    static inline SshServer* sshd_ = nullptr;
    static inline RedisServer* redis_ = nullptr;

    test::ScopedSettings settings;
    test::ScopedConfirmer scripted;
    InMemoryKeychain keychain;
    test::RecordingAlerts alerts;
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
    std::vector<QString> asked;
    std::optional<QString> dialogAnswer;
    std::vector<QString> notices;
};

const Names throughTunnel = {"sshConnecting", "sshConnected", "resolving", "connecting", "authenticating",
                             "connected"};

TEST_F(SSHTunnelServer, KeyAuthReachesRedisThroughTheTunnel) {
    redis_->cli({"SET", "through:tunnel", "yes"});
    auto connector = start(tunnelConfig(sshd_->userKeyPath()));
    ASSERT_EQ(delegate->caseNames(), throughTunnel) << sshd_->log();
    EXPECT_EQ(delegate->connectedConfig->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(delegate->connectedConfig->port, connector->tunnel()->localPort());

    auto keys = test::awaitResult(delegate->client->send(QStringLiteral("KEYS"), {QStringLiteral("through:*")}));
    ASSERT_TRUE(keys.ok());
    ASSERT_NE(keys.value().array(), nullptr);
    ASSERT_EQ(keys.value().array()->size(), 1u);
    EXPECT_EQ((*keys.value().array())[0].string(), "through:tunnel");
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(alerts.alerts.empty());

    // The forward listens on loopback only, and the server's key was trusted on first use.
    const QStringList args = connector->tunnel()->launchArguments();
    EXPECT_TRUE(args.contains(QStringLiteral("127.0.0.1:%1:%2:%3")
                                  .arg(connector->tunnel()->localPort())
                                  .arg(q(redis_->host()))
                                  .arg(redis_->port())));
    QFile knownHosts(q(sshd_->knownHostsPath()));
    ASSERT_TRUE(knownHosts.open(QIODevice::ReadOnly));
    EXPECT_TRUE(knownHosts.readAll().startsWith(QStringLiteral("[127.0.0.1]:%1 ").arg(sshd_->port()).toUtf8()));
}

TEST_F(SSHTunnelServer, DisconnectEndsSsh) {
    auto connector = start(tunnelConfig(sshd_->userKeyPath()));
    ASSERT_EQ(delegate->caseNames(), throughTunnel);
    const qint64 pid = connector->tunnel()->processId();
    ASSERT_TRUE(processAlive(pid));
    connector->disconnect();
    EXPECT_TRUE(test::waitUntil([&] { return !processAlive(pid); }, vantor::test::patienceMs));

    // Releasing a connected connector ends its ssh too.
    delegate = std::make_shared<test::RecordingDelegate>();
    connector = start(tunnelConfig(sshd_->userKeyPath()));
    ASSERT_EQ(delegate->caseNames(), throughTunnel);
    const qint64 second = connector->tunnel()->processId();
    ASSERT_TRUE(processAlive(second));
    connector.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !processAlive(second); }, vantor::test::patienceMs));
}

TEST_F(SSHTunnelServer, PassphraseFromTheKeychain) {
    keychain.set(QStringLiteral("SSH:") + q(sshd_->passphraseKeyPath()), q(SshServer::passphrase()));
    start(tunnelConfig(sshd_->passphraseKeyPath()));
    EXPECT_EQ(delegate->caseNames(), throughTunnel) << sshLog();
    EXPECT_TRUE(asked.empty());
}

TEST_F(SSHTunnelServer, PassphraseFromTheDialogIsKept) {
    dialogAnswer = q(SshServer::passphrase());
    start(tunnelConfig(sshd_->passphraseKeyPath()));
    EXPECT_EQ(delegate->caseNames(), throughTunnel) << sshLog();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].trimmed(), QStringLiteral("Enter passphrase for key '%1':").arg(q(sshd_->passphraseKeyPath())));
    EXPECT_EQ(keychain.get(QStringLiteral("SSH:") + q(sshd_->passphraseKeyPath())), q(SshServer::passphrase()));
}

// The keyring may wait (its unlock prompt is up) while the connection is
// let go of, its tunnel with it. Each keyring call of the connect returns to
// callers that still stand; then the tunnel goes, ssh with it, and the item
// holds what it held or was given.
TEST_F(SSHTunnelServer, ConnectionLetGoOfWhileTheKeyringWaits) {
    using Call = test::WaitingKeyring::Call;
    struct Case {
        const char* name;
        Call call;
        // The passphrase is in the keyring, else it is typed.
        bool passphraseSaved;
        // The connection's settings name a password item (an empty one):
        // the connector reads it once the tunnel stands, with a key that
        // needs no passphrase.
        bool readsPassword;
    };
    const Case cases[] = {
        {"reading the saved passphrase", Call::read, true, false},
        {"writing the typed passphrase", Call::write, false, false},
        {"reading the connection's password", Call::read, false, true},
    };
    // Typed as at the dialog: the answer comes from the event loop.
    setSSHPasswordAsker([](const QString&, SSHPasswordAnswer answer) {
        QTimer::singleShot(0, [answer] { answer(q(SshServer::passphrase())); });
    });
    const QString item = QStringLiteral("SSH:") + q(sshd_->passphraseKeyPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionSecrets::shared().clear();
        test::WaitingKeyring keyring;
        if (c.passphraseSaved) keyring.set(item, q(SshServer::passphrase()));
        ConfigPtr config = tunnelConfig(c.readsPassword ? sshd_->userKeyPath() : sshd_->passphraseKeyPath());
        if (c.readsPassword) {
            config->passwordKeychainId = Config::passwordItemKey(config->id);
            keyring.set(config->passwordKeychainId, QString());
        }
        delegate = std::make_shared<test::RecordingDelegate>();
        auto connector = StandaloneRedisConnector::make(config, alerts, keyring);
        connector->setDelegate(delegate);
        qint64 ssh = 0;
        keyring.during(c.call, [&] {
            ssh = connector->tunnel()->processId();
            connector.reset();
        });
        connector->connect();
        ASSERT_TRUE(test::waitUntil([&] { return keyring.acted(); }, 180000)) << sshd_->log();
        EXPECT_TRUE(test::waitUntil([&] { return !processAlive(ssh); }, vantor::test::patienceMs));
        if (!c.readsPassword) EXPECT_EQ(keyring.get(item), q(SshServer::passphrase()));
    }
}

// A cluster behind the SSH server, with a key that needs its passphrase:
// while the keyring waits to write the typed one (its unlock prompt is up),
// the connect goes on, ends its discovery and lets the seed's tunnel go.
// The write returns to that tunnel, which goes after it.
TEST_F(SSHTunnelServer, ClusterSeedTunnelGoesWhileTheKeyringWritesItsPassphrase) {
    if (!vantor::test::redisClusterAvailable()) GTEST_SKIP() << "redis-server cannot run a cluster here";
    auto& cluster = vantor::test::RedisClusterServers::plain();
    auto config = tunnelConfig(sshd_->passphraseKeyPath());
    config->host = q(cluster.host());
    config->port = cluster.port(1);
    config->clusterMode = true;
    setSSHPasswordAsker([](const QString&, SSHPasswordAnswer answer) {
        QTimer::singleShot(0, [answer] { answer(q(SshServer::passphrase())); });
    });
    test::WaitingKeyring keyring;
    auto connector = std::make_unique<RedisConnector>(config, alerts, keyring);
    connector->setDelegate(delegate);
    bool seedGone = false;
    keyring.during(test::WaitingKeyring::Call::write, [&] {
        if (!test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000)) return;
        auto client = std::dynamic_pointer_cast<RedisCluster>(delegate->client);
        seedGone = client && test::waitUntil([&] { return client->tunnelProcessIds().empty(); },
                                             vantor::test::patienceMs);
    });
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return keyring.acted(); }, 180000)) << sshd_->log();
    EXPECT_TRUE(seedGone);
    EXPECT_EQ(delegate->caseNames(), (Names{"resolving", "connected"})) << sshLog();
    EXPECT_EQ(keyring.get(QStringLiteral("SSH:") + q(sshd_->passphraseKeyPath())), q(SshServer::passphrase()));
}

// A keyring that cannot be read is named in the question; the typed
// passphrase opens the tunnel and serves the next connect without a
// question, and that it could not be kept is said once, never as an alert
// that would open with the next question.
TEST_F(SSHTunnelServer, UnreadableKeyringIsNamedInThePassphraseQuestion) {
    test::UnreachableKeyring keyring;
    const QString reason = keyring.readFailure();
    ASSERT_FALSE(reason.isEmpty()) << "a keyring answered on a bus that does not exist";
    dialogAnswer = q(SshServer::passphrase());
    auto connector = StandaloneRedisConnector::make(tunnelConfig(sshd_->passphraseKeyPath()), alerts, keyring);
    connector->setDelegate(delegate);
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000));
    EXPECT_EQ(delegate->caseNames(), throughTunnel) << sshLog();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("The keyring could not be read: ") + reason)) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(QStringLiteral("Enter passphrase for key '%1':").arg(q(sshd_->passphraseKeyPath()))));
    EXPECT_TRUE(alerts.alerts.empty());
    ASSERT_TRUE(test::waitUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices, std::vector<QString>{QStringLiteral("Failed to save the SSH key passphrase in the keychain.")});

    delegate = std::make_shared<test::RecordingDelegate>();
    dialogAnswer = std::nullopt;
    auto again = StandaloneRedisConnector::make(tunnelConfig(sshd_->passphraseKeyPath()), alerts, keyring);
    again->setDelegate(delegate);
    again->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000));
    EXPECT_EQ(delegate->caseNames(), throughTunnel) << sshLog();
    EXPECT_EQ(asked.size(), 1u) << "the passphrase was asked for again";
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_TRUE(alerts.alerts.empty());
    EXPECT_EQ(keyring.writes, 0) << "an item the keyring did not give was written over";
}

TEST_F(SSHTunnelServer, WrongPassphraseThenCancelFailsAuthentication) {
    keychain.set(QStringLiteral("SSH:") + q(sshd_->passphraseKeyPath()), QStringLiteral("wrong"));
    dialogAnswer = std::nullopt;
    start(tunnelConfig(sshd_->passphraseKeyPath()));
    ASSERT_NE(sshFailure(), nullptr) << ::testing::PrintToString(delegate->caseNames());
    EXPECT_EQ(sshFailure()->kind, SSHError::Kind::authFailed) << sshLog();
    // The stored one was tried first, then the user was asked.
    EXPECT_EQ(asked.size(), 1u);
}

// The passwords sshd refused so far (it takes none).
int refusedPasswords(const SshServer& sshd) {
    const std::string log = sshd.log();
    int count = 0;
    for (std::size_t at = log.find("Failed password"); at != std::string::npos;
         at = log.find("Failed password", at + 1))
        ++count;
    return count;
}

// An SSH password typed in place of the saved one the keyring did not give
// serves the connection's next tunnels for the run: ssh is given it first,
// also after a key passphrase kept for the run opened a key sshd refused
// (each secret has its own account of what ssh was given). Once refused it
// is forgotten and asked for; the one typed then, refused too, is asked
// for again and never kept.
TEST_F(SSHTunnelServer, RefusedSSHPasswordsAreAskedForAgainAndNeverKept) {
    setSshConfigFileBookmark(settings.store(), Bookmark::fromFilePath(q(sshd_->passwordClientConfigPath())));
    const QString keyPath = q(sshd_->strangerPassphraseKeyPath());
    for (const bool throughKey : {false, true}) {
        SCOPED_TRACE(throughKey ? "after a kept key passphrase" : "no key");
        SessionSecrets::shared().clear();
        QFile::remove(q(sshd_->knownHostsPath()));
        ConfigPtr config = tunnelConfig(sshd_->strangerPassphraseKeyPath());
        if (!throughKey) config->sshPrivateKey.reset();
        // Named by the settings; the keyring does not give it.
        config->sshPasswordKeychainId = Config::sshPasswordItemKey(config->id);
        SessionSecrets::shared().set(config->id, SessionSecrets::Kind::sshPassword, QStringLiteral("kept"));
        if (throughKey) SessionSecrets::shared().setPassphrase(keyPath, q(SshServer::passphrase()));
        std::vector<std::pair<QString, SSHPasswordAnswer>> questions;
        setSSHPasswordAsker([&](const QString& question, SSHPasswordAnswer answer) {
            questions.emplace_back(question, std::move(answer));
        });
        const int refusedBefore = refusedPasswords(*sshd_);
        delegate = std::make_shared<test::RecordingDelegate>();
        auto connector = StandaloneRedisConnector::make(config, alerts, keychain);
        connector->setDelegate(delegate);
        connector->connect();

        ASSERT_TRUE(test::waitUntil([&] { return !questions.empty() || delegate->hasFinalStatus(); }, 180000));
        ASSERT_EQ(questions.size(), 1u) << sshLog();
        EXPECT_TRUE(test::waitUntil([&] { return refusedPasswords(*sshd_) > refusedBefore; }))
            << "the kept password was not given to ssh before the question";
        EXPECT_TRUE(questions[0].first.startsWith(
            QStringLiteral("The SSH password saved for this connection could not be read from the keyring: ")))
            << questions[0].first.toStdString();
        EXPECT_FALSE(SessionSecrets::shared().get(config->id, SessionSecrets::Kind::sshPassword))
            << "the refused password is still kept";
        questions[0].second(QStringLiteral("mistyped"));

        ASSERT_TRUE(test::waitUntil([&] { return questions.size() > 1 || delegate->hasFinalStatus(); }, 180000));
        ASSERT_EQ(questions.size(), 2u) << "the refused password was not asked for again";
        EXPECT_FALSE(SessionSecrets::shared().get(config->id, SessionSecrets::Kind::sshPassword))
            << "a refused password was kept";
        questions[1].second(std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000));
        ASSERT_NE(sshFailure(), nullptr) << ::testing::PrintToString(delegate->caseNames());
        EXPECT_FALSE(SessionSecrets::shared().get(config->id, SessionSecrets::Kind::sshPassword));
        if (throughKey) {
            EXPECT_EQ(SessionSecrets::shared().passphrase(keyPath), q(SshServer::passphrase()))
                << "the passphrase that opened the key was forgotten";
        }
        EXPECT_EQ(keychain.size(), 0);
    }
}

TEST_F(SSHTunnelServer, UnknownKeyIsPermissionDenied) {
    start(tunnelConfig(sshd_->strangerKeyPath()));
    EXPECT_EQ(delegate->caseNames(), (Names{"sshConnecting", "sshError"}));
    ASSERT_NE(sshFailure(), nullptr);
    EXPECT_EQ(sshFailure()->kind, SSHError::Kind::authFailed);
    EXPECT_NE(sshLog().find("Permission denied"), std::string::npos) << sshLog();
    EXPECT_TRUE(connectionStatusText(nullptr, delegate->statuses.back()).contains("Error: Authentication failed"));
}

TEST_F(SSHTunnelServer, ChangedHostKeyIsRefused) {
    QFile knownHosts(q(sshd_->knownHostsPath()));
    ASSERT_TRUE(knownHosts.open(QIODevice::WriteOnly));
    knownHosts.write(QByteArray::fromStdString(sshd_->wrongKnownHostsLine()));
    knownHosts.close();
    start(tunnelConfig(sshd_->userKeyPath()));
    ASSERT_NE(sshFailure(), nullptr) << ::testing::PrintToString(delegate->caseNames());
    EXPECT_EQ(sshFailure()->kind, SSHError::Kind::hostKeyVerificationFailed) << sshLog();
    EXPECT_NE(sshLog().find("REMOTE HOST IDENTIFICATION HAS CHANGED"), std::string::npos) << sshLog();
    EXPECT_TRUE(connectionStatusText(nullptr, delegate->statuses.back()).contains("Host key verification failed"));
}

TEST_F(SSHTunnelServer, ForwardToAClosedPortFailsForwarding) {
    RedisServer closed;
    const int port = closed.port();
    closed.stop();
    start(tunnelConfig(sshd_->userKeyPath(), port));
    ASSERT_NE(sshFailure(), nullptr) << ::testing::PrintToString(delegate->caseNames());
    EXPECT_EQ(sshFailure()->kind, SSHError::Kind::forwardingFailed) << sshLog();
    EXPECT_NE(sshLog().find("Connection refused"), std::string::npos) << sshLog();
    // One failure, reported once.
    test::spin(200);
    EXPECT_EQ(delegate->statuses.back().kind(), ConnectionStatus::Kind::sshError);
    int problems = 0;
    for (const auto& status : delegate->statuses) problems += status.isProblem();
    EXPECT_EQ(problems, 1) << ::testing::PrintToString(delegate->caseNames());
}

TEST_F(SSHTunnelServer, SshdDownIsAnErrorWithTheLog) {
    auto config = tunnelConfig(sshd_->userKeyPath());
    RedisServer closed;
    config->sshPort = closed.port();
    closed.stop();
    start(config);
    EXPECT_EQ(delegate->caseNames(), (Names{"sshConnecting", "sshError"}));
    ASSERT_NE(sshFailure(), nullptr);
    EXPECT_EQ(sshFailure()->kind, SSHError::Kind::remoteClosed);
    EXPECT_NE(sshLog().find("Connection refused"), std::string::npos) << sshLog();
    // The status says what ssh said, not that the host closed a connection.
    const QString text = connectionStatusText(nullptr, delegate->statuses.back());
    EXPECT_TRUE(text.startsWith(QStringLiteral("(SSH) Error: ssh: connect to host 127.0.0.1 port %1: ").arg(*config->sshPort)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Connection refused"))) << text.toStdString();
}

TEST_F(SSHTunnelServer, KilledTunnelSaysWhatSshSaid) {
    auto connector = start(tunnelConfig(sshd_->userKeyPath()));
    ASSERT_EQ(delegate->caseNames(), throughTunnel);
    const qint64 pid = connector->tunnel()->processId();
    ASSERT_TRUE(processAlive(pid));
    ::kill(pid_t(pid), SIGTERM);
    // The connection through the tunnel breaks as ssh ends: the first
    // problem shown (the one the status view keeps) is ssh's.
    ASSERT_TRUE(test::waitUntil([&] { return delegate->statuses.back().isProblem(); }, vantor::test::patienceMs));
    ASSERT_EQ(delegate->statuses.back().kind(), ConnectionStatus::Kind::sshError)
        << ::testing::PrintToString(delegate->caseNames());
    // ssh -N ends quietly on SIGTERM (some versions say "Killed by signal
    // 15."): its own words when it has any, else how it ended.
    const QString text = connectionStatusText(nullptr, delegate->statuses.back());
    if (sshLog().find("Killed by signal 15.") != std::string::npos)
        EXPECT_EQ(text, QStringLiteral("(SSH) Error: Killed by signal 15.")) << sshLog();
    else
        EXPECT_TRUE(text.startsWith(QStringLiteral("(SSH) Error: ssh ended (exit status "))) << text.toStdString();
}

TEST_F(SSHTunnelServer, HostNameThatLooksLikeAnOptionIsRefused) {
    auto config = tunnelConfig(sshd_->userKeyPath());
    config->sshHost = QStringLiteral("-oProxyCommand=touch /tmp/dravo-injected");
    auto connector = start(config);
    EXPECT_EQ(delegate->caseNames(), (Names{"sshConnecting", "error"}));
    EXPECT_TRUE(connectionStatusText(nullptr, delegate->statuses.back()).contains("begins with \"-\""));
    EXPECT_EQ(connector->tunnel(), nullptr);
    EXPECT_FALSE(QFile::exists("/tmp/dravo-injected"));
}

TEST_F(SSHTunnelServer, TlsThroughTheTunnelChecksTheTypedHost) {
    vantor::test::RedisServerOptions options;
    options.tls = true;
    options.extraArgs = {"--bind", "127.0.0.1", "127.0.0.2"};
    RedisServer tls(options);
    ::setenv("SSL_CERT_FILE", tls.tlsMaterial().caCertPath.c_str(), 1);
    struct Case {
        const char* typedHost;
        const char* outcome;
    };
    // The certificate names localhost and 127.0.0.1, not 127.0.0.2: the
    // tunnel's own end (127.0.0.1) would pass where the typed host must not.
    for (const Case c : {Case{"localhost", "connected"}, Case{"127.0.0.2", "error"}}) {
        delegate = std::make_shared<test::RecordingDelegate>();
        auto config = tunnelConfig(sshd_->userKeyPath(), tls.port());
        config->host = QString::fromUtf8(c.typedHost);
        config->sslMode = SSLMode::enabled;
        auto connector = start(config);
        ASSERT_FALSE(delegate->statuses.empty());
        EXPECT_EQ(delegate->statuses.back().caseName(), std::string(c.outcome)) << c.typedHost << ": " << sshLog();
        if (std::string(c.outcome) == "error") {
            EXPECT_EQ(delegate->caseNames(),
                      (Names{"sshConnecting", "sshConnected", "resolving", "connecting", "error"}));
        }
    }
    ::unsetenv("SSL_CERT_FILE");
}

TEST_F(SSHTunnelServer, TunnelConnectorGivesThePortOrTheFailure) {
    auto connector = SSHTunnelConnector::make(q(sshd_->host()), sshd_->port(), q(sshd_->user()), q(redis_->host()),
                                              redis_->port(), Bookmark::fromFilePath(q(sshd_->userKeyPath())),
                                              QString(), alerts, keychain);
    std::optional<SSHTunnelConnectorResult> result;
    int completions = 0;
    connector->connect([&](SSHTunnelConnectorResult r) {
        result = r;
        ++completions;
    });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, vantor::test::patienceMs));
    ASSERT_TRUE(std::holds_alternative<quint16>(*result));
    const quint16 port = std::get<quint16>(*result);
    EXPECT_EQ(pingThrough(port), "+PONG\r\n");

    auto stranger = SSHTunnelConnector::make(q(sshd_->host()), sshd_->port(), q(sshd_->user()), q(redis_->host()),
                                             redis_->port(), Bookmark::fromFilePath(q(sshd_->strangerKeyPath())),
                                             QString(), alerts, keychain);
    result.reset();
    stranger->connect([&](SSHTunnelConnectorResult r) {
        result = r;
        ++completions;
    });
    ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }, vantor::test::patienceMs));
    ASSERT_TRUE(std::holds_alternative<SSHError>(*result));
    EXPECT_EQ(std::get<SSHError>(*result).kind, SSHError::Kind::authFailed);
    test::spin(100);
    EXPECT_EQ(completions, 2);
}

// A cluster behind the SSH server: every master, like the seed, is reached
// through a tunnel of its own to the address the cluster reports.
TEST_F(SSHTunnelServer, ClusterNodesEachGetATunnel) {
    if (!vantor::test::redisClusterAvailable()) GTEST_SKIP() << "redis-server cannot run a cluster here";
    auto& cluster = vantor::test::RedisClusterServers::plain();
    auto config = tunnelConfig(sshd_->userKeyPath());
    config->host = q(cluster.host());
    config->port = cluster.port(1);
    config->clusterMode = true;

    auto connector = std::make_unique<RedisConnector>(config, alerts, keychain);
    connector->setDelegate(delegate);
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000));
    ASSERT_EQ(delegate->caseNames(), (Names{"resolving", "connected"})) << sshLog();
    ASSERT_NE(delegate->client, nullptr);
    auto client = std::dynamic_pointer_cast<RedisCluster>(delegate->client);
    ASSERT_NE(client, nullptr);
    // The seed's tunnel served discovery only.
    EXPECT_TRUE(test::waitUntil([&] { return client->tunnelProcessIds().empty(); }, vantor::test::patienceMs));

    // Keys of every master, written through the tunnels and read on the nodes themselves.
    std::set<int> owners;
    for (const std::string key : {"ssh:1", "ssh:2", "ssh:3", "ssh:4", "ssh:5", "ssh:6", "ssh:7", "ssh:8"}) {
        SCOPED_TRACE(key);
        auto written = test::awaitResult(client->send(QStringLiteral("SET"), {q(key), q("via " + key)}), 120000);
        ASSERT_TRUE(written.ok()) << written.error().message();
        owners.insert(cluster.ownerOfKey(key));
        EXPECT_EQ(cluster.cli(cluster.ownerOfKey(key), {"GET", key}), "via " + key + "\n");
    }
    ASSERT_EQ(owners.size(), std::size_t(cluster.size()));
    const std::vector<qint64> processes = client->tunnelProcessIds();
    EXPECT_EQ(processes.size(), std::size_t(cluster.size()));
    EXPECT_EQ(std::set<qint64>(processes.begin(), processes.end()).size(), processes.size());
    for (qint64 pid : processes) EXPECT_TRUE(processAlive(pid));

    // The combined scan walks every master through its tunnel.
    std::set<std::string> seen;
    std::string cursor = "0";
    do {
        auto page = test::awaitResult(
            client->send(QStringLiteral("SCAN"), {q(cursor), QStringLiteral("MATCH"), QStringLiteral("ssh:*")}),
            120000);
        ASSERT_TRUE(page.ok()) << page.error().message();
        const auto* parts = page.value().array();
        ASSERT_TRUE(parts && parts->size() == 2);
        cursor = parts->at(0).string().value_or("0");
        for (const auto& name : *parts->at(1).array()) seen.insert(name.string().value_or(""));
    } while (cursor != "0");
    EXPECT_EQ(seen.size(), 8u);

    // Every ssh ends with the client.
    delegate->client.reset();
    client.reset();
    connector.reset();
    for (qint64 pid : processes) EXPECT_TRUE(test::waitUntil([&] { return !processAlive(pid); }, vantor::test::patienceMs)) << pid;

    // The seed's tunnel failing is the cluster's failure, with ssh's reason.
    RedisServer closed;
    const int closedPort = closed.port();
    closed.stop();
    struct Case {
        std::string key;
        int seedPort;
        SSHError::Kind kind;
        const char* logText;
    };
    for (const Case& c : {Case{sshd_->strangerKeyPath(), cluster.port(0), SSHError::Kind::authFailed, "Permission denied"},
                          Case{sshd_->userKeyPath(), closedPort, SSHError::Kind::forwardingFailed, "Connection refused"}}) {
        SCOPED_TRACE(c.logText);
        delegate = std::make_shared<test::RecordingDelegate>();
        config->sshPrivateKey = Bookmark::fromFilePath(q(c.key));
        config->port = c.seedPort;
        connector = std::make_unique<RedisConnector>(config, alerts, keychain);
        connector->setDelegate(delegate);
        connector->connect();
        ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000));
        EXPECT_EQ(delegate->caseNames(), (Names{"resolving", "sshError"}));
        ASSERT_NE(sshFailure(), nullptr);
        EXPECT_EQ(sshFailure()->kind, c.kind);
        EXPECT_NE(sshLog().find(c.logText), std::string::npos) << sshLog();
    }
}

// A cluster with TLS and a password behind the SSH server: each node's tunnel
// carries TLS, verified against the trusted CA, and every node gets AUTH; a
// certificate from an unknown CA stops the connection.
TEST_F(SSHTunnelServer, TlsClusterNodesThroughTheirTunnels) {
    if (!vantor::test::redisClusterAvailable()) GTEST_SKIP() << "redis-server cannot run a cluster here";
    auto& cluster = vantor::test::RedisClusterServers::secure();
    const auto& material = vantor::test::testTlsMaterial();
    struct Case {
        const char* name;
        const std::string& trustedCa;
        bool connects;
    };
    for (const Case& c : {Case{"trusted CA", material.caCertPath, true},
                          Case{"unknown CA", material.otherCaCertPath, false}}) {
        SCOPED_TRACE(c.name);
        ::setenv("SSL_CERT_FILE", c.trustedCa.c_str(), 1);
        delegate = std::make_shared<test::RecordingDelegate>();
        auto config = tunnelConfig(sshd_->userKeyPath());
        config->host = q(cluster.host());
        config->port = cluster.port(0);
        config->clusterMode = true;
        config->sslMode = SSLMode::enabled;
        config->storePassword = true;
        config->passwordKeychainId = Config::passwordItemKey(config->id);
        keychain.set(config->passwordKeychainId, QStringLiteral("cluster-secret"));

        auto connector = std::make_unique<RedisConnector>(config, alerts, keychain);
        connector->setDelegate(delegate);
        connector->connect();
        ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000));
        if (!c.connects) {
            EXPECT_NE(delegate->caseNames().back(), "connected");
            EXPECT_EQ(delegate->client, nullptr);
            ::unsetenv("SSL_CERT_FILE");
            continue;
        }
        ASSERT_EQ(delegate->caseNames(), (Names{"resolving", "connected"})) << sshLog();
        auto client = std::dynamic_pointer_cast<RedisCluster>(delegate->client);
        ASSERT_NE(client, nullptr);

        std::set<int> owners;
        for (const std::string key : {"tls-ssh:1", "tls-ssh:2", "tls-ssh:3", "tls-ssh:4", "tls-ssh:5", "tls-ssh:6",
                                      "tls-ssh:7", "tls-ssh:8"}) {
            SCOPED_TRACE(key);
            auto written = test::awaitResult(client->send(QStringLiteral("SET"), {q(key), q("via " + key)}), 120000);
            ASSERT_TRUE(written.ok()) << written.error().message();
            owners.insert(cluster.ownerOfKey(key));
            EXPECT_EQ(cluster.cli(cluster.ownerOfKey(key), {"GET", key}), "via " + key + "\n");
        }
        EXPECT_EQ(owners.size(), std::size_t(cluster.size()));
        EXPECT_EQ(client->tunnelProcessIds().size(), std::size_t(cluster.size()));

        delegate->client.reset();
        client.reset();
        connector.reset();
        ::unsetenv("SSL_CERT_FILE");
    }
}

// A reconnect of a cluster behind the SSH server ends the old client's ssh
// processes and connections, though a view still holds that client.
TEST_F(SSHTunnelServer, ClusterReconnectEndsTheOldTunnelsWhileHeld) {
    if (!vantor::test::redisClusterAvailable()) GTEST_SKIP() << "redis-server cannot run a cluster here";
    auto& cluster = vantor::test::RedisClusterServers::plain();
    auto config = tunnelConfig(sshd_->userKeyPath());
    config->host = q(cluster.host());
    config->port = cluster.port(0);
    config->clusterMode = true;

    auto connector = std::make_unique<RedisConnector>(config, alerts, keychain);
    connector->setDelegate(delegate);
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, 180000));
    ASSERT_EQ(delegate->caseNames(), (Names{"resolving", "connected"})) << sshLog();
    // The view's hold on the first client.
    auto held = std::dynamic_pointer_cast<RedisCluster>(delegate->client);
    ASSERT_NE(held, nullptr);
    for (const std::string key : {"held:1", "held:2", "held:3", "held:4", "held:5", "held:6", "held:7", "held:8"}) {
        auto written = test::awaitResult(held->send(QStringLiteral("SET"), {q(key), QStringLiteral("v")}), 120000);
        ASSERT_TRUE(written.ok()) << written.error().message();
    }
    const std::vector<qint64> processes = held->tunnelProcessIds();
    ASSERT_FALSE(processes.empty());
    for (qint64 pid : processes) EXPECT_TRUE(processAlive(pid));

    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->connectedCalls == 2; }, 180000)) << sshLog();
    for (qint64 pid : processes) EXPECT_TRUE(test::waitUntil([&] { return !processAlive(pid); }, vantor::test::patienceMs)) << pid;
    EXPECT_TRUE(held->tunnelProcessIds().empty());
    EXPECT_EQ(held->openConnectionCount(), 0u);
}

}  // namespace
}  // namespace dravo
