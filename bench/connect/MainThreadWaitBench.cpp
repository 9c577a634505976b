// How long the main thread waits on other threads while connections change:
// it samples the main thread's kernel wait channel every 2 ms (see
// MainThreadWaits.h) while the program's connectors
//   tls      connect over TLS, 8 times each: without verification, with
//            verification against the system's trust roots plus the test
//            CA, and with a client certificate and key read from files;
//   ssh      start an SSH tunnel whose custom ssh config file is gone (the
//            host is an alias only that file named), 4 times, each failing;
//   failover keep reading a key of a cluster master that is killed, until
//            its replica, promoted, answers;
//   window   as a user meets them: connection windows (with the program's
//            own alerts, closed as they show) that open over TLS, 4 times,
//            and over SSH with the config file gone, 4 times (best under a
//            display: QT_QPA_PLATFORM=xcb);
//   keychain connect 8 times with a password saved in the user's keyring
//            (the Secret Service: run under a session bus with a keyring,
//            e.g. dbus-run-session and an unlocked gnome-keyring-daemon).
// Prints per scenario the longest main-thread futex wait, their total and
// count, and the longest gap of a 5 ms timer on the main thread.
// Run on demand:
//   main_thread_wait_bench [scenario ...]   (default: all four)
// DRAVO_WAIT_STACKS=1 prints the main thread's stack during the longest wait.

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
#include "../Heartbeat.h"
#include "../MainThreadWaits.h"

#include "app/ErrorAlertPresenter.h"
#include "app/ManagerWindowOpener.h"
#include "connections/WindowOpener.h"
#include "model/ConfigManager.h"

#include "connect/AuditableRedis.h"
#include "connect/ConnectionStatus.h"
#include "connect/RedisArg.h"
#include "connect/RedisConnector.h"
#include "connect/RedisConnectorDelegate.h"
#include "connect/SSHPasswordAsker.h"
#include "connect/SSHTunnel.h"
#include "model/Alert.h"
#include "model/BookmarkJson.h"
#include "model/Config.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SecretServiceKeychain.h"
#include "platform/SettingsStore.h"
#include "support/RedisCluster.h"
#include "support/RedisServer.h"
#include "support/SshServer.h"

#include <QApplication>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

using namespace dravo;

namespace {

class Alerts : public AlertPresenter {
public:
    void present(const Alert&, QObject*) override { ++count; }
    int count = 0;
};

class Delegate : public RedisConnectorDelegate {
public:
    void redisConnected(std::shared_ptr<AuditableRedis> redis, std::shared_ptr<Config>) override
    {
        client = std::move(redis);
    }
    void connectionStatusChanged(const ConnectionStatus& status) override { last = status; }
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt>) override {}
    bool settled() const
    {
        return last && (last->kind() == ConnectionStatus::Kind::connected || last->isProblem());
    }
    std::optional<ConnectionStatus> last;
    std::shared_ptr<AuditableRedis> client;
};

// Runs the event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

ConfigPtr makeConfig(const std::string& host, int port, SSLMode mode)
{
    return std::make_shared<Config>(Config::makeId(), QStringLiteral("bench"), QString::fromStdString(host), port,
                                    QString(), true, QString(), mode);
}

// Connects once; returns the final status's name.
std::string connectOnce(const ConfigPtr& config, Alerts& alerts, Keychain& keychain)
{
    auto delegate = std::make_shared<Delegate>();
    auto connector = std::make_unique<RedisConnector>(config, alerts, keychain);
    connector->setDelegate(delegate);
    connector->connect();
    spinUntil([&] { return delegate->settled(); }, 60000);
    return delegate->last ? std::string(delegate->last->caseName()) : "none";
}

struct Measure {
    Measure(MainThreadWaits& waits, Heartbeat& heartbeat) : waits(waits), heartbeat(heartbeat)
    {
        waits.reset();
        heartbeat.start();
    }
    void print(const char* scenario, const std::string& outcome)
    {
        const double stall = heartbeat.stop();
        // The sampler closes a wait at its next sample.
        QThread::msleep(10);
        const auto figures = waits.take();
        std::printf("%-10s longest main-thread futex wait %7.1f ms, total %7.1f ms in %3d waits; longest timer gap "
                    "%7.1f ms  (%s)\n",
                    scenario, figures.longestMs, figures.totalMs, figures.waits, stall, outcome.c_str());
        if (std::getenv("DRAVO_WAIT_STACKS") && !figures.longestStack.empty())
            std::printf("  stack during the longest wait:\n%s", figures.longestStack.c_str());
        std::fflush(stdout);
    }
    MainThreadWaits& waits;
    Heartbeat& heartbeat;
};

void tlsScenario(MainThreadWaits& waits, Heartbeat& heartbeat)
{
    using vantor::test::RedisServer;
    using vantor::test::RedisServerOptions;
    const auto& material = vantor::test::testTlsMaterial();
    RedisServerOptions plainOptions;
    plainOptions.tls = true;
    RedisServer plain(plainOptions);
    RedisServerOptions mutualOptions = plainOptions;
    mutualOptions.tlsAuthClients = true;
    RedisServer mutual(mutualOptions);

    // The system's trust roots and the test CA, so a verified connection
    // loads as many roots as a real one.
    QTemporaryDir dir;
    const std::string bundle = dir.filePath(QStringLiteral("roots.pem")).toStdString();
    {
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt");
        std::ofstream out(bundle);
        out << system.rdbuf() << "\n" << material.caCertPem;
    }
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);

    Alerts alerts;
    InMemoryKeychain keychain;
    std::set<std::string> outcomes;
    Measure measure(waits, heartbeat);
    for (int i = 0; i < 8; ++i) {
        outcomes.insert(connectOnce(makeConfig(plain.host(), plain.port(), SSLMode::insecure), alerts, keychain));
        outcomes.insert(connectOnce(makeConfig("localhost", plain.port(), SSLMode::enabled), alerts, keychain));
        auto withCertificate = makeConfig(mutual.host(), mutual.port(), SSLMode::insecure);
        withCertificate->sslClientCertificate = Bookmark::fromFilePath(QString::fromStdString(material.clientCertPath));
        withCertificate->sslPrivateKey = Bookmark::fromFilePath(QString::fromStdString(material.clientKeyPath));
        outcomes.insert(connectOnce(withCertificate, alerts, keychain));
    }
    std::string outcome;
    for (const auto& each : outcomes)
        outcome += (outcome.empty() ? "" : ", ") + each;
    measure.print("tls", "24 connects: " + outcome);
    ::unsetenv("SSL_CERT_FILE");
}

void sshScenario(MainThreadWaits& waits, Heartbeat& heartbeat, const QString& askpass)
{
    const std::string unavailable = vantor::test::sshServerUnavailableReason();
    if (!unavailable.empty()) {
        std::printf("ssh       skipped: %s\n", unavailable.c_str());
        return;
    }
    vantor::test::SshServer sshd;
    vantor::test::RedisServer redis;
    SSHTunnel::setAskpassProgram(askpass);
    setSSHPasswordAsker([](const QString&, SSHPasswordAnswer answer) { answer(std::nullopt); });

    // The custom config file was chosen, then deleted.
    QTemporaryDir dir;
    const QString gone = dir.filePath(QStringLiteral("ssh_config"));
    QFile(gone).open(QIODevice::WriteOnly);
    setSshConfigFileBookmark(SettingsStore::standard(), Bookmark::fromFilePath(gone));
    QFile::remove(gone);

    Alerts alerts;
    InMemoryKeychain keychain;
    std::set<std::string> outcomes;
    Measure measure(waits, heartbeat);
    for (int i = 0; i < 4; ++i) {
        auto config = makeConfig(redis.host(), redis.port(), SSLMode::disabled);
        config->overSSH = true;
        // An alias only the missing file named.
        config->sshHost = QStringLiteral("dravo-bench-alias.invalid");
        config->sshPort = sshd.port();
        config->sshUsername = QString::fromStdString(sshd.user());
        config->sshPrivateKey = Bookmark::fromFilePath(QString::fromStdString(sshd.userKeyPath()));
        config->keepAlive = false;
        outcomes.insert(connectOnce(config, alerts, keychain));
    }
    // The released tunnels' ssh processes end meanwhile.
    spinUntil([] { return false; }, 500);
    std::string outcome;
    for (const auto& each : outcomes)
        outcome += (outcome.empty() ? "" : ", ") + each;
    measure.print("ssh", "4 connects: " + outcome + ", " + std::to_string(alerts.count) + " alerts");
    setSSHPasswordAsker(nullptr);
}

void failoverScenario(MainThreadWaits& waits, Heartbeat& heartbeat)
{
    vantor::test::RedisClusterOptions options;
    options.replicasPerMaster = 1;
    options.nodeTimeoutMilliseconds = 1000;
    vantor::test::RedisClusterServers cluster(options);
    const int victim = 1;
    std::string key;
    for (int i = 0; key.empty(); ++i)
        if (cluster.ownerOfKey("failover:" + std::to_string(i)) == victim)
            key = "failover:" + std::to_string(i);
    cluster.cli(victim, {"SET", key, "before"});
    cluster.cli(victim, {"WAIT", "1", "10000"});

    Alerts alerts;
    InMemoryKeychain keychain;
    auto config = makeConfig(cluster.host(), cluster.port(0), SSLMode::disabled);
    config->clusterMode = true;
    auto delegate = std::make_shared<Delegate>();
    RedisConnector connector(config, alerts, keychain);
    connector.setDelegate(delegate);
    connector.connect();
    if (!spinUntil([&] { return delegate->client != nullptr; }, 60000)) {
        std::printf("failover  skipped: the cluster client did not connect\n");
        return;
    }

    // GET every 10 ms, one at a time, from the main thread as a view would.
    int failures = 0;
    bool answeredAfterFailure = false;
    bool inFlight = false;
    QTimer reader;
    reader.setInterval(10);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (inFlight)
            return;
        inFlight = true;
        delegate->client->send(QStringLiteral("GET"), {RedisArg::str(QString::fromStdString(key))})
            .whenComplete([&](const vantor::Result<vantor::RESPValue>& reply) {
                QMetaObject::invokeMethod(qApp, [&, ok = reply.ok()] {
                    inFlight = false;
                    if (!ok)
                        ++failures;
                    else if (failures > 0)
                        answeredAfterFailure = true;
                });
            });
    });
    reader.start();
    spinUntil([] { return false; }, 200);

    Measure measure(waits, heartbeat);
    cluster.kill(victim);
    const bool recovered = spinUntil([&] { return answeredAfterFailure; }, 120000);
    spinUntil([] { return false; }, 500);
    reader.stop();
    measure.print("failover", std::string(recovered ? "recovered" : "not recovered") + " after " +
                                  std::to_string(failures) + " failed reads");
    spinUntil([&] { return !inFlight; }, 10000);
}

void keychainScenario(MainThreadWaits& waits, Heartbeat& heartbeat)
{
    vantor::test::RedisServerOptions options;
    options.requirePass = "bench-secret";
    vantor::test::RedisServer server(options);
    SecretServiceKeychain keychain(QStringLiteral("Dravo bench"));
    const QString key = QStringLiteral("bench-password");
    if (!keychain.set(key, QStringLiteral("bench-secret"))) {
        std::printf("keychain   skipped: no keyring answers (%s)\n", qPrintable(keychain.lastErrorText()));
        return;
    }
    Alerts alerts;
    std::set<std::string> outcomes;
    Measure measure(waits, heartbeat);
    for (int i = 0; i < 8; ++i) {
        auto config = makeConfig(server.host(), server.port(), SSLMode::disabled);
        config->passwordKeychainId = key;
        outcomes.insert(connectOnce(config, alerts, keychain));
    }
    std::string outcome;
    for (const auto& each : outcomes)
        outcome += (outcome.empty() ? "" : ", ") + each;
    measure.print("keychain", "8 connects: " + outcome);
    keychain.remove(key);
}

struct NoSheets : ConnectionSheets {
    void newServer(QWidget*) override {}
    void editConnection(const ConfigPtr&, QWidget*, std::function<void()>) override {}
    void exportConnection(const ConfigPtr&, QWidget*) override {}
};

// Closes the program's alerts as they show; counts them.
int closeAlerts()
{
    int closed = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            // As a click on its default button (an alert with an action has
            // no escape button, and refuses a plain close).
            box->done(QMessageBox::Ok);
            ++closed;
        }
    return closed;
}

void windowScenario(MainThreadWaits& waits, Heartbeat& heartbeat, const QString& askpass)
{
    using vantor::test::RedisServer;
    using vantor::test::RedisServerOptions;
    RedisServerOptions tlsOptions;
    tlsOptions.tls = true;
    RedisServer tlsServer(tlsOptions);
    RedisServer plain;
    plain.cli({"SET", "k", "v"});
    tlsServer.cli({"SET", "k", "v"});

    ErrorAlertPresenter alerts;
    InMemoryKeychain keychain;
    NoSheets sheets;
    ConfigManager configs(SettingsStore::standard(), keychain);
    ManagerWindowOpener opener(ManagerServices{configs, SettingsStore::standard(), alerts, keychain, sheets, {}, {}, {}, {}},
                               {}, [] {});
    int shownAlerts = 0;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&] { shownAlerts += closeAlerts(); });
    closer.start();

    auto openAndClose = [&](const ConfigPtr& config, int ms) {
        configs.update(config);
        QWidget* page = opener.openConnectionWindow(config, std::nullopt, std::nullopt);
        spinUntil([] { return false; }, ms);
        if (page)
            page->window()->close();
        spinUntil([] { return false; }, 200);
    };

    {
        Measure measure(waits, heartbeat);
        for (int i = 0; i < 4; ++i)
            openAndClose(makeConfig(tlsServer.host(), tlsServer.port(), SSLMode::insecure), 1500);
        measure.print("window-tls", "4 windows, " + std::to_string(shownAlerts) + " alerts");
    }

    const std::string unavailable = vantor::test::sshServerUnavailableReason();
    if (!unavailable.empty()) {
        std::printf("window-ssh skipped: %s\n", unavailable.c_str());
        return;
    }
    vantor::test::SshServer sshd;
    SSHTunnel::setAskpassProgram(askpass);
    QTemporaryDir dir;
    const QString gone = dir.filePath(QStringLiteral("ssh_config"));
    QFile(gone).open(QIODevice::WriteOnly);
    setSshConfigFileBookmark(SettingsStore::standard(), Bookmark::fromFilePath(gone));
    QFile::remove(gone);
    shownAlerts = 0;
    {
        Measure measure(waits, heartbeat);
        for (int i = 0; i < 4; ++i) {
            auto config = makeConfig(plain.host(), plain.port(), SSLMode::disabled);
            config->overSSH = true;
            config->sshHost = QStringLiteral("dravo-bench-alias.invalid");
            config->sshPort = sshd.port();
            config->sshUsername = QString::fromStdString(sshd.user());
            config->sshPrivateKey = Bookmark::fromFilePath(QString::fromStdString(sshd.userKeyPath()));
            openAndClose(config, 2500);
        }
        measure.print("window-ssh", "4 windows, " + std::to_string(shownAlerts) + " alerts");
    }
    setSshConfigFileBookmark(SettingsStore::standard(), std::nullopt);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir settingsDir;
    SettingsStore::setStandard(
        std::make_shared<SettingsStore>(settingsDir.filePath(QStringLiteral("settings.ini"))));

    std::set<std::string> scenarios;
    for (int i = 1; i < argc; ++i)
        scenarios.insert(argv[i]);
    auto wanted = [&](const char* name) { return scenarios.empty() || scenarios.count(name); };

    MainThreadWaits waits(std::getenv("DRAVO_WAIT_STACKS") != nullptr);
    if (!waits.available()) {
        std::fprintf(stderr, "cannot read the main thread's wait channel\n");
        return 1;
    }
    Heartbeat heartbeat(5);
    if (wanted("tls"))
        tlsScenario(waits, heartbeat);
    if (wanted("ssh"))
        sshScenario(waits, heartbeat, QStringLiteral(DRAVO_ASKPASS_PROGRAM));
    if (wanted("failover"))
        failoverScenario(waits, heartbeat);
    if (scenarios.count("keychain"))
        keychainScenario(waits, heartbeat);
    if (wanted("window"))
        windowScenario(waits, heartbeat, QStringLiteral(DRAVO_ASKPASS_PROGRAM));
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}
