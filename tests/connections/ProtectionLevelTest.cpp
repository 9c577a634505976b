// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "connect/ProtectionConfirmer.h"
#include "connect/RedisConnector.h"
#include "connections/AppNotifications.h"
#include "connections/FormFixture.h"
#include "connections/ProtectionLevelViewController.h"
#include "connections/ScriptedConfirmer.h"
#include "platform/MainThreadExecutor.h"
#include "support/RedisServer.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

// Counts the write confirmations and agrees to each.
class CountingProtectionConfirmer : public ProtectionConfirmer {
  public:
    // The 1 is the agreeing answer, so the command goes on. Names are added one for each command,
    // which lets a test tell which command was asked about and how often.
    int confirm(const std::vector<ProtectedCommand>& commands) override {
        for (const auto& command : commands) asked << command.name;
        return 1;
    }
    QStringList asked;
};

// Keeps the client that the connector delivers. Until redisConnected() is called client is null,
// and the test polls it to learn that the connection stands.
class Window : public RedisConnectorDelegate {
  public:
    void redisConnected(std::shared_ptr<AuditableRedis> c, std::shared_ptr<Config>) override { client = c; }
    void connectionStatusChanged(const ConnectionStatus&) override {}
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt>) override {}
    std::shared_ptr<AuditableRedis> client;
};

class ProtectionLevelTest : public FormFixture {
  protected:
    // Both settings are global to the program: code under test finds the store and the confirmer
    // there, without being handed them. The destructor clears them so that nothing carries over
    // into the next test.
    ProtectionLevelTest() {
        SettingsStore::setStandard(settings);
        setProtectionConfirmer(confirmer);
    }
    ~ProtectionLevelTest() override {
        setProtectionConfirmer(nullptr);
        SettingsStore::setStandard(nullptr);
    }

    // Returned as a QPointer because the pane deletes itself after Save or Cancel; the tests wait
    // for the pointer to become null.
    QPointer<ProtectionLevelViewController> openPane(const std::optional<QString>& id) {
        auto* pane = new ProtectionLevelViewController(*manager, alerts, id);
        pane->show();
        return pane;
    }

    // Sends and waits for the reply on the main thread; true when it succeeded.
    static bool send(AuditableRedis& client, const QString& command, RedisArgs args) {
        // On the heap and shared with the callback, since a reply may still come after the wait
        // has timed out and this function has returned. The optional stays empty until then.
        auto done = std::make_shared<std::optional<bool>>();
        // hop() moves the callback to the main thread, the same one that waits below, so the
        // result needs no lock.
        client.send(command, std::move(args))
            .hop(MainThreadExecutor::shared())
            .whenComplete([done](const vantor::Result<vantor::RESPValue>& reply) { *done = reply.ok(); });
        // The value is read just when the wait succeeded; on a timeout && stops first and the
        // result is false. One star is for the shared pointer, the other for the optional.
        return QTest::qWaitFor([done] { return done->has_value(); }, vantor::test::patienceMs) && **done;
    }

    std::shared_ptr<CountingProtectionConfirmer> confirmer = std::make_shared<CountingProtectionConfirmer>();
    RecordingAlerts alerts;
};

TEST_F(ProtectionLevelTest, SaveIsEnabledOnlyForAChange) {
    stored(QStringLiteral("A"));
    // One entry per notification: whether alert mode was chosen, and the connection's id. It is
    // declared before the observer, whose callback writes into it.
    std::vector<std::pair<bool, QString>> posted;
    ObserverHandle observer(NotificationCenter::defaultCenter(),
                            NotificationCenter::defaultCenter().addObserver(
                                AppNotifications::protectionLevelChanged, [&](const Notification& n) {
                                    posted.emplace_back(*n.userInfo.boolean(AppNotifications::Keys::alertMode),
                                                        *n.userInfo.text(AppNotifications::Keys::configId));
                                }));

    auto pane = openPane(QStringLiteral("A"));
    EXPECT_TRUE(pane->defaultButton()->isChecked());
    EXPECT_FALSE(pane->saveButton()->isEnabled());
    pane->alertButton()->click();
    EXPECT_TRUE(pane->saveButton()->isEnabled());
    // Going back to the stored level disables Save again, so what counts is the difference from
    // the stored level and not whether a button was clicked.
    pane->defaultButton()->click();
    EXPECT_FALSE(pane->saveButton()->isEnabled());

    // Cancel stores and posts nothing.
    pane->alertButton()->click();
    pane->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane; }, vantor::test::patienceMs));
    EXPECT_EQ(manager->find(QStringLiteral("A"))->protectionLevel, ProtectionLevel::normal);
    EXPECT_TRUE(posted.empty());

    const struct {
        bool alert;
        ProtectionLevel stored;
    } steps[] = {{true, ProtectionLevel::alert}, {false, ProtectionLevel::normal}};
    // The steps build on each other: the second starts from the alert level that the first one
    // stored, so they can't be swapped.
    for (const auto& step : steps) {
        pane = openPane(QStringLiteral("A"));
        // A new pane shows the stored level, which is the opposite of what the step is about to
        // choose: unchecked in the first step, checked in the second.
        EXPECT_EQ(pane->alertButton()->isChecked(), !step.alert);
        (step.alert ? pane->alertButton() : pane->defaultButton())->click();
        pane->saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pane; }, vantor::test::patienceMs));
        // Reads the connection anew instead of asking the manager, so the level must really have
        // been saved.
        EXPECT_EQ(reread().front()->protectionLevel, step.stored);
        ASSERT_FALSE(posted.empty());
        EXPECT_EQ(posted.back(), std::make_pair(step.alert, QStringLiteral("A")));
    }
    EXPECT_EQ(posted.size(), 2u);

    // A connection deleted meanwhile: nothing stored, nothing posted.
    pane = openPane(QStringLiteral("A"));
    // Removed while the pane is open, so the pane holds an id that no longer exists when Save is
    // clicked. The count of posts must stay at the 2 from the steps above.
    manager->remove(QStringLiteral("A"));
    pane->alertButton()->click();
    pane->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane; }, vantor::test::patienceMs));
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(ProtectionLevelTest, AlertModeReachesEveryOpenWindowOfTheConnectionAtOnce) {
    if (!vantor::test::redisServerAvailable()) GTEST_SKIP() << "redis-server is missing";
    vantor::test::RedisServer server;
    const QString host = QString::fromStdString(server.host());
    const ConfigPtr a = stored(QStringLiteral("A"), host, server.port());
    const ConfigPtr b = stored(QStringLiteral("B"), host, server.port());

    // Two windows of A, one of B.
    std::vector<std::shared_ptr<Window>> windows;
    std::vector<std::unique_ptr<RedisConnector>> connectors;
    // Fixes the indexes used below: 0 and 1 are windows of A, 2 is the window of B.
    for (const ConfigPtr& config : {a, a, b}) {
        windows.push_back(std::make_shared<Window>());
        connectors.push_back(std::make_unique<RedisConnector>(config, alerts, keychain));
        // The delegate has to be set before connect(), because the client is handed over through
        // it.
        connectors.back()->setDelegate(windows.back());
        connectors.back()->connect();
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return windows[0]->client && windows[1]->client && windows[2]->client; }, vantor::test::patienceMs));
    // The starting point: at the normal level a SET goes through without a question.
    ASSERT_TRUE(send(*windows[0]->client, QStringLiteral("SET"), {RedisArg::str("k"), RedisArg::str("0")}));
    EXPECT_TRUE(confirmer->asked.isEmpty());

    auto pane = openPane(QStringLiteral("A"));
    pane->alertButton()->click();
    pane->saveButton()->click();

    // Without reconnecting: both windows of A ask before SET, not before GET.
    for (int i : {0, 1}) {
        // Cleared before each command, so that the comparison sees the questions of that one
        // command.
        confirmer->asked.clear();
        EXPECT_TRUE(send(*windows[i]->client, QStringLiteral("SET"), {RedisArg::str("k"), RedisArg::str("1")}));
        EXPECT_EQ(confirmer->asked, QStringList{QStringLiteral("SET")}) << i;
        confirmer->asked.clear();
        EXPECT_TRUE(send(*windows[i]->client, QStringLiteral("GET"), {RedisArg::str("k")}));
        EXPECT_TRUE(confirmer->asked.isEmpty()) << i;
    }
    // Another connection on the same server is unaffected.
    confirmer->asked.clear();
    // B has the same host and port as A, so this shows that the level belongs to the connection
    // and not to the server.
    EXPECT_TRUE(send(*windows[2]->client, QStringLiteral("SET"), {RedisArg::str("k"), RedisArg::str("2")}));
    EXPECT_TRUE(confirmer->asked.isEmpty());
}

}  // namespace
}  // namespace dravo::test
