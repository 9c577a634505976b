/*
 * Drives the server-information pages as real widgets against a live redis-server and checks their
 * rows, headers, buttons and alerts. The fixture puts a page into a container that holds a
 * connected client; loading is asynchronous, so a test polls with waitUntil before it reads the
 * model. Alerts are recorded and can be counted. The server is shared by the whole test binary: a
 * test that changes its settings puts them back in a local destructor, and command counts are
 * compared with a starting value. The clients-page tests add a scripted answer to the kill
 * question and further connections to be killed or to observe.
 */
#include "server/ServerTestSupport.h"

#include "connect/AuditRedis.h"
#include "platform/NotificationCenter.h"
#include "server/ServerClientsViewController.h"
#include "server/ServerContainerViewController.h"
#include "server/ServerInformationViewControllers.h"
#include "server/ServerMasterViewController.h"
#include "server/ServerSlowLogsInformationViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace dravo {
namespace {

using test::sharedServer;
using test::waitUntil;

class ServerPages : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here, so sharedServer() is not started where no redis-server is
    // installed. Otherwise this first call starts it before the fixture's ConnectedClient needs
    // its host and port.
    static void SetUpTestSuite()
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        sharedServer();
    }

    ServerPages() { host.resize(760, 480); }

    // A page shown in the host, loaded through the window's client.
    template <class Page>
    Page* show(Page* page)
    {
        host.showContent(page);
        return page;
    }

    // Declaration order matters: host comes last and so is destroyed first, while the alerts and
    // the client that its page was given still exist.
    test::ScopedSettings settings;
    test::RecordingAlerts alerts;
    test::ConnectedClient connection;
    ServerContainerViewController host;
};

// One page under test. The page comes from a factory because it needs the alerts of the fixture,
// which exist only while a test runs. The name ends both the test's name and its screenshot's
// name, and field is one INFO key the page must list.
struct InfoPageCase {
    const char* name;
    std::function<ServerInformationViewController*(AlertPresenter&)> make;
    const char* field;
};

class InfoPages : public ServerPages, public ::testing::WithParamInterface<InfoPageCase> {};

TEST_P(InfoPages, ShowTheFieldsOfTheirSection)
{
    // The client goes into the host before the page does, so the page has a connection from the
    // moment it is shown.
    host.setRedis(connection.client());
    auto* page = show(GetParam().make(alerts));
    // Rows alone do not end the wait: Refresh must be enabled too, which tells that the load is
    // over and the model can be read.
    ASSERT_TRUE(waitUntil([&] { return !page->rows().isEmpty() && page->refreshButton()->isEnabled(); }));
    const QStringList names = test::columnTexts(*page->model(), 0);
    EXPECT_TRUE(names.contains(GetParam().field)) << names.join(',').toStdString();
    // An INFO reply also holds section headings that begin with # and blank lines. Neither may
    // turn into a row.
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith('#') || name.isEmpty());
    EXPECT_EQ(page->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole), "Name");
    EXPECT_EQ(page->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole), "Value");

    if (const QString folder = test::screenshotFolder(); !folder.isEmpty()) {
        // The picture shows the page as a user sees it, with the section list at its left, so both
        // go into a temporary window.
        ServerMasterViewController list;
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&list);
        host.setParent(&window);
        layout->addWidget(&host, 1);
        // A section's numeric value is also its row in the list, so this highlights the entry that
        // belongs to the page.
        list.tableView()->setCurrentRow(int(page->section()));
        window.resize(900, 560);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        EXPECT_TRUE(test::saveScreenshotTo(folder, window, QStringLiteral("server-info-") + GetParam().name));
        // A QWidget deletes its children, and window is destroyed before list and before the
        // fixture's host. Neither was allocated with new, so both are taken out of the window
        // first; left inside, they would be destroyed twice.
        host.setParent(nullptr);
        layout->removeWidget(&list);
        list.setParent(nullptr);
    }
}

// Covers the pages that list INFO fields; slow log and clients have tests of their own below. The
// last lambda makes the case name the test's suffix, as in
// Sections/InfoPages.ShowTheFieldsOfTheirSection/memory, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sections, InfoPages,
    ::testing::Values(
        InfoPageCase{"server", [](AlertPresenter& a) { return new ServerServerInformationViewController(a); },
                     "redis_version"},
        InfoPageCase{"memory", [](AlertPresenter& a) { return new ServerMemoryInformationViewController(a); },
                     "used_memory"},
        InfoPageCase{"cpu", [](AlertPresenter& a) { return new ServerCPUInformationViewController(a); },
                     "used_cpu_sys"},
        InfoPageCase{"persistence",
                     [](AlertPresenter& a) { return new ServerPersistenceInformationViewController(a); },
                     "rdb_changes_since_last_save"},
        InfoPageCase{"stats", [](AlertPresenter& a) { return new ServerStatsInformationViewController(a); },
                     "total_commands_processed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture has a live connection, but the host is never given its client: the page must cope
// with a container that has none.
TEST_F(ServerPages, WithoutAConnectionAPageStaysEmptyAndRefreshDisabled)
{
    auto* page = show(new ServerServerInformationViewController(alerts));
    // That nothing happens cannot be polled for, so a fixed pause gives an unwanted load time to
    // show up.
    QTest::qWait(50);
    EXPECT_TRUE(page->rows().isEmpty());
    EXPECT_FALSE(page->refreshButton()->isEnabled());
}

TEST_F(ServerPages, RefusedInfoShowsTheServersAlertAndKeepsTheRows)
{
    host.setRedis(connection.client());
    auto* page = show(new ServerMemoryInformationViewController(alerts));
    ASSERT_TRUE(waitUntil([&] { return !page->rows().isEmpty() && page->refreshButton()->isEnabled(); }));
    // Kept to prove that a refused refresh leaves the old rows in place and does not clear the
    // table.
    const auto rows = page->rows();

    // The rights are taken away only after the first load has worked, so the same page sees a
    // success and then a refusal.
    for (const char* rule : {"-info", "-slowlog", "-client"})
        sharedServer().cli({"ACL", "SETUSER", "default", rule});
    // The destructor also runs when an ASSERT leaves the test early. Without it the default user
    // of the shared server would stay without these commands, and later tests would fail for no
    // reason of their own.
    struct Restore {
        ~Restore() { sharedServer().cli({"ACL", "SETUSER", "default", "+@all"}); }
    } restore;

    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !alerts.alerts.empty(); }));
    EXPECT_EQ(alerts.alerts.back().messageText, "No Permission");
    EXPECT_TRUE(alerts.alerts.back().informativeText.contains("info")) << alerts.alerts.back().informativeText.toStdString();
    EXPECT_EQ(page->rows(), rows);
    // Refresh must come back after a failure too, or the user could not try again.
    EXPECT_TRUE(waitUntil([&] { return page->refreshButton()->isEnabled(); }));

    auto* slowLog = show(new ServerSlowLogsInformationViewController(alerts));
    // Exactly one more alert: a page whose very first load is refused reports it once.
    ASSERT_TRUE(waitUntil([&] { return alerts.alerts.size() == 2; }));
    EXPECT_EQ(alerts.alerts.back().messageText, "No Permission");
    EXPECT_TRUE(waitUntil([&] { return slowLog->refreshButton()->isEnabled(); }));

    auto clients = new ServerClientsViewController(alerts, [](QWidget*, const Client&) { return true; });
    show(clients);
    // The bound is open upwards because this page may raise more than one alert while it loads;
    // only the last one is read.
    ASSERT_TRUE(waitUntil([&] { return alerts.alerts.size() >= 3; }));
    EXPECT_EQ(alerts.alerts.back().messageText, "No Permission");
    EXPECT_TRUE(waitUntil([&] { return clients->refreshButton()->isEnabled(); }));
}

TEST_F(ServerPages, SlowLogShowsItsColumns)
{
    // The threshold is in microseconds, and 0 logs every command, so an ordinary SET is sure to
    // get an entry. The reset then drops entries left by other tests.
    sharedServer().cli({"CONFIG", "SET", "slowlog-log-slower-than", "0"});
    sharedServer().cli({"SLOWLOG", "RESET"});
    // 10000 microseconds is Redis's default threshold. Left at 0, the shared server would go on
    // logging every command of later tests.
    struct Restore {
        ~Restore() { sharedServer().cli({"CONFIG", "SET", "slowlog-log-slower-than", "10000"}); }
    } restore;
    sharedServer().cli({"SET", "slow:key", "value"});

    host.setRedis(connection.client());
    auto* page = show(new ServerSlowLogsInformationViewController(alerts));
    ASSERT_TRUE(waitUntil([&] { return !page->rows().isEmpty() && page->refreshButton()->isEnabled(); }));
    QStringList titles;
    for (int column = 0; column < page->model()->columnCount(); ++column)
        titles << page->model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // An ASSERT, because the next lines index into the list.
    ASSERT_EQ(titles.size(), 5);
    // Only the start is compared: the title can go on with a time-zone suffix such as " (UTC)",
    // which depends on the machine.
    EXPECT_TRUE(titles[0].startsWith("Time"));
    EXPECT_EQ(titles.mid(1), (QStringList{"Duration", "Command", "Address", "Client Name"}));
    const QStringList commands = test::columnTexts(*page->model(), 2);
    // contains on a string list compares whole cells, so the cell must be the bare command name
    // and not "SET slow:key value".
    EXPECT_TRUE(commands.contains("SET", Qt::CaseInsensitive)) << commands.join(',').toStdString();
    for (const QString& duration : test::columnTexts(*page->model(), 1))
        EXPECT_TRUE(duration.endsWith(" ms"));
    EXPECT_TRUE(alerts.alerts.empty());

    if (const QString folder = test::screenshotFolder(); !folder.isEmpty()) {
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        EXPECT_TRUE(test::saveScreenshotTo(folder, host, QStringLiteral("server-info-slowlog")));
    }
}

TEST_F(ServerPages, SectionListReportsRowsAndKeepsThePageWhenDeselected)
{
    ServerMasterViewController list;
    std::vector<ServerInfoType> reported;
    // Set before the first selection, so every report from here on is caught.
    list.onSelectionChange = [&](ServerInfoType type) { reported.push_back(type); };
    EXPECT_EQ(list.tableView()->count(), 7);
    EXPECT_EQ(list.tableView()->item(4)->text(), "Stats");
    EXPECT_EQ(list.tableView()->item(6)->text(), "Slow Logs");
    list.tableView()->setCurrentRow(5);
    // With seven entries the valid rows are 0 to 6. 7 is the first past the end and -1 lies before
    // the start; like the cleared selection after them, they must report nothing, so row 5 stays
    // the only report.
    list.selectSection(7);
    list.selectSection(-1);
    list.tableView()->clearSelection();
    EXPECT_EQ(reported, std::vector<ServerInfoType>{ServerInfoType::clients});
}

// Needs neither a server nor the fixture, so it also runs where redis-server is not installed.
TEST(ServerSectionList, AMouseClickReportsTheClickedSection)
{
    ServerMasterViewController list;
    std::vector<ServerInfoType> reported;
    list.onSelectionChange = [&](ServerInfoType type) { reported.push_back(type); };
    list.resize(200, 400);
    list.show();
    // The list has to be on screen and laid out before the item rectangles below can be trusted as
    // click targets.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QListWidget* sections = list.tableView();
    // Row 0 comes last, after another row, so its click is a real change of selection whatever the
    // list starts with.
    for (int row : {1, 3, 0}) {
        const QRect rect = sections->visualItemRect(sections->item(row));
        // visualItemRect answers in viewport coordinates, so the click goes to the viewport and
        // not to the list itself.
        QTest::mouseClick(sections->viewport(), Qt::LeftButton, {}, rect.center());
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), allServerInfoTypes[std::size_t(row)]) << "row " << row;
    }
}

// Replaces the kill question with a scripted answer and records each question, so a test can check
// how often it was asked and about whom.
class ClientsPage : public ServerPages {
protected:
    // The callback reads confirmAnswer at the moment of the question, so a test can change the
    // answer between two clicks on the same page. The result of the wait is not returned; tests
    // wait for the row they need themselves.
    ServerClientsViewController* showClients()
    {
        host.setRedis(connection.client());
        auto* page = new ServerClientsViewController(alerts, [this](QWidget*, const Client& client) {
            ++confirmations;
            askedAbout = client;
            return confirmAnswer;
        });
        host.showContent(page);
        waitUntil([&] { return !page->clients().isEmpty() && page->refreshButton()->isEnabled(); });
        return page;
    }

    // Gives the first row with this name, or -1. A row number holds only until the list is read
    // again, so tests look it up right before each use.
    int rowNamed(ServerClientsViewController& page, const QString& name)
    {
        for (int row = 0; row < page.clients().size(); ++row)
            if (page.clients()[row].name == name)
                return row;
        return -1;
    }

    // true lets the kill go ahead, false cancels it.
    bool confirmAnswer = true;
    int confirmations = 0;
    // A copy, because the callback only gets a reference to the client.
    Client askedAbout;
};

TEST_F(ClientsPage, ListsKillsAndMarksTheOwnConnection)
{
    test::ConnectedClient extra;
    ASSERT_EQ(extra.command("CLIENT", {"SETNAME", "extra-client"}), "OK");
    // CLIENT ID answers for the connection that asks, so it must go through the one the page uses.
    const std::string ownId = connection.command("CLIENT", {"ID"});

    auto* page = showClients();
    ASSERT_TRUE(waitUntil([&] { return rowNamed(*page, "extra-client") >= 0; }));
    QStringList ids;
    for (const Client& client : page->clients())
        ids << client.id.value_or(QString());
    // The ids are strings and sort as text: "10" comes before "9".
    QStringList sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(ids, sorted);
    // Waited for separately, since the list can be there before the page knows its own id.
    ASSERT_TRUE(waitUntil([&] { return page->model()->ownId().has_value(); }));
    EXPECT_EQ(*page->model()->ownId(), QString::fromStdString(ownId));
    int own = -1;
    for (int row = 0; row < page->clients().size(); ++row)
        if (page->model()->isOwnClient(row))
            own = row;
    ASSERT_GE(own, 0);
    EXPECT_TRUE(page->model()->index(own, 0).data(Qt::FontRole).value<QFont>().bold());

    // No row is selected yet, and both buttons act on a selected client.
    EXPECT_FALSE(page->killButton()->isEnabled());
    EXPECT_FALSE(page->viewRawButton()->isEnabled());
    page->tableView()->selectRow(rowNamed(*page, "extra-client"));
    EXPECT_TRUE(page->killButton()->isEnabled());
    EXPECT_TRUE(page->viewRawButton()->isEnabled());

    QTest::mouseClick(page->viewRawButton(), Qt::LeftButton);
    ASSERT_TRUE(page->rawLogSheet());
    EXPECT_TRUE(page->rawLogSheet()->textView()->toPlainText().contains("name=extra-client"));
    // Closing may hide the sheet or delete it. QPointer turns null on deletion, so the wait below
    // can accept either without touching a dead object.
    QPointer<ClientRawLogViewController> sheet = page->rawLogSheet();
    QTest::keyClick(sheet.data(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }));

    if (const QString folder = test::screenshotFolder(); !folder.isEmpty()) {
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        EXPECT_TRUE(test::saveScreenshotTo(folder, host, QStringLiteral("server-info-clients")));
    }

    // Cancel first: the connection has to survive, so that the same client can be killed
    // afterwards.
    confirmAnswer = false;
    QTest::mouseClick(page->killButton(), Qt::LeftButton);
    EXPECT_EQ(confirmations, 1);
    // The question is about the selected client.
    EXPECT_EQ(askedAbout.name, QStringLiteral("extra-client"));
    EXPECT_EQ(askedAbout.id, page->clients()[rowNamed(*page, "extra-client")].id);
    ASSERT_TRUE(askedAbout.address.has_value());
    EXPECT_TRUE(askedAbout.address->startsWith(QStringLiteral("127.0.0.1:")));
    // Gives a kill sent by mistake time to arrive before PING proves that the connection still
    // lives.
    QTest::qWait(100);
    EXPECT_EQ(extra.command("PING"), "PONG");

    confirmAnswer = true;
    QTest::mouseClick(page->killButton(), Qt::LeftButton);
    EXPECT_EQ(confirmations, 2);
    ASSERT_TRUE(waitUntil([&] { return rowNamed(*page, "extra-client") < 0; }));
    // After the row is gone the selection may be empty or may have moved to another client. Both
    // are accepted; what must not happen is Kill being enabled with nothing selected.
    EXPECT_FALSE(page->killButton()->isEnabled() && page->tableView()->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(alerts.alerts.empty());
}

// A kill that kills nothing says why: the page's own connection, which the
// server never kills at its own request, and a client that went before the
// kill. The server's client list is read after each.
TEST_F(ClientsPage, AKillThatKillsNothingSaysWhy)
{
    // A third connection, neither the page's nor the victim's, so it can read the server's list
    // and kill the other client without the page's doing.
    test::ConnectedClient observer;
    test::ConnectedClient extra;
    ASSERT_EQ(extra.command("CLIENT", {"SETNAME", "leaving-client"}), "OK");
    const QString extraId = QString::fromStdString(extra.command("CLIENT", {"ID"}));
    auto* page = showClients();
    ASSERT_TRUE(waitUntil([&] { return page->model()->ownId() && rowNamed(*page, "leaving-client") >= 0; }));
    const QString ownId = *page->model()->ownId();
    // The id must stand at the start of a line and end with a space, so that looking for 5 does
    // not find "id=51 ". The first line has no line break before it and is tested on its own.
    const auto listed = [&](const QString& id) {
        const QString list = QString::fromStdString(observer.command("CLIENT", {"LIST"}));
        return list.startsWith(QStringLiteral("id=") + id + u' ') || list.contains(QStringLiteral("\nid=") + id + u' ');
    };

    int own = -1;
    for (int row = 0; row < page->clients().size(); ++row)
        if (page->model()->isOwnClient(row))
            own = row;
    ASSERT_GE(own, 0);
    page->tableView()->selectRow(own);
    QTest::mouseClick(page->killButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return alerts.alerts.size() == 1; })) << "the kill of the own connection said nothing";
    EXPECT_EQ(alerts.alerts[0].messageText, QStringLiteral("Nothing was killed"));
    EXPECT_EQ(alerts.alerts[0].informativeText,
              QStringLiteral("Client %1 is this page's own connection: the server does not kill the connection "
                             "that sends the kill.")
                  .arg(ownId));
    EXPECT_TRUE(listed(ownId));

    // Another client, gone between the list and the kill.
    ASSERT_EQ(observer.command("CLIENT", {"KILL", "ID", extraId}), "1");
    // The client is gone on the server while the page still holds its row from an earlier read.
    // That stale row is what gets selected next.
    ASSERT_FALSE(listed(extraId));
    page->tableView()->selectRow(rowNamed(*page, "leaving-client"));
    QTest::mouseClick(page->killButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return alerts.alerts.size() == 2; })) << "a kill of a gone client said nothing";
    EXPECT_EQ(alerts.alerts[1].messageText, QStringLiteral("Nothing was killed"));
    EXPECT_EQ(alerts.alerts[1].informativeText, QStringLiteral("Client %1 was no longer connected.").arg(extraId));
    EXPECT_TRUE(waitUntil([&] { return rowNamed(*page, "leaving-client") < 0; })) << "the list is read again";
    EXPECT_TRUE(listed(ownId));
}

// In alert mode the kill question, which names the client, is the action's
// one question: the protection question does not follow it. Cancel sends
// nothing; Kill sends the kill once.
TEST_F(ClientsPage, InAlertModeTheKillQuestionIsTheOnlyOne)
{
    // Stands in for the protection question and records what it is asked; its list must stay empty
    // to the end.
    test::ScopedConfirmer protection;
    protection.confirmer->answer = 1;
    test::ConnectedClient extra;
    ASSERT_EQ(extra.command("CLIENT", {"SETNAME", "guarded-client"}), "OK");
    // Switches alert mode on for this connection's config alone, named by its id.
    NotificationCenter::defaultCenter().post(QStringLiteral("protectionLevelChanged"), nullptr,
                                      UserInfo()
                                          .set(QStringLiteral("alertMode"), true)
                                          .set(QStringLiteral("configId"), connection.config()->id));
    auto audit = AuditRedis::lookup(*connection.client());
    ASSERT_TRUE(audit);
    // The kill must not be tried before the mode is in force: without protection there would be no
    // second question to miss, and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return audit->alertMode(); }));
    const auto calls = [&](const std::string& command) {
        // Read through the page's own connection: the other one goes.
        const std::string info = connection.command("INFO", {"commandstats"});
        // Finds a line such as "cmdstat_client|kill:calls=3,...". "cmdstat_" and ":calls=" have 8
        // and 7 characters, so the number starts 15 plus the command's length after the match,
        // here 11 + 15 = 26, and stoll stops at the comma. Redis leaves out commands that were
        // never called, which counts as 0.
        const auto at = info.find("cmdstat_" + command + ":calls=");
        return at == std::string::npos ? 0 : std::stoll(info.substr(at + command.size() + 15));
    };

    // The server is shared: its counts go on from other tests.
    const long long kills = calls("client|kill");
    auto* page = showClients();
    ASSERT_TRUE(waitUntil([&] { return rowNamed(*page, "guarded-client") >= 0; }));
    page->tableView()->selectRow(rowNamed(*page, "guarded-client"));
    confirmAnswer = false;
    QTest::mouseClick(page->killButton(), Qt::LeftButton);
    EXPECT_EQ(confirmations, 1);
    EXPECT_TRUE(protection.confirmer->asked.empty());
    // The page's next command arrives after anything sent before it.
    const long long lists = calls("client|list");
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return calls("client|list") > lists; }));
    EXPECT_EQ(calls("client|kill"), kills);
    EXPECT_EQ(extra.command("PING"), "PONG");

    // The server has counted the list command, but the page may still be working on the reply. It
    // has to settle before the row is looked up and selected again.
    ASSERT_TRUE(waitUntil([&] { return page->refreshButton()->isEnabled() && rowNamed(*page, "guarded-client") >= 0; }));
    page->tableView()->selectRow(rowNamed(*page, "guarded-client"));
    ASSERT_TRUE(page->killButton()->isEnabled());
    confirmAnswer = true;
    QTest::mouseClick(page->killButton(), Qt::LeftButton);
    EXPECT_EQ(confirmations, 2);
    EXPECT_TRUE(waitUntil([&] { return rowNamed(*page, "guarded-client") < 0; }));
    EXPECT_TRUE(protection.confirmer->asked.empty()) << "asked twice";
    // Exactly one more than at the start: the cancelled click sent nothing and the confirmed one
    // was not sent twice.
    EXPECT_EQ(calls("client|kill"), kills + 1);
    EXPECT_TRUE(alerts.alerts.empty());
}

} // namespace
} // namespace dravo
