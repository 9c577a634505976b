#include "server/ServerTestSupport.h"

#include "connect/StandaloneRedisConnector.h"

#include "editor/Editor.h"
#include "encoding/AnyDataEncoder.h"
#include "values/FormatterSelector.h"
#include "server/PubSubViewController.h"
#include "server/PubSubWindowController.h"
#include "support/RedisCluster.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include "editor/CotTextView.h"
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include <set>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::sharedServer;
using test::waitUntil;

class PubSubWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        sharedServer();
    }

    ~PubSubWindow() override
    {
        delete window.data();
        QTest::qWait(20);
    }

    // A window for the shared server, shown and connecting.
    PubSubWindowController* open()
    {
        window = PubSubWindowController::open(test::makeConfig(sharedServer().host(), sharedServer().port()),
                                              alerts, keychain);
        return window;
    }
    PubSubViewController* view() const { return window->viewController(); }

    bool subscribed() const { return view()->allowUnsubscribe(); }
    // The bytes the payload viewer shows once it has decoded them.
    std::optional<QByteArray> shownPayload() const
    {
        FormatterSelector* selector = view()->formatterSelector();
        if (!waitUntil([&] { return !selector->isDecoding() && selector->editor(); }))
            return std::nullopt;
        std::optional<QByteArray> shown;
        bool done = false;
        selector->editor()->getContent([&](std::optional<QByteArray> content) {
            shown = std::move(content);
            done = true;
        });
        if (!waitUntil([&] { return done; }))
            return std::nullopt;
        return shown;
    }
    QString cell(int row, int column) const { return view()->messages()->index(row, column).data().toString(); }

    // How often the server ran a command ("ping", "punsubscribe", …).
    static int commandCalls(const std::string& command)
    {
        const std::string stats = sharedServer().cli({"INFO", "commandstats"});
        const std::string field = "cmdstat_" + command + ":calls=";
        const auto at = stats.find(field);
        return at == std::string::npos ? 0 : std::stoi(stats.substr(at + field.size()));
    }

    // The number of pattern subscribers the server counts.
    int patternSubscribers() { return std::stoi(sharedServer().cli({"PUBSUB", "NUMPAT"})); }

    test::ScopedSettings settings;
    test::RecordingAlerts alerts;
    InMemoryKeychain keychain;
    QPointer<PubSubWindowController> window;
};

TEST_F(PubSubWindow, SubscribesBeforeTheConnectionIsReadyAndListsMessagesNewestFirst)
{
    open();
    EXPECT_TRUE(view()->allowSubscribe());
    EXPECT_FALSE(view()->isConnected());
    view()->requestSubscribe(); // empty field: every channel
    EXPECT_FALSE(view()->allowSubscribe());
    EXPECT_FALSE(window->subscribeItem()->isEnabled());
    EXPECT_TRUE(window->patternTextField()->isReadOnly());
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    EXPECT_TRUE(view()->statusLabel()->text().startsWith("Subscribed to: "));
    EXPECT_TRUE(view()->statusLabel()->text().contains('*'));
    EXPECT_TRUE(window->unsubscribeItem()->isEnabled());
    EXPECT_EQ(view()->messageCountLabel()->text(), "");
    EXPECT_FALSE(view()->clearButton()->isEnabled());

    sharedServer().cli({"PUBLISH", "news.first", "hello"});
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == 1; }));
    EXPECT_EQ(view()->messageCountLabel()->text(), "1 message");
    EXPECT_TRUE(view()->clearButton()->isEnabled());
    sharedServer().cli({"PUBLISH", "news.second", "two\nlines"});
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == 2; }));
    EXPECT_EQ(view()->messageCountLabel()->text(), "2 messages");
    EXPECT_EQ(cell(0, PubSubMessageModel::channelColumn), "news.second");
    EXPECT_EQ(cell(0, PubSubMessageModel::messageColumn), "two lines");
    EXPECT_EQ(cell(1, PubSubMessageModel::messageColumn), "hello");
    EXPECT_EQ(cell(0, PubSubMessageModel::timeColumn).size(), 12); // HH:mm:ss.SSS

    // Nothing selected: the viewer is empty; a selection shows the payload.
    EXPECT_EQ(shownPayload(), QByteArray());
    view()->tableView()->selectRow(0);
    EXPECT_EQ(shownPayload(), QByteArray("two\nlines"));
    EXPECT_EQ(view()->formatterSelector()->viewerIndex(), FormatterSelector::plain);

    // A JSON payload shows in the JSON viewer, read-only.
    sharedServer().cli({"PUBLISH", "orders.created", R"({"id": 4711, "total": 99.5})"});
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == 3; }));
    view()->tableView()->selectRow(0);
    ASSERT_TRUE(shownPayload());
    EXPECT_EQ(view()->formatterSelector()->viewerIndex(), FormatterSelector::json);
    CotTextView* payloadText = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (payloadText = view()->formatterSelector()->editorWidget()->findChild<CotTextView*>()) != nullptr;
    }));
    // Read-only once its text is in (a text view takes no typing while it loads).
    EXPECT_TRUE(waitUntil([&] { return payloadText->isReadOnly() && !payloadText->isLoading(); }));
    // The payload has a fair share of the window under the messages.
    QSplitter* split = view()->splitView();
    EXPECT_GE(3 * split->widget(1)->height(), split->height()) << split->widget(1)->height() << " of " << split->height();

    if (const QString folder = test::screenshotFolder(); !folder.isEmpty()) {
        sharedServer().cli({"PUBLISH", "orders.paid", "4711"});
        waitUntil([&] { return view()->messages()->count() == 4; });
        view()->tableView()->selectRow(1);
        shownPayload();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(100); // the bottom bar's layout after the count changed
        EXPECT_TRUE(test::saveScreenshotTo(folder, *window, QStringLiteral("pubsub-window")));
    }

    // Clear while subscribed keeps the list area and the status line.
    const QString status = view()->statusLabel()->text();
    QTest::mouseClick(view()->clearButton(), Qt::LeftButton);
    EXPECT_EQ(view()->messages()->count(), 0);
    EXPECT_EQ(view()->messageCountLabel()->text(), "");
    EXPECT_FALSE(view()->clearButton()->isEnabled());
    EXPECT_TRUE(view()->splitView()->isVisibleTo(window));
    EXPECT_EQ(view()->statusLabel()->text(), status);

    // Unsubscribing goes back to Idle; Clear then shows the notice box.
    window->unsubscribeItem()->trigger();
    ASSERT_TRUE(waitUntil([&] { return view()->allowSubscribe(); }));
    EXPECT_TRUE(waitUntil([&] { return view()->statusLabel()->text() == "Idle"; }));
    EXPECT_FALSE(window->patternTextField()->isReadOnly());
    EXPECT_TRUE(view()->noticeBox()->isVisibleTo(window));
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(PubSubWindow, KeepAlivePingsDoNotDisturbTheSubscription)
{
    open();
    view()->connector()->standaloneConnector()->setKeepAliveInterval(std::chrono::milliseconds(50));
    view()->requestSubscribe();
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    const QString status = view()->statusLabel()->text();
    const int pings = commandCalls("ping");
    EXPECT_TRUE(waitUntil([&] { return commandCalls("ping") > pings; }));
    EXPECT_TRUE(subscribed());
    EXPECT_EQ(view()->statusLabel()->text(), status);
    sharedServer().cli({"PUBLISH", "still.here", "yes"});
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == 1; }));
    EXPECT_TRUE(alerts.alerts.empty());
}

TEST_F(PubSubWindow, BinaryChannelAndPayloadKeepTheirBytes)
{
    open();
    window->patternTextField()->setText("bin*");
    ASSERT_TRUE(waitUntil([&] { return view()->isConnected(); }));
    QTest::keyClick(window->patternTextField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    EXPECT_TRUE(view()->statusLabel()->text().contains("bin*"));

    const QByteArray channel("bin\xff\x01", 5);
    QByteArray payload;
    for (int i = 0; i < 40; ++i)
        payload.append(char(0x80 + i));
    test::ConnectedClient publisher;
    auto reply = test::awaitResult(publisher.client()->send("PUBLISH", {RedisArg::data(channel), RedisArg::data(payload)}));
    ASSERT_TRUE(reply.ok());
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == 1; }));
    EXPECT_EQ(view()->messages()->messageAt(0).channel, channel);
    EXPECT_EQ(view()->messages()->messageAt(0).message, payload);
    EXPECT_TRUE(cell(0, PubSubMessageModel::messageColumn).startsWith("BINARY HEX 80 81 82"));
    EXPECT_TRUE(cell(0, PubSubMessageModel::channelColumn).startsWith("BINARY HEX 62 69 6E FF 01"));
    view()->tableView()->selectRow(0);
    // Bytes that are not UTF-8 show in the hex viewer, every one of them.
    EXPECT_EQ(shownPayload(), payload);
    EXPECT_EQ(view()->formatterSelector()->viewerIndex(), FormatterSelector::hex);
    EXPECT_EQ(view()->formatterSelector()->encoderIndex(), 0);

    // A compressed payload is decoded as the value views decode it.
    const QByteArray json = R"({"compressed": true})";
    const auto gzipped = AnyDataEncoder::encoderWithId(QStringLiteral("gzip"))->encode(json);
    ASSERT_TRUE(gzipped);
    ASSERT_TRUE(test::awaitResult(publisher.client()->send("PUBLISH", {RedisArg::data(QByteArray("bin.z")),
                                                                      RedisArg::data(*gzipped)}))
                    .ok());
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == 2; }));
    view()->tableView()->selectRow(0);
    ASSERT_TRUE(shownPayload());
    EXPECT_EQ(view()->formatterSelector()->encoderIndex(), FormatterSelector::encoderIndexOf(QStringLiteral("gzip")));
    EXPECT_EQ(view()->formatterSelector()->viewerIndex(), FormatterSelector::json);

    if (const QString folder = test::screenshotFolder(); !folder.isEmpty()) {
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(100); // the bottom bar's layout after the count changed
        EXPECT_TRUE(test::saveScreenshotTo(folder, *window, QStringLiteral("pubsub-window-binary")));
    }
}

// A payload of megabytes lists as a bounded line and opens whole in the
// viewer, as a big value does: one-line JSON, and a text long enough for
// the lazy view.
TEST_F(PubSubWindow, BigPayloadsListBoundedAndOpenWhole)
{
    QByteArray json = "[";
    for (int i = 0; json.size() < (2 << 20); ++i)
        json += (i ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) + R"(,"name":"user \u00e9"})";
    json += ']';
    QByteArray text;
    for (int i = 0; text.size() < (5 << 20); ++i)
        text += "word" + QByteArray::number(i) + (i % 7 ? " " : "\xE2\x82\xAC ");
    const struct {
        QByteArray payload;
        int viewer;
    } cases[] = {{json, FormatterSelector::json}, {text, FormatterSelector::plain}};

    open();
    view()->requestSubscribe();
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    test::ConnectedClient publisher;
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.left(20).toStdString());
        ASSERT_TRUE(test::awaitResult(publisher.client()->send(
                                          "PUBLISH", {RedisArg::data(QByteArray("big")), RedisArg::data(c.payload)}))
                        .ok());
        ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == count + 1; }));
        ++count;
        const QString shown = cell(0, PubSubMessageModel::messageColumn);
        EXPECT_EQ(shown.size(), cellTextLength + 1);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
        EXPECT_TRUE(QString::fromUtf8(c.payload).startsWith(shown.chopped(1)));
        // Its beginning replaces what was shown at once, while the whole is decoded.
        const QPointer<QWidget> before = view()->formatterSelector()->editorWidget();
        view()->tableView()->selectRow(0);
        EXPECT_TRUE(view()->formatterSelector()->isDecoding());
        EXPECT_TRUE(view()->formatterSelector()->editorWidget());
        EXPECT_NE(view()->formatterSelector()->editorWidget(), before.data());
        const std::optional<QByteArray> back = shownPayload();
        ASSERT_TRUE(back);
        EXPECT_TRUE(*back == c.payload) << back->size() << " bytes read back of " << c.payload.size();
        EXPECT_EQ(view()->formatterSelector()->viewerIndex(), c.viewer);
    }
}

TEST_F(PubSubWindow, AKilledSubscriptionGoesIdleAndSubscribingAgainWorks)
{
    open();
    view()->requestSubscribe();
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    sharedServer().cli({"CLIENT", "KILL", "TYPE", "pubsub"});
    ASSERT_TRUE(waitUntil([&] { return view()->allowSubscribe(); }));
    EXPECT_FALSE(view()->allowUnsubscribe());
    EXPECT_FALSE(window->patternTextField()->isReadOnly());
    EXPECT_TRUE(window->subscribeItem()->isEnabled());

    window->subscribeItem()->trigger();
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    sharedServer().cli({"PUBLISH", "after.kill", "again"});
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == 1; }));
    EXPECT_EQ(cell(0, PubSubMessageModel::messageColumn), "again");
    EXPECT_LE(alerts.alerts.size(), 1u);
}

TEST_F(PubSubWindow, ARefusedSubscriptionGivesOneAlertAndTheRequestBack)
{
    sharedServer().cli({"ACL", "SETUSER", "default", "resetchannels"});
    struct Restore {
        ~Restore() { sharedServer().cli({"ACL", "SETUSER", "default", "allchannels"}); }
    } restore;
    open();
    view()->requestSubscribe();
    ASSERT_TRUE(waitUntil([&] { return !alerts.alerts.empty(); }));
    ASSERT_TRUE(waitUntil([&] { return view()->allowSubscribe(); }));
    QTest::qWait(100);
    EXPECT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].messageText, "No Permission");
    EXPECT_FALSE(subscribed());
}

TEST_F(PubSubWindow, ClosingLeavesNoSubscriberAndSendsNoPunsubscribe)
{
    auto punsubscribeCalls = [] { return commandCalls("punsubscribe"); };
    const int before = punsubscribeCalls();
    open();
    view()->requestSubscribe();
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    EXPECT_GE(patternSubscribers(), 1);
    window->close();
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(PubSubWindowController::pubSubWindowControllers().empty());
    EXPECT_TRUE(waitUntil([&] { return patternSubscribers() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return sharedServer().cli({"CLIENT", "LIST"}).find("psub=1") == std::string::npos; }));
    EXPECT_EQ(punsubscribeCalls(), before);
}

// A closed window runs nothing for its connection: it lets the connection
// go as it closes, its keep-alive with it.
TEST_F(PubSubWindow, ClosingStopsTheKeepAliveAtOnce)
{
    open();
    StandaloneRedisConnector* connector = view()->connector()->standaloneConnector();
    connector->setKeepAliveInterval(std::chrono::milliseconds(20));
    const std::weak_ptr<StandaloneRedisConnector> alive = connector->weak_from_this();
    view()->requestSubscribe();
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }));
    ASSERT_TRUE(connector->hasKeepAliveTimer());
    const int pings = commandCalls("ping");
    ASSERT_TRUE(waitUntil([&] { return commandCalls("ping") > pings; }));
    window->close();
    EXPECT_TRUE(alive.expired());
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
}

// On a cluster the window subscribes on one of the masters; a message
// published on any node reaches it over the cluster bus.
TEST_F(PubSubWindow, SubscribesOnAClusterAndHearsEveryNode)
{
    if (!vantor::test::redisClusterAvailable())
        GTEST_SKIP() << "redis-server cannot run a cluster here";
    auto& cluster = vantor::test::RedisClusterServers::plain();
    auto config = test::makeConfig(cluster.host(), cluster.port(0));
    config->clusterMode = true;
    window = PubSubWindowController::open(config, alerts, keychain);
    window->patternTextField()->setText(QStringLiteral("cluster.*"));
    view()->requestSubscribe();
    ASSERT_TRUE(waitUntil([&] { return subscribed(); }, vantor::test::patienceMs)) << view()->statusLabel()->text().toStdString();
    EXPECT_TRUE(view()->statusLabel()->text().contains(QStringLiteral("cluster.*")));

    for (int node = 0; node < cluster.size(); ++node)
        cluster.cli(node, {"PUBLISH", "cluster.node" + std::to_string(node), "from " + std::to_string(node)});
    cluster.cli(0, {"PUBLISH", "other.channel", "not for us"});
    ASSERT_TRUE(waitUntil([&] { return view()->messages()->count() == cluster.size(); }, vantor::test::patienceMs))
        << view()->messages()->count();
    std::set<QString> payloads, expected;
    for (int row = 0; row < cluster.size(); ++row) {
        payloads.insert(cell(row, PubSubMessageModel::messageColumn));
        expected.insert(QStringLiteral("from %1").arg(row));
    }
    EXPECT_EQ(payloads, expected);

    window->unsubscribeItem()->trigger();
    ASSERT_TRUE(waitUntil([&] { return view()->allowSubscribe(); }));
    EXPECT_TRUE(alerts.alerts.empty());
}

} // namespace
} // namespace dravo
