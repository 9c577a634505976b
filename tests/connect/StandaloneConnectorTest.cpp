// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <cstdlib>
#include <regex>

#include "ConnectTestSupport.h"
#include "connect/AuditRedis.h"
#include "connect/ConnectionStatusText.h"
#include "connect/RedisConnector.h"
#include "connect/StandaloneRedisConnector.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "model/DravoError.h"
#include "platform/SettingsStore.h"
#include "runtime/BlockingCalls.h"
#include "support/RedisServer.h"
#include "support/Patience.h"

namespace dravo {
namespace {

using Names = std::vector<std::string>;
using vantor::test::RedisServer;
using vantor::test::RedisServerOptions;

// Sends a default-constructed object through the callback and returns it by value, so a test can
// change single fields right inside a RedisServer constructor argument.
RedisServerOptions serverOptions(const std::function<void(RedisServerOptions&)>& set) {
    RedisServerOptions options;
    set(options);
    return options;
}

RedisServerOptions withPassword(std::string password) {
    // The callback moves out of the captured parameter. That works because serverOptions runs it
    // once, before this function returns; a second run would find a moved-from string.
    return serverOptions([&](RedisServerOptions& o) { o.requirePass = std::move(password); });
}

RedisServerOptions withTls(bool authClients) {
    return serverOptions([&](RedisServerOptions& o) {
        o.tls = true;
        // With true the server also demands a certificate from the client, which is what the
        // tests' "mutual" servers are for.
        o.tlsAuthClients = authClients;
    });
}

// The statuses of an opening that succeeds, in order. Tests compare the whole list, so a missing,
// extra or repeated status fails them. "authenticating" belongs to it even when the server has no
// password.
const Names connectedSequence = {"resolving", "connecting", "authenticating", "connected"};

// A loopback port that nothing listens on.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel to pick a free one;
    // getsockname below reads back which one it picked.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The socket was bound but never listened, and it is closed by now, so a connection to this
    // port is refused. The kernel stores the port in network byte order, hence the conversion.
    return ntohs(address.sin_port);
}

// The number after "name:calls=" in INFO commandstats, 0 when absent.
int commandCalls(const RedisServer& server, const std::string& name) {
    // The statistics count commands from all clients of the server, not from one connection, so a
    // test that needs exact numbers starts a server of its own.
    const std::string stats = server.cli({"INFO", "commandstats"});
    std::smatch match;
    // A line such as "cmdstat_ping:calls=3,usec=9" gives 3 for the name "ping". The name goes into
    // the pattern unescaped, so it must be a plain lower-case command name.
    if (std::regex_search(stats, match, std::regex("cmdstat_" + name + ":calls=([0-9]+)")))
        return std::stoi(match[1]);
    // A command that has not run yet has no line at all. Returning 0 for it lets the tests poll
    // this function until the count they want appears.
    return 0;
}

// Counts the cli connection that asks the question as well, so a single open connection of the
// connector reads as 2.
int connectedClients(const RedisServer& server) {
    std::smatch match;
    const std::string info = server.cli({"INFO", "clients"});
    if (std::regex_search(info, match, std::regex("connected_clients:([0-9]+)"))) return std::stoi(match[1]);
    // No server reports -1, so a reply without the line cannot match an expected count and a
    // polling test goes on waiting.
    return -1;
}

// Holds what a connector is given: keychain, alerts and a recording delegate, fresh for each test.
// Tests keep the connector in a local variable, so their reference to it is gone before these
// members are destroyed. A test with several openings puts in a new delegate for each, so that
// their statuses do not mix.
class StandaloneConnector : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running. This also covers the tests that start
        // no server, such as UnreachableServers.
        if (!vantor::test::redisServerAvailable()) GTEST_SKIP() << "redis-server is not installed";
    }

    ConfigPtr configFor(const RedisServer& server, SSLMode sslMode = SSLMode::disabled) {
        return test::makeConfig(server.host(), server.port(), sslMode);
    }

    // The flag, the key in the config and the keychain entry have to agree, because the connector
    // receives only the config and the keychain, never the password itself. The key is derived
    // from the config's id, so two configs do not share an entry unless they share an id.
    void storePassword(Config& config, const QString& password) {
        config.storePassword = true;
        config.passwordKeychainId = Config::passwordItemKey(config.id);
        keychain.set(config.passwordKeychainId, password);
    }

    // Starts a connector and runs the event loop until it reports connected
    // or a problem.
    std::shared_ptr<StandaloneRedisConnector> start(const ConfigPtr& config) {
        auto connector = StandaloneRedisConnector::make(config, alerts, keychain);
        // The delegate has to be in place before connect, or the first status, "resolving", could
        // go unrecorded.
        connector->setDelegate(delegate);
        connector->connect();
        // The result of the wait is dropped, so a timeout does not fail here but in the caller's
        // checks of the recorded statuses.
        test::waitUntil([&] { return delegate->hasFinalStatus(); }, vantor::test::patienceMs);
        return connector;
    }

    // Reads the newest status of the current delegate, so at least one must have been recorded;
    // back() on an empty list is undefined.
    QString lastStatusText(const ConfigPtr& config) const {
        return connectionStatusText(config.get(), delegate->statuses.back());
    }

    test::ScopedSettings settings;
    test::ScopedConfirmer scripted;
    InMemoryKeychain keychain;
    test::RecordingAlerts alerts;
    // The fixture holds the delegate through this one pointer. ReleasedDelegateHearsNothing
    // depends on that: resetting it must destroy the delegate unless the connector keeps it alive.
    std::shared_ptr<test::RecordingDelegate> delegate = std::make_shared<test::RecordingDelegate>();
};

TEST_F(StandaloneConnector, ServerWithoutPassword) {
    RedisServer server;
    auto config = configFor(server);
    auto connector = start(config);
    EXPECT_EQ(delegate->caseNames(), connectedSequence);
    EXPECT_EQ(delegate->connectedCalls, 1);
    // Without a tunnel the delegate gets the very config object that was passed in, not a copy;
    // TunnelEndUsesTheTunnelCopy shows the other case.
    EXPECT_EQ(delegate->connectedConfig, config);
    ASSERT_NE(delegate->client, nullptr);
    EXPECT_TRUE(delegate->client->isConnected());
    EXPECT_FALSE(delegate->client->isCluster());
    EXPECT_EQ(connector->redis(), delegate->client);
    // Asks the server over the cli's own connection whether the client gave its name. The answer
    // is polled, since the two connections are not in step with each other.
    EXPECT_TRUE(test::waitUntil([&] {
        return server.cli({"CLIENT", "LIST"}).find("name=Dravo") != std::string::npos;
    }));
}

TEST_F(StandaloneConnector, Passwords) {
    RedisServer server(serverOptions([](RedisServerOptions& o) {
        o.requirePass = "s3cret";
        o.aclUsers = {{"app", "apppass"}};
    }));
    // A null username stands for the default user, and a null text means there is no failure
    // message to compare.
    const struct {
        const char* name;
        QString username;
        QString password;
        const char* lastStatus;
        const char* text;
    } cases[] = {
        {"right password", {}, QStringLiteral("s3cret"), "connected", nullptr},
        {"wrong password",
         {},
         QStringLiteral("nope"),
         "authenticationFailed",
         "(Authentication) Error: invalid username-password pair or user is disabled."},
        {"ACL user", QStringLiteral("app"), QStringLiteral("apppass"), "connected", nullptr},
        {"ACL user, wrong password", QStringLiteral("app"), QStringLiteral("nope"), "authenticationFailed",
         "(Authentication) Error: invalid username-password pair or user is disabled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty record, so a final status left over from the case before
        // cannot end the wait in start early.
        delegate = std::make_shared<test::RecordingDelegate>();
        auto config = configFor(server);
        config->username = c.username;
        storePassword(*config, c.password);
        auto connector = start(config);
        ASSERT_FALSE(delegate->statuses.empty());
        EXPECT_EQ(delegate->caseNames().back(), c.lastStatus);
        if (c.text) {
            EXPECT_EQ(lastStatusText(config).toStdString(), c.text);
        }
        // The connection stays open and registered either way.
        ASSERT_NE(connector->connection(), nullptr);
        EXPECT_TRUE(connector->connection()->isConnected());
        // The audit is found through the raw connection pointer, so the connector has to keep the
        // connection alive during these checks.
        auto audit = AuditRedis::lookup(connector->connection().get());
        ASSERT_NE(audit, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return !audit->history().empty(); }));
        // AUTH must be the very first recorded command; anything sent ahead of it would be refused
        // by a server that wants a password.
        EXPECT_EQ(audit->history()[0].command, QStringLiteral("auth"));
        // Every recorded argument must be the mask, whatever its place, so neither a password nor
        // an ACL user name may show up in the history.
        for (const auto& arg : audit->history()[0].args) EXPECT_EQ(arg, RedisArg(QStringLiteral("********")));
    }
}

TEST_F(StandaloneConnector, PasswordForAServerWithoutOneStillConnects) {
    RedisServer server;
    auto config = configFor(server);
    // Redis answers AUTH with an error when no password is configured. The opening must not treat
    // that as a failed login, so the full sequence up to "connected" is expected.
    storePassword(*config, QStringLiteral("unneeded"));
    auto connector = start(config);
    EXPECT_EQ(delegate->caseNames(), connectedSequence);
}

TEST_F(StandaloneConnector, TypedPassword) {
    RedisServer server(withPassword("typed"));
    auto config = configFor(server);
    // With no stored password to try, the connector has to turn to the delegate with a prompt.
    config->storePassword = false;
    // Plays the user by answering from within the prompt callback. The title is checked here
    // because the prompt is at hand only during the call.
    delegate->answerPrompt = [](PasswordPrompt& prompt) {
        EXPECT_EQ(prompt.title(), QStringLiteral("Authentication required"));
        prompt.answer(QStringLiteral("typed"));
    };
    auto connector = start(config);
    EXPECT_EQ(delegate->caseNames(), connectedSequence);
    EXPECT_EQ(delegate->prompts.size(), 1u);

    // Cancelling goes on without AUTH: connected, but the server refuses commands.
    delegate = std::make_shared<test::RecordingDelegate>();
    // An empty optional means cancelled, which is not the same as typing an empty password.
    delegate->answerPrompt = [](PasswordPrompt& prompt) { prompt.answer(std::nullopt); };
    connector = start(config);
    EXPECT_EQ(delegate->caseNames(), connectedSequence);
    auto reply = test::awaitResult(delegate->client->send(QStringLiteral("GET"), {QStringLiteral("k")}));
    EXPECT_FALSE(reply.ok());
}

TEST_F(StandaloneConnector, WithoutDelegateThePromptIsNeverShown) {
    RedisServer server(withPassword("typed"));
    auto config = configFor(server);
    config->storePassword = false;
    auto connector = StandaloneRedisConnector::make(config, alerts, keychain);
    connector->connect();
    // No delegate records statuses here, so the appearance of a client is the sign that the
    // opening has come this far.
    ASSERT_TRUE(test::waitUntil([&] { return connector->redis() != nullptr; }));
    test::spin(100);
    // The server wants a password and nobody can be asked, so the opening stops short of starting
    // the timer. In ReleasedDelegateHearsNothing the timer does start without a delegate, because
    // that server needs no password.
    EXPECT_FALSE(connector->hasKeepAliveTimer());
}

TEST_F(StandaloneConnector, Tls) {
    // Also on 127.0.0.2, a name its certificate does not hold.
    RedisServer plain(serverOptions([](RedisServerOptions& o) {
        o.tls = true;
        o.extraArgs = {"--bind", "127.0.0.1", "127.0.0.2"};
    }));
    RedisServer mutual(withTls(true));
    const auto& material = vantor::test::testTlsMaterial();
    // The two servers are held by reference and outlive the table. A null trustedCa leaves the
    // environment alone: the insecure cases connect without any CA, while the enabled ones depend
    // on which CA file is named.
    const struct {
        const char* name;
        const RedisServer& server;
        const char* host;
        SSLMode mode;
        bool clientCertificate;
        const char* trustedCa;
        const char* lastStatus;
        const char* text;  // of a failure
    } cases[] = {
        {"insecure", plain, "127.0.0.1", SSLMode::insecure, false, nullptr, "connected", nullptr},
        {"client certificate required and given", mutual, "127.0.0.1", SSLMode::insecure, true, nullptr, "connected",
         nullptr},
        {"enabled, trusted CA", plain, "127.0.0.1", SSLMode::enabled, false, material.caCertPath.c_str(), "connected",
         nullptr},
        {"enabled, unknown CA", plain, "127.0.0.1", SSLMode::enabled, false, material.otherCaCertPath.c_str(), "error",
         "SSL error: Unable to validate certificate: the certificate's issuer \u201cCN=Dravo Test CA\u201d is not "
         "trusted"},
        {"enabled, name not in the certificate", plain, "127.0.0.2", SSLMode::enabled, false,
         material.caCertPath.c_str(), "error",
         "SSL error: Cannot match ULabel: 127.0.0.2 is not a name in the server's certificate (localhost, 127.0.0.1, "
         "::1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate = std::make_shared<test::RecordingDelegate>();
        auto config = test::makeConfig(c.host, c.server.port(), c.mode);
        if (c.clientCertificate) {
            config->sslClientCertificate =
                Bookmark::fromFilePath(QString::fromStdString(material.clientCertPath));
            config->sslPrivateKey = Bookmark::fromFilePath(QString::fromStdString(material.clientKeyPath));
        }
        // OpenSSL reads its default CA file from this variable. It belongs to the whole process,
        // so it is set just around the opening and removed before the first ASSERT, which could
        // otherwise leave the loop with it still set.
        if (c.trustedCa) ::setenv("SSL_CERT_FILE", c.trustedCa, 1);
        // Nothing of the opening (the TLS context, the client's files) keeps
        // the UI thread waiting.
        const auto blockingBefore = vantor::blockingCallsOnGuardedThreads();
        std::shared_ptr<StandaloneRedisConnector> connector;
        {
            // The policy object lives only as long as this block, so it covers the opening alone;
            // the connector is declared outside because it has to outlast it.
            vantor::ScopedBlockingCallPolicy counted(vantor::BlockingCallPolicy::counted);
            connector = start(config);
        }
        // Equal numbers before and after mean that start added no blocking call, neither in the
        // cases that connect nor in those that fail.
        EXPECT_EQ(vantor::blockingCallsOnGuardedThreads(), blockingBefore);
        ::unsetenv("SSL_CERT_FILE");
        ASSERT_FALSE(delegate->statuses.empty());
        EXPECT_EQ(delegate->caseNames().back(), c.lastStatus) << lastStatusText(config).toStdString();
        if (c.text) EXPECT_EQ(lastStatusText(config).toStdString(), c.text);
    }
    // TLS failures reach the user through the status alone; none of the cases above may raise an
    // alert as well.
    EXPECT_TRUE(alerts.alerts.empty());

    // "enabled" checks the name the user typed: a name that reaches the
    // server but is not in its certificate is refused.
    char hostName[256] = {};
    ::gethostname(hostName, sizeof hostName - 1);
    auto resolved = vantor::SocketAddress::resolving(hostName, plain.port());
    // Depends on the machine: the check runs only where the host name leads to the address the
    // server listens on. "localhost" is left out because the certificate does hold that name, so
    // no mismatch would occur.
    if (resolved.ok() && resolved.value().ipText() == "127.0.0.1" && std::string(hostName) != "localhost") {
        delegate = std::make_shared<test::RecordingDelegate>();
        auto config = test::makeConfig(hostName, plain.port(), SSLMode::enabled);
        ::setenv("SSL_CERT_FILE", material.caCertPath.c_str(), 1);
        auto connector = start(config);
        ::unsetenv("SSL_CERT_FILE");
        EXPECT_EQ(lastStatusText(config).toStdString(),
                  "SSL error: Cannot match ULabel: " + std::string(hostName) +
                      " is not a name in the server's certificate (localhost, 127.0.0.1, ::1)");
    }

    // TLS 1.3 completes the client's side of the handshake before the server
    // checks the certificate: the server's refusal shows on the first command.
    delegate = std::make_shared<test::RecordingDelegate>();
    // No client certificate is set in this config, although the server demands one.
    auto connector = start(configFor(mutual, SSLMode::insecure));
    // Both outcomes are accepted. If the opening already ended in an error there is no command to
    // try; if it got as far as "connected", the refusal has to show in the reply to PING.
    if (delegate->caseNames().back() == "connected") {
        auto reply = test::awaitResult(delegate->client->send(QStringLiteral("PING")));
        EXPECT_FALSE(reply.ok());
    }
}

TEST_F(StandaloneConnector, ClientCertificateTheServerWantsIsNamed) {
    RedisServer mutual(withTls(true));
    auto config = configFor(mutual, SSLMode::insecure);
    // The returned connector is dropped at once, since the checks need only the statuses that the
    // delegate has recorded.
    start(config);
    ASSERT_EQ(delegate->caseNames().back(), "error");
    EXPECT_EQ(lastStatusText(config), QStringLiteral("SSL error: Handshake failed: the server wants a client certificate"));
}

// The name-mismatch failure as the connection window's status shows it.
TEST_F(StandaloneConnector, TlsNameMismatchScreenshot) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    // Without the variable the test is skipped, so an ordinary run writes no files.
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    RedisServer server(serverOptions([](RedisServerOptions& o) {
        o.tls = true;
        o.extraArgs = {"--bind", "127.0.0.1", "127.0.0.2"};
    }));
    auto config = test::makeConfig("127.0.0.2", server.port(), SSLMode::enabled);
    config->name = QStringLiteral("Staging cache");
    ::setenv("SSL_CERT_FILE", vantor::test::testTlsMaterial().caCertPath.c_str(), 1);
    start(config);
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_EQ(delegate->caseNames().back(), "error");
    // Saving an image does not create missing folders, so the path has to exist before the first
    // save.
    QDir().mkpath(folder);
    ConnectionStatusToolbarView view;
    view.setConfig(config);
    // The config is handed over before the status because the text is made from both, as the call
    // to connectionStatusText below shows.
    view.updateStatus(delegate->statuses.back());
    // In a wide window, and in a narrow one, where the cut text is whole in the tool tip.
    view.resize(760, view.height());
    view.show();
    EXPECT_TRUE(view.grab().save(folder + "/connection-status-tls-name-mismatch.png"));
    view.resize(420, view.height());
    EXPECT_TRUE(view.grab().save(folder + "/connection-status-tls-name-mismatch-narrow.png"));
    EXPECT_EQ(view.statusLabel()->toolTip(), connectionStatusText(config.get(), delegate->statuses.back()));
}

TEST_F(StandaloneConnector, UnreachableServers) {
    // closedPort runs while the table is built, so its port is already free again when the first
    // opening starts. Names under ".invalid" are reserved never to resolve, which makes the second
    // case independent of the network.
    const struct {
        const char* host;
        int port;
        const char* text;
    } cases[] = {
        {"127.0.0.1", closedPort(), "Error: Connection refused"},
        {"no-such-host.invalid", 6379, "Error: Host cannot be resolved"},
    };
    for (const auto& c : cases) {
        delegate = std::make_shared<test::RecordingDelegate>();
        auto config = test::makeConfig(c.host, c.port);
        auto connector = start(config);
        EXPECT_EQ(delegate->caseNames().back(), "error") << c.host;
        EXPECT_EQ(lastStatusText(config).toStdString(), c.text);
        // When no connection came about there is no client either. A refused login or a silent
        // server differs: there the connector still holds one.
        EXPECT_EQ(connector->redis(), nullptr);
    }
}

// A loopback listener that takes connections and never says a word.
class SilentListener {
  public:
    // Nothing ever calls accept. Once the socket listens, the kernel completes incoming
    // connections by itself and queues them, up to the backlog of 16, so a client sees a
    // successful connect and then waits for an answer in vain.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        // The bind left the choice of port to the kernel, so the real number is known only after
        // getsockname.
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(StandaloneConnector, SilentServerIsNeverShownAsConnected) {
    SilentListener listener;
    // Covers both first questions an opening can ask: with a password it waits for the answer to
    // AUTH, without one for the answer to PING. Either way silence has to end in an error. The
    // loop variable hides the helper function of the same name.
    for (const bool withPassword : {false, true}) {
        delegate = std::make_shared<test::RecordingDelegate>();
        auto config = test::makeConfig("127.0.0.1", listener.port());
        if (withPassword) storePassword(*config, QStringLiteral("pw"));
        auto connector = StandaloneRedisConnector::make(config, alerts, keychain);
        // Set before connect so that it applies to this opening. The 300 ms come back in the
        // expected text as "0.3 seconds".
        connector->setAnswerTimeout(std::chrono::milliseconds(300));
        connector->setDelegate(delegate);
        connector->connect();
        ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }, vantor::test::patienceMs)) << withPassword;
        EXPECT_EQ(delegate->caseNames(), (Names{"resolving", "connecting", "authenticating", "error"}))
            << withPassword;
        EXPECT_EQ(lastStatusText(config).toStdString(), "Error: The server did not answer within 0.3 seconds.");
        EXPECT_EQ(delegate->connectedCalls, 0);
        // The client object is still there after the timeout, but its connection must have been
        // closed.
        EXPECT_FALSE(connector->redis()->isConnected());
    }
}

TEST_F(StandaloneConnector, ServerShutdownReportsDisconnected) {
    RedisServer server;
    auto connector = start(configFor(server));
    ASSERT_EQ(delegate->caseNames().back(), "connected");
    server.stop();
    // Looks at the newest status, because the statuses of the successful opening stay in the
    // record in front of it.
    ASSERT_TRUE(test::waitUntil([&] { return delegate->caseNames().back() == "disconnected"; }));
    // The closed connection stays the client, and the timer keeps running.
    EXPECT_NE(connector->redis(), nullptr);
    EXPECT_FALSE(connector->redis()->isConnected());
    EXPECT_TRUE(connector->hasKeepAliveTimer());
}

TEST_F(StandaloneConnector, RequestTimeoutSettingBoundsAStalledServer) {
    // Has to be stored before the connector opens its connection. The value is in seconds, as the
    // "within 1 s" of the expected error shows.
    settings.store().setValue(SettingsKeys::requestTimeout, 1);
    RedisServer server;
    auto connector = start(configFor(server));
    ASSERT_EQ(delegate->caseNames().back(), "connected");
    // The server holds back its replies for 6000 ms, far longer than the 1 s limit, so an error
    // after one second can only come from the client's own timeout.
    ASSERT_EQ(server.cli({"CLIENT", "PAUSE", "6000"}), "OK\n");
    // The outer wait must last longer than the request timeout, or it would give up before the
    // error under test arrives.
    auto stalled = test::awaitResult(connector->redis()->send("GET", {"k"}), vantor::test::patienceMs);
    ASSERT_FALSE(stalled.ok());
    EXPECT_NE(stalled.error().message().find("did not answer within 1 s"), std::string::npos)
        << stalled.error().message();
}

TEST_F(StandaloneConnector, KeepAlive) {
    RedisServer server;
    auto withTimer = configFor(server);
    auto connector = StandaloneRedisConnector::make(withTimer, alerts, keychain);
    // Shortens the interval so that several pings fit into a test; it is set before connect, ahead
    // of the timer's start.
    connector->setKeepAliveInterval(std::chrono::milliseconds(100));
    connector->setDelegate(delegate);
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }));
    EXPECT_TRUE(connector->hasKeepAliveTimer());
    // The opening sends one PING itself, so a count of 3 needs at least two more from the timer.
    // One tick alone would not show that it repeats.
    EXPECT_TRUE(test::waitUntil([&] { return commandCalls(server, "ping") >= 3; }, vantor::test::patienceMs));
    // Lets go of the first connector, so that its timer does not keep running during the second
    // half.
    connector.reset();

    RedisServer quiet;
    auto withoutTimer = configFor(quiet);
    withoutTimer->keepAlive = false;
    delegate = std::make_shared<test::RecordingDelegate>();
    connector = StandaloneRedisConnector::make(withoutTimer, alerts, keychain);
    // The short interval is set here too, so that a timer started by mistake would show itself
    // within the wait below.
    connector->setKeepAliveInterval(std::chrono::milliseconds(100));
    connector->setDelegate(delegate);
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }));
    EXPECT_FALSE(connector->hasKeepAliveTimer());
    // 400 ms is four intervals of 100 ms, enough for a running timer to raise the count above the
    // single PING expected next.
    test::spin(400);
    // Only the opening's PING, which showed the server answers.
    EXPECT_EQ(commandCalls(quiet, "ping"), 1);
}

TEST_F(StandaloneConnector, ReconnectClosesTheOldConnectionWithQuit) {
    RedisServer server;
    auto connector = start(configFor(server));
    // Keeping a reference lets the test look at the old connection after the connector has
    // replaced it. It also keeps its address from being reused, which would spoil the comparison
    // with the new one.
    auto first = connector->connection();
    // Removes the first opening's statuses, so that the wait and the sequence check below see the
    // second opening alone.
    delegate->statuses.clear();
    connector->connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }));
    EXPECT_EQ(delegate->caseNames(), connectedSequence);
    EXPECT_NE(connector->connection(), first);
    EXPECT_FALSE(first->isConnected());
    // The server has to have received QUIT, which tells an orderly close from a socket that was
    // merely dropped.
    EXPECT_TRUE(test::waitUntil([&] { return commandCalls(server, "quit") == 1; }));
    // The cli's own connection and the new one.
    EXPECT_TRUE(test::waitUntil([&] { return connectedClients(server) == 2; }));
}

TEST_F(StandaloneConnector, SecondConnectWinsCleanly) {
    RedisServer server;
    auto config = configFor(server);
    const struct {
        const char* name;
        const char* restartAt;  // the status of the first attempt at which connect runs again
    } cases[] = {{"while resolving", "resolving"}, {"while opening", "connecting"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate = std::make_shared<test::RecordingDelegate>();
        auto connector = StandaloneRedisConnector::make(config, alerts, keychain);
        connector->setDelegate(delegate);
        connector->connect();
        // Runs the event loop just until the first attempt reports the wanted status, so that the
        // second connect cuts in at a known stage.
        ASSERT_TRUE(test::waitUntil(
            [&] { return !delegate->statuses.empty() && delegate->caseNames().back() == c.restartAt; }));
        // Marks where the first attempt's record ends. Restarting at "connecting" usually finds
        // two entries, "resolving" and "connecting", and the statuses from index 2 on then have to
        // be the full sequence of the second attempt.
        const std::size_t before = delegate->statuses.size();
        connector->connect();
        ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }));
        // Gives late results of the overtaken attempt time to arrive; a stray status or a second
        // connected call would then fail the checks below.
        test::spin(200);
        const Names names = delegate->caseNames();
        const Names after(names.begin() + long(before), names.end());
        EXPECT_EQ(after, connectedSequence);
        EXPECT_EQ(delegate->connectedCalls, 1);
        // The overtaken attempt may not leave a connection open on the server. The count is 2 in
        // both rounds, because the connector of the first round is released at the end of its loop
        // pass.
        EXPECT_TRUE(test::waitUntil([&] { return connectedClients(server) == 2; }));
    }
}

TEST_F(StandaloneConnector, SshWithoutHostReportsOnlyThat) {
    auto config = test::makeConfig("127.0.0.1", 6379);
    config->overSSH = true;
    auto connector = start(config);
    // The missing host counts as a final status, so start returns. No "resolving" follows it,
    // which shows that the connector does not fall back to a direct connection.
    EXPECT_EQ(delegate->caseNames(), Names{"sshMissingHost"});
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(StandaloneConnector, TunnelEndUsesTheTunnelCopy) {
    RedisServer server;
    auto config = test::makeConfig("redis.internal", 6379);
    config->overSSH = true;
    config->sshHost = QStringLiteral("bastion");
    // Turned off in the original config, so that a timer running at the end can only be due to the
    // copy.
    config->keepAlive = false;
    auto connector = StandaloneRedisConnector::make(config, alerts, keychain);
    connector->setDelegate(delegate);
    // What the tunnel does once its local end listens.
    connector->sshTunnelConnected(server.port());
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }));
    EXPECT_EQ(delegate->caseNames(),
              (Names{"sshConnected", "resolving", "connecting", "authenticating", "connected"}));
    ASSERT_NE(delegate->connectedConfig, nullptr);
    // The delegate gets the config that was really connected to: the loopback address and the
    // tunnel's local port instead of "redis.internal" and 6379.
    EXPECT_EQ(delegate->connectedConfig->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(delegate->connectedConfig->port, server.port());
    // The copy has no keepAlive setting: the timer runs.
    EXPECT_TRUE(connector->hasKeepAliveTimer());
}

TEST_F(StandaloneConnector, AlertModeAsksBeforeWrites) {
    RedisServer server;
    auto config = configFor(server);
    config->protectionLevel = ProtectionLevel::alert;
    auto connector = start(config);
    // Answer 0 stands for refusing, as the failed SET and the missing key show.
    scripted.confirmer->answer = 0;
    auto refused = test::awaitResult(
        delegate->client->send(QStringLiteral("SET"), {QStringLiteral("k"), QStringLiteral("v")}));
    EXPECT_FALSE(refused.ok());
    // One question in total means that the commands of the opening itself did not ask for
    // confirmation.
    EXPECT_EQ(scripted.confirmer->asked.size(), 1u);
    // Asks the server directly through the cli, so the check does not depend on what the guarded
    // client reports.
    EXPECT_EQ(server.cli({"EXISTS", "k"}), "0\n");
}

TEST_F(StandaloneConnector, FacadeUsesTheStandaloneConnector) {
    RedisServer server;
    auto config = configFor(server);
    // A config with no cluster mode chosen has to lead to the standalone connector.
    config->clusterMode.reset();
    RedisConnector connector(config, alerts, keychain);
    ASSERT_NE(connector.standaloneConnector(), nullptr);
    // Before connect there is no client yet, so callers of the facade have to expect null.
    EXPECT_EQ(connector.redis(), nullptr);
    connector.setDelegate(delegate);
    connector.connect();
    ASSERT_TRUE(test::waitUntil([&] { return delegate->hasFinalStatus(); }));
    EXPECT_EQ(delegate->caseNames(), connectedSequence);
    EXPECT_EQ(connector.redis(), delegate->client);
    EXPECT_NE(connector.connection(), nullptr);
}

TEST_F(StandaloneConnector, ReleasedDelegateHearsNothing) {
    RedisServer server;
    auto connector = StandaloneRedisConnector::make(configFor(server), alerts, keychain);
    connector->setDelegate(delegate);
    std::weak_ptr<test::RecordingDelegate> weak = delegate;
    // Drops the only strong reference of the test. If the connector held one of its own, the weak
    // pointer would not be expired at the end.
    delegate.reset();
    connector->connect();
    // With no delegate left to record a status, the timer serves as the sign that the opening ran
    // to its end.
    ASSERT_TRUE(test::waitUntil([&] { return connector->hasKeepAliveTimer(); }));
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace dravo
