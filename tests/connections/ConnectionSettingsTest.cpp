#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "connections/ConnectionConfigViewController.h"
#include "connections/ConnectionGeneralSettings.h"
#include "connections/ContentRuleList.h"
#include "connections/FormFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "model/EncoderMenu.h"
#include "support/FakeDesktopOpener.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

class ConnectionSettingsTest : public FormFixture {
  protected:
    ConnectionSettingsTest() { stored(QStringLiteral("A")); }

    ConnectionGeneralSettings general(const QString& id = QStringLiteral("A")) {
        return ConnectionGeneralSettings(*manager, *settings, id);
    }
    ConfigPtr a() { return manager->find(QStringLiteral("A")); }

    static ContentRulePtr rule(const QString& pattern) {
        auto r = std::make_shared<ContentRule>();
        r->keyNamePattern = pattern;
        return r;
    }
    void setRules(const QStringList& patterns) {
        std::vector<ContentRulePtr> rules;
        for (const QString& p : patterns) rules.push_back(rule(p));
        a()->contentRules = rules;
        manager->update(a());
    }
    QStringList patterns() {
        QStringList list;
        for (const auto& r : a()->contentRules.value_or(std::vector<ContentRulePtr>{}))
            list << r->keyNamePattern.value_or(QString());
        return list;
    }

    ConnectionConfigServices services() {
        return ConnectionConfigServices{*manager, *settings,
                                        [this](QWidget*, ContentRulePtr r, std::function<void(ContentRulePtr)> done) {
                                            ruleAsked.push_back(r);
                                            pendingRule = std::move(done);
                                        },
                                        {}, {}, &alerts};
    }
    // From now on the settings file cannot be written: a folder stands in its place.
    void blockSettingsFile() {
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".aside")));
        ASSERT_TRUE(QDir().mkpath(path));
    }
    // The file as it was when it was blocked.
    void unblockSettingsFile() {
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        ASSERT_TRUE(QDir().rmdir(path));
        ASSERT_TRUE(QFile::rename(path + QStringLiteral(".aside"), path));
    }

    RecordingAlerts alerts;

    std::vector<ContentRulePtr> ruleAsked;
    std::function<void(ContentRulePtr)> pendingRule;
};

TEST_F(ConnectionSettingsTest, ClampedIntegerTable) {
    const struct {
        const char* text;
        qint64 expected;
    } table[] = {
        {"42", 42},  {" 42 ", 42}, {"0", 1},     {"-3", 1},  {"5000000", 1000000}, {"abc", 777},
        {"   ", 777}, {"", 777},   {"4.5", 777}, {"+9", 9}, {"99999999999999999999999", 1000000},
        {"-99999999999999999999999", 1},
    };
    for (const auto& row : table)
        EXPECT_EQ(ConnectionGeneralSettings::clampedInteger(QString::fromUtf8(row.text), 777, 1, 1000000),
                  row.expected)
            << row.text;
}

TEST_F(ConnectionSettingsTest, TypedValuesAreStoredClampedAtOnce) {
    settings->setValue(QString::fromLatin1(SettingsKeys::defaultScanCount), 500);
    const struct {
        const char* text;
        std::optional<qint64> scanCount;
        qint64 db;
    } table[] = {
        {"", std::nullopt, 0},     {"   ", 500, 0},         {"0", 1, 0},   {"5000000", 1000000, 100000},
        {"-3", 1, 0},              {"many", 500, 0},        {"2500", 2500, 2500}, {"200000", 200000, 100000},
    };
    for (const auto& row : table) {
        EXPECT_TRUE(general().storeScanCount(QString::fromUtf8(row.text)));
        EXPECT_TRUE(general().storeDefaultDB(QString::fromUtf8(row.text)));
        const ConfigPtr saved = reread().front();
        EXPECT_EQ(saved->scanCount, row.scanCount) << row.text;
        EXPECT_EQ(saved->defaultDB, row.db) << row.text;
    }
    EXPECT_TRUE(general().storeDefaultDB(QStringLiteral("-1")));
    EXPECT_EQ(a()->defaultDB, 0);

    general().storeDefaultKeyPattern(QStringLiteral("*"));
    EXPECT_EQ(a()->defaultKeyPattern, QString());
    EXPECT_EQ(general().shown()->defaultKeyPattern, QString());
    general().storeDefaultKeyPattern(QStringLiteral(" *"));
    EXPECT_EQ(a()->defaultKeyPattern, QStringLiteral(" *"));

    // An empty scan count shows the global default as the placeholder.
    general().storeScanCount(QString());
    EXPECT_EQ(general().shown()->scanCount, QString());
    EXPECT_EQ(general().shown()->scanCountPlaceholder, QStringLiteral("500"));
}

TEST_F(ConnectionSettingsTest, CheckBoxesAreTriState) {
    EXPECT_FALSE(a()->keepAlive);
    EXPECT_FALSE(a()->deleteConfirmation);
    EXPECT_TRUE(general().shown()->keepAlive);
    EXPECT_TRUE(general().shown()->deleteConfirmation);

    general().storeDeleteConfirmation(false);
    EXPECT_EQ(a()->deleteConfirmation, false);
    general().storeDeleteConfirmation(true);
    EXPECT_FALSE(a()->deleteConfirmation.has_value());

    general().storeKeepAlive(false);
    EXPECT_EQ(a()->keepAlive, false);
    EXPECT_FALSE(general().shown()->keepAlive);
    general().storeKeepAlive(true);
    EXPECT_EQ(a()->keepAlive, true);
}

TEST_F(ConnectionSettingsTest, DeletedConnectionTakesNoChange) {
    manager->remove(QStringLiteral("A"));
    for (ConnectionGeneralSettings g : {general(), ConnectionGeneralSettings(*manager, *settings, std::nullopt)}) {
        EXPECT_FALSE(g.shown());
        EXPECT_FALSE(g.storeScanCount(QStringLiteral("5")));
        EXPECT_FALSE(g.storeKeepAlive(false));
    }
    EXPECT_TRUE(manager->configs().empty());
}

TEST_F(ConnectionSettingsTest, GeneralPaneStoresWhatIsTyped) {
    a()->scanCount = 300;
    manager->update(a());
    ConnectionConfigViewController window(services(), QStringLiteral("A"));
    auto* scan = window.findChild<QLineEdit*>(QStringLiteral("scanCountTextField"));
    auto* db = window.findChild<QLineEdit*>(QStringLiteral("defaultDBTextField"));
    auto* keepAlive = window.findChild<QCheckBox*>(QStringLiteral("keepAliveButton"));
    ASSERT_TRUE(scan && db && keepAlive);
    EXPECT_EQ(scan->text(), QStringLiteral("300"));
    EXPECT_EQ(db->text(), QStringLiteral("0"));
    EXPECT_TRUE(keepAlive->isChecked());

    scan->selectAll();
    QTest::keyClicks(scan, QStringLiteral("12"));
    EXPECT_EQ(a()->scanCount, 12);
    db->selectAll();
    QTest::keyClicks(db, QStringLiteral("7"));
    EXPECT_EQ(reread().front()->defaultDB, 7);
    keepAlive->click();
    EXPECT_EQ(a()->keepAlive, false);
    EXPECT_EQ(window.tabView()->currentIndex(), 0);
}

TEST_F(ConnectionSettingsTest, EscapeAndTheCloseButtonCloseTheWindow) {
    for (const bool byEscape : {true, false}) {
        ConnectionConfigViewController window(services(), QStringLiteral("A"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        if (byEscape) {
            QTest::keyClick(window.findChild<QLineEdit*>(QStringLiteral("scanCountTextField")), Qt::Key_Escape);
        } else {
            auto* buttons = window.findChild<QDialogButtonBox*>(QStringLiteral("closeButtons"));
            ASSERT_TRUE(buttons);
            buttons->button(QDialogButtonBox::Close)->click();
        }
        EXPECT_FALSE(window.isVisible()) << (byEscape ? "Escape" : "Close");
    }
}

TEST_F(ConnectionSettingsTest, RuleCellsTable) {
    auto empty = std::make_shared<ContentRule>();
    auto blank = rule(QString());
    auto full = rule(QStringLiteral("session:*"));
    full->keyType = RedisKeyType::hash;
    full->preferredViewer = 1;
    full->preferredEncoder = Encoder::builtIn(QStringLiteral("gzip"));
    auto odd = rule(QStringLiteral("x"));
    odd->preferredViewer = 5;
    odd->preferredEncoder = Encoder::none();
    a()->contentRules = std::vector<ContentRulePtr>{empty, blank, full, odd};
    manager->update(a());

    ContentRuleList list(*manager, QStringLiteral("A"));
    list.reload();
    using C = ContentRuleList::Column;
    const struct {
        int row;
        const char* pattern;
        const char* type;
        const char* viewer;
        const char* encoder;
    } table[] = {
        {0, "*", "Any", "Auto", "Auto"},
        {1, "*", "Any", "Auto", "Auto"},
        {2, "session:*", "Hash", "JSON", "GZip"},
        {3, "x", "Any", "", "None"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(list.cellText(row.row, C::pattern), QString::fromUtf8(row.pattern)) << row.row;
        EXPECT_EQ(list.cellText(row.row, C::type), QString::fromUtf8(row.type)) << row.row;
        EXPECT_EQ(list.cellText(row.row, C::viewer), QString::fromUtf8(row.viewer)) << row.row;
        EXPECT_EQ(list.cellText(row.row, C::encoder), QString::fromUtf8(row.encoder)) << row.row;
    }
    EXPECT_FALSE(list.cellText(4, C::pattern));
}

TEST_F(ConnectionSettingsTest, RulesChangedElsewhereAreNeverOverwrittenByAStaleRow) {
    setRules({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    ContentRuleList list(*manager, QStringLiteral("A"));
    list.reload();
    // Another window removed two rules meanwhile.
    setRules({QStringLiteral("a")});
    using Change = ContentRuleList::Change;
    EXPECT_EQ(list.replace(2, rule(QStringLiteral("new"))), Change::notFound);
    EXPECT_EQ(list.remove(2), Change::notFound);
    EXPECT_EQ(patterns(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(list.add(rule(QStringLiteral("d"))), Change::saved);
    EXPECT_EQ(patterns(), (QStringList{QStringLiteral("a"), QStringLiteral("d")}));
    EXPECT_EQ(list.replace(0, rule(QStringLiteral("a2"))), Change::saved);
    EXPECT_EQ(list.remove(1), Change::saved);
    EXPECT_EQ(patterns(), QStringList{QStringLiteral("a2")});
    EXPECT_EQ(reread().front()->contentRules->size(), 1u);

    ContentRuleList none(*manager, std::nullopt);
    none.reload();
    EXPECT_EQ(none.rowCount(), 0);
    EXPECT_EQ(none.add(rule(QStringLiteral("z"))), Change::notFound);
}

// A change the settings file does not take is reported; the window shows
// what is stored, and memory and file stay the same (also after a later
// write of something else, and at the next start).
TEST_F(ConnectionSettingsTest, ChangesTheSettingsFileRefusesAreReportedAndNotKept) {
    a()->scanCount = 300;
    setRules({QStringLiteral("a"), QStringLiteral("b")});
    ConnectionConfigViewController window(services(), QStringLiteral("A"));
    auto* scan = window.findChild<QLineEdit*>(QStringLiteral("scanCountTextField"));
    auto* keepAlive = window.findChild<QCheckBox*>(QStringLiteral("keepAliveButton"));
    auto* pane = window.findChild<ConnectionConfigContentRuleViewController*>();
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("tableView"));
    ASSERT_TRUE(scan && keepAlive && pane && table);
    ASSERT_TRUE(keepAlive->isChecked());
    blockSettingsFile();

    QTest::keyClicks(scan, QStringLiteral("5"));
    ASSERT_FALSE(alerts.shown.isEmpty());
    EXPECT_EQ(alerts.shown.last().messageText, QStringLiteral("Failed to save the setting"));
    EXPECT_EQ(a()->scanCount, std::optional<qint64>(300));
    EXPECT_EQ(scan->text(), QStringLiteral("300"));
    alerts.shown.clear();
    keepAlive->click();
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_TRUE(a()->keepAlive.value_or(true));
    EXPECT_TRUE(keepAlive->isChecked());

    alerts.shown.clear();
    pane->addRule();
    ASSERT_TRUE(pendingRule);
    pendingRule(rule(QStringLiteral("c")));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to save the content rules"));
    table->selectRow(0);
    pane->removeRule();
    EXPECT_EQ(alerts.shown.size(), 2);
    EXPECT_EQ(patterns(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(table->rowCount(), 2);

    // The manager itself: the list in memory keeps what the file holds.
    auto renamed = std::make_shared<Config>(*a());
    renamed->name = QStringLiteral("renamed");
    EXPECT_FALSE(manager->update(renamed));
    EXPECT_NE(a()->name, QStringLiteral("renamed"));
    EXPECT_FALSE(manager->remove(QStringLiteral("A")));
    EXPECT_TRUE(a());

    unblockSettingsFile();
}

// Two settings windows of one connection: a row of the window that did not
// see the other's change never edits or removes the rule that moved there.
TEST_F(ConnectionSettingsTest, AStaleRowOfAnotherWindowChangesNothing) {
    setRules({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    ConnectionConfigViewController first(services(), QStringLiteral("A"), 1);
    ConnectionConfigViewController second(services(), QStringLiteral("A"), 1);
    auto* firstPane = first.findChild<ConnectionConfigContentRuleViewController*>();
    auto* firstTable = first.findChild<QTableWidget*>(QStringLiteral("tableView"));
    auto* secondPane = second.findChild<ConnectionConfigContentRuleViewController*>();
    auto* secondTable = second.findChild<QTableWidget*>(QStringLiteral("tableView"));
    ASSERT_TRUE(firstPane && firstTable && secondPane && secondTable);

    // The first removes "a"; the second still shows "b" at row 1, where "c" is now.
    firstTable->selectRow(0);
    firstPane->removeRule();
    ASSERT_EQ(patterns(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    secondTable->selectRow(1);
    ASSERT_EQ(secondTable->item(1, 0)->text(), QStringLiteral("b"));
    secondPane->removeRule();
    EXPECT_EQ(patterns(), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("The content rules changed"));
    // It shows the current rules now.
    ASSERT_EQ(secondTable->rowCount(), 2);
    EXPECT_EQ(secondTable->item(0, 0)->text(), QStringLiteral("b"));

    // Editing: the first removes "b"; the second's row 0 (still "b") is edited.
    firstPane->reloadRules();
    firstTable->selectRow(0);
    firstPane->removeRule();
    ASSERT_EQ(patterns(), QStringList{QStringLiteral("c")});
    secondTable->selectRow(0);
    secondPane->editRule();
    ASSERT_TRUE(pendingRule);
    EXPECT_EQ(ruleAsked.back()->keyNamePattern, QStringLiteral("b"));
    pendingRule(rule(QStringLiteral("edited")));
    EXPECT_EQ(patterns(), QStringList{QStringLiteral("c")});
    EXPECT_EQ(alerts.shown.size(), 2);
}

TEST_F(ConnectionSettingsTest, RulesPaneAddsEditsAndRemoves) {
    setEnabledEncoderScripts(*settings, {QUrl::fromLocalFile(QStringLiteral("/s/encoder_a.sh")),
                                         QUrl::fromLocalFile(QStringLiteral("/s/encoder_b.sh"))});
    ConnectionConfigViewController window(services(), QStringLiteral("A"), 1);
    EXPECT_EQ(window.tabView()->currentIndex(), 1);
    auto* pane = window.findChild<ConnectionConfigContentRuleViewController*>();
    auto* table = window.findChild<QTableWidget*>(QStringLiteral("tableView"));
    auto* remove = window.findChild<QPushButton*>(QStringLiteral("removeRuleButton"));
    auto* edit = window.findChild<QPushButton*>(QStringLiteral("editButton"));
    auto* add = window.findChild<QPushButton*>(QStringLiteral("addRuleButton"));
    ASSERT_TRUE(pane && table && remove && edit && add);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("customRuleLabel"))->text(),
              QStringLiteral("2 custom encoder(s) enabled."));
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(edit->isEnabled());

    for (const char* p : {"a", "b", "c", "d"}) {
        add->click();
        ASSERT_TRUE(pendingRule);
        EXPECT_FALSE(ruleAsked.back());
        pendingRule(rule(QString::fromUtf8(p)));
    }
    EXPECT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->item(3, 0)->text(), QStringLiteral("d"));

    // Removing a middle row selects the rule that moved into its place.
    table->selectRow(1);
    EXPECT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(patterns(), (QStringList{QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 1);

    // Editing hands the selected rule to the editor and replaces it.
    edit->click();
    EXPECT_EQ(ruleAsked.back()->keyNamePattern, QStringLiteral("c"));
    pendingRule(rule(QStringLiteral("c2")));
    EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("c2"));

    // Removing the selected last row leaves nothing selected.
    table->selectRow(2);
    remove->click();
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(patterns(), (QStringList{QStringLiteral("a"), QStringLiteral("c2")}));
}

// The help button opens the page installed with the program through the
// desktop's opener; when there is none, or it fails, it says so and where
// the page lies.
TEST_F(ConnectionSettingsTest, HelpButtonSaysSoWhenTheDesktopCannotOpenThePage) {
    const QString page = QDir(dir.path()).filePath(QStringLiteral("help/content-rules.html"));
    const struct {
        const char* desktop;
        FakeDesktopOpener::Kind opener;
        const char* says;  // none: the page opened
    } cases[] = {
        {"the page opens", FakeDesktopOpener::Kind::opens, nullptr},
        {"the opener fails", FakeDesktopOpener::Kind::fails, "reported that it could not open it"},
        {"no opener", FakeDesktopOpener::Kind::none, "xdg-open was not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        FakeDesktopOpener opener(c.opener);
        ConnectionConfigServices withHelp = services();
        withHelp.contentRulesHelpPage = QUrl::fromLocalFile(page);
        ConnectionConfigViewController window(withHelp, QStringLiteral("A"), 1);
        auto* help = window.findChild<QPushButton*>(QStringLiteral("helpButton"));
        ASSERT_TRUE(help);
        EXPECT_FALSE(help->isHidden());
        alerts.shown.clear();
        alerts.windows.clear();
        help->click();
        if (c.opener != FakeDesktopOpener::Kind::none) {
            ASSERT_TRUE(opener.waitForRuns(1));
            EXPECT_EQ(opener.opened(), QStringList{page});
        }
        if (!c.says) {
            EXPECT_TRUE(alerts.shown.isEmpty());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.isEmpty(); }, vantor::test::patienceMs));
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("The help page could not be opened"));
        EXPECT_TRUE(alerts.shown[0].informativeText.contains(QString::fromLatin1(c.says)))
            << alerts.shown[0].informativeText.toStdString();
        EXPECT_TRUE(alerts.shown[0].informativeText.contains(page)) << alerts.shown[0].informativeText.toStdString();
        // On the settings window.
        auto* on = qobject_cast<QWidget*>(alerts.windows[0]);
        EXPECT_EQ(on ? on->window() : nullptr, &window);
    }
    // Without a page installed there is no button.
    ConnectionConfigViewController without(services(), QStringLiteral("A"), 1);
    EXPECT_TRUE(without.findChild<QPushButton*>(QStringLiteral("helpButton"))->isHidden());
}

}  // namespace
}  // namespace dravo::test
