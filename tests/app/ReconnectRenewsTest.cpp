/*
 * Opens a window on a real redis-server, makes its connection anew while a value view, a row
 * sidebar, a key sheet or the console is in use, and checks what reached the server. The tests run
 * a table of cases in a loop: open a window, type, reconnect, answer the message boxes, act again,
 * delete the window. The window works asynchronously, so the steps wait for a condition before
 * they go on. Stored values are read and changed through cli, which acts as another client and
 * does not use the window's connection.
 */
#include "ManagerFixture.h"
#include "WindowParts.h"

#include "app/AppKeyActionServices.h"
#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "app/MessageBoxConfirmer.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "connect/ConnectionStatus.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "dialogs/AddRowViewControllers.h"
#include "dialogs/CollectionSheetsInstaller.h"
#include "dialogs/ExpireKeyViewController.h"
#include "editor/CotTextView.h"
#include "platform/SettingsStore.h"
#include "query/QueryOutputViewController.h"
#include "query/QueryViewController.h"
#include "query/RedisAutoCompleteTextView.h"
#include "query/ShownText.h"
#include "support/RedisServer.h"
#include "support/ReplyHoldingProxy.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QToolButton>

namespace dravo {
namespace {

using test::manager::waitFor;
using test::manager::click;
using test::manager::mainOf;
using test::manager::keyListOf;
using test::manager::rowOf;
using test::manager::contentOf;
using test::manager::openKey;
using test::manager::readyText;
using test::manager::addHashRow;
using test::manager::typeAtEnd;
using test::manager::reconnect;
using Kind = ConnectionStatus::Kind;

// A window whose connection is made anew (Connection → Reconnect, after the
// server was restarted or while it runs): the value views, their row
// sidebars, the key sheets and the console act through the new connection,
// and typing the user kept saves with its usual checks.
class ReconnectRenews : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp. The test body is then left out but TearDown still runs,
        // so it has to cope with keyActions being null.
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        config = addConfig(QStringLiteral("renews"), server->port());
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
        keyActions = std::make_unique<AppKeyActionServices>(opener, alerts, keychain, confirmer);
        // A plain pointer is shared while the fixture keeps ownership, so TearDown takes it back
        // before it destroys the object.
        KeyActionServices::setShared(keyActions.get());
        installCollectionSheets();
    }
    void TearDown() override
    {
        KeyActionServices::setShared(nullptr);
        keyActions.reset();
        ConfigManager::resetShared();
    }

    static Kind shownStatus(ManagerWindow* page)
    {
        return page->contentViewController()->toolbar()->statusView()->status().kind();
    }
    // Waits until the names given have their rows in the key list, so the caller can open a key at
    // once. Returns null when no window opened; the checks are EXPECT because ASSERT needs a
    // function returning void, so callers test the result.
    ManagerWindow* openWindow(std::initializer_list<QByteArray> names)
    {
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        page->tabHost()->resize(1100, 700);
        EXPECT_TRUE(waitFor([&] {
            return keyListOf(page) && std::all_of(names.begin(), names.end(), [&](const QByteArray& n) {
                       return rowOf(page, n).isValid();
                   });
        }));
        return page;
    }
    // Finds a box by its window title, not its text, and waits for it to appear. Returns null when
    // the wait runs out, so callers assert on the result before touching a button.
    static QMessageBox* openBox(const QString& title)
    {
        QMessageBox* found = nullptr;
        waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box && box->isVisible() && box->windowTitle() == title)
                    found = box;
            return found != nullptr;
        });
        return found;
    }
    // Whether an alert of the window (its message boxes, open ones included)
    // has the client library's own words.
    bool alertShowsLibraryText() const
    {
        // The recorded alerts stay in the list until a test clears it, so one from earlier in the
        // case still counts. A message box counts while it is visible.
        for (const Alert& alert : alerts.shown)
            if ((alert.messageText + alert.informativeText).contains(QStringLiteral("(Vantor)")))
                return true;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && (box->text() + box->informativeText()).contains(QStringLiteral("(Vantor)")))
                return true;
        return false;
    }
    // The output keeps its line end, which is why the checks compare with strings such as
    // "changed\n".
    std::string cli(const std::vector<std::string>& args) { return server->cli(args); }

    std::unique_ptr<vantor::test::RedisServer> server;
    ConfigPtr config;
    MessageBoxConfirmer confirmer;
    std::unique_ptr<AppKeyActionServices> keyActions;
};

// The editor a Save goes through: the string view itself, or the row
// sidebar's editor of a hash row.
struct SavePath {
    QPointer<KeyContentView> content;
    bool row = false;

    // Looked up anew at each call, because a hash row has no editor until the row is clicked and
    // its sidebar is filled. Returns null until then, so the waits test it first.
    QWidget* editor() const
    {
        if (!row)
            return content->valueView();
        auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
        return sidebar ? sidebar->editor() : nullptr;
    }
    QWidget* typedInto() const
    {
        if (!row)
            return content->valueView();
        auto* rowEditor = qobject_cast<SidebarEditorViewController*>(editor());
        return rowEditor ? rowEditor->valueSelector() : nullptr;
    }
    // Uses editor() unchecked, so call it after a wait has seen the editor.
    QPushButton* saveButton() const
    {
        return editor()->findChild<QPushButton*>(row ? QStringLiteral("sidebarSaveButton")
                                                     : QStringLiteral("saveChangeButton"));
    }
};

// The string's editor and a hash row's sidebar editor hold typing when the
// window reconnects; Cancel keeps it, and Save writes it through the new
// connection, still checked against the value that was loaded. With the
// server restarted first, a Save before Reconnect says in words that the
// connection is closed and what to do, and keeps the typing.
TEST_F(ReconnectRenews, KeptTypingSavesThroughTheNewConnection)
{
    enum class View { string, hashRow };
    struct Case {
        const char* name;
        View view;
        bool restartFirst;
        // Another client changes the value after the reconnect.
        bool changedMeanwhile;
    } cases[] = {
        {"string", View::string, false, false},
        {"hash row", View::hashRow, false, false},
        {"string, server restarted", View::string, true, false},
        {"hash row, server restarted", View::hashRow, true, false},
        {"string changed meanwhile", View::string, false, true},
        {"hash row changed meanwhile", View::hashRow, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        // Run again after a restart: the value has to be one once more, as it was when loaded, or
        // the Save after Reconnect would meet the conflict box instead of writing.
        const auto seed = [&] {
            cli({"FLUSHALL"});
            cli({"SET", "s", "one"});
            cli({"HSET", "h", "f1", "one", "f2", "other"});
        };
        seed();
        ManagerWindow* page = openWindow({"s", "h"});
        ASSERT_TRUE(page);
        const bool row = c.view == View::hashRow;
        const QPointer<KeyContentView> content = openKey(page, row ? "h" : "s");
        ASSERT_TRUE(content);
        QTableView* table = row ? content->valueView()->findChild<QTableView*>() : nullptr;
        if (row) {
            ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 2; }));
            // Opens the first row in the sidebar. It has to be f1, since stored() reads that
            // field; f2 is there as a second row.
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 1)).center());
        }
        const SavePath path{content, row};
        const auto editor = [&] { return path.editor(); };
        const auto typedInto = [&] { return path.typedInto(); };
        const auto saveButton = [&] { return path.saveButton(); };
        const auto stored = [&] { return row ? cli({"HGET", "h", "f1"}) : cli({"GET", "s"}); };
        ASSERT_TRUE(waitFor([&] { return editor() && readyText(typedInto()); }));
        // The loaded one becomes one two, the value awaited once the save is through.
        typeAtEnd(readyText(typedInto()), QStringLiteral(" two"));
        ASSERT_TRUE(waitFor([&] { return saveButton()->isEnabled(); }));
        // Keeps the editor object itself, so the check after Cancel tells the same widget from a
        // new one with the same text.
        const QPointer<QWidget> edited = editor();

        if (c.restartFirst) {
            server->restart();
            // Waits until the window has noticed the loss. From then on a Save is refused without
            // being sent, so its box may invite another try.
            ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::disconnected; }));
            // Saved on the lost connection: the words say what to do.
            saveButton()->click();
            QMessageBox* closed = openBox(QStringLiteral("The connection to the server is closed"));
            ASSERT_TRUE(closed);
            EXPECT_TRUE(closed->informativeText().contains(QStringLiteral("Reconnect")))
                << closed->informativeText().toStdString();
            // Nothing was sent: trying again does it once.
            EXPECT_TRUE(closed->informativeText().contains(QStringLiteral("not sent")))
                << closed->informativeText().toStdString();
            EXPECT_TRUE(closed->informativeText().contains(QStringLiteral("try again")));
            EXPECT_FALSE(alertShowsLibraryText());
            closed->button(QMessageBox::Ok)->click();
            EXPECT_TRUE(waitFor([&] { return saveButton()->isEnabled(); })) << "the typing stays";
            // The server came back with its data.
            seed();
        }

        reconnect(page);
        // Reconnect asks before it refreshes a view that holds typing, and Cancel leaves the view
        // as it is. The status is already connected while the box is open, so the new connection
        // does not wait for the answer.
        QMessageBox* box = openBox(QStringLiteral("Refresh Content"));
        ASSERT_TRUE(box);
        EXPECT_EQ(shownStatus(page), Kind::connected);
        click(box, QStringLiteral("Cancel"));
        ASSERT_TRUE(content);
        EXPECT_EQ(contentOf(page), content.data());
        ASSERT_TRUE(edited);
        EXPECT_EQ(editor(), edited.data()) << "the typing stays in its editor";

        // Written past the window, after the reconnect: the view still goes by one as the loaded
        // value, so its Save has to find changed in the key and ask. Overwriting would leave one
        // two.
        if (c.changedMeanwhile)
            row ? cli({"HSET", "h", "f1", "changed"}) : cli({"SET", "s", "changed"});
        ASSERT_TRUE(saveButton()->isEnabled());
        saveButton()->click();
        if (c.changedMeanwhile) {
            // Checked against the value that was loaded, as before the reconnect.
            QMessageBox* conflict = openBox(QStringLiteral("The key has changed"));
            ASSERT_TRUE(conflict);
            click(conflict, QStringLiteral("Cancel"));
            EXPECT_EQ(stored(), "changed\n");
        } else {
            EXPECT_TRUE(waitFor([&] { return stored() == "one two\n"; })) << stored();
            EXPECT_TRUE(waitFor([&] { return !saveButton()->isEnabled(); }));
        }
        EXPECT_FALSE(alertShowsLibraryText());
        // The window goes with its tab host at the end of the case. The helpers look through the
        // top-level widgets of the whole application, so a window left open with its boxes could
        // answer for the next case.
        delete page->tabHost();
    }
}

// After Reconnect the key sheets opened from a view kept across it (its
// typing kept) and the console write through the new connection.
TEST_F(ReconnectRenews, SheetsAndTheConsoleActThroughTheNewConnection)
{
    // The data is written once for all three cases, so their order counts. The add-row case waits
    // for a hash of one row and leaves it with two; the expiry case before it changes s and not
    // the hash.
    cli({"SET", "s", "one"});
    cli({"HSET", "h", "f1", "one"});
    enum class Way { expirySheet, addRowSheet, console };
    struct Case {
        const char* name;
        Way way;
    } cases[] = {
        {"expiry sheet", Way::expirySheet},
        {"add-row sheet", Way::addRowSheet},
        {"console", Way::console},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        ManagerWindow* page = openWindow({"s", "h"});
        ASSERT_TRUE(page);
        QPointer<KeyContentView> content;
        if (c.way == Way::console) {
            mainOf(page)->goToCommandQuery();
        } else {
            content = openKey(page, c.way == Way::expirySheet ? "s" : "h");
            ASSERT_TRUE(content);
            QWidget* typedInto = content->valueView();
            if (c.way == Way::addRowSheet) {
                auto* table = content->valueView()->findChild<QTableView*>();
                ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                                  table->visualRect(table->model()->index(0, 1)).center());
                SidebarEditorViewController* rowEditor = nullptr;
                ASSERT_TRUE(waitFor([&] {
                    auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
                    rowEditor = sidebar ? qobject_cast<SidebarEditorViewController*>(sidebar->editor()) : nullptr;
                    return rowEditor != nullptr;
                }));
                typedInto = rowEditor->valueSelector();
            }
            // The typing just makes the view outlive the reconnect; no case saves it, so s and f1
            // keep their values.
            typeAtEnd(readyText(typedInto), QStringLiteral(" kept"));
            ASSERT_TRUE(waitFor([&] { return content->holdsUnsavedTyping(); }));
        }
        // The console the content area shows, if it shows one.
        const auto shownConsole = [&]() -> QueryViewController* {
            // The console can be the content widget itself or sit somewhere inside it, so both are
            // tried. Null means that there is no content yet or no console in it, and the wait
            // goes on.
            QWidget* shown = contentOf(page);
            if (auto* console = qobject_cast<QueryViewController*>(shown))
                return console;
            return shown ? shown->findChild<QueryViewController*>() : nullptr;
        };
        QPointer<QueryViewController> console;
        if (c.way == Way::console) {
            ASSERT_TRUE(waitFor([&] {
                console = shownConsole();
                return !console.isNull();
            }));
        }

        reconnect(page);
        // A view with typing brings up a box, which marks the reconnect as done. The console case
        // has no such box, so the status and a row of the key list are waited for instead.
        if (c.way != Way::console) {
            QMessageBox* box = openBox(QStringLiteral("Refresh Content"));
            ASSERT_TRUE(box);
            click(box, QStringLiteral("Cancel"));
            ASSERT_TRUE(content);
            ASSERT_EQ(contentOf(page), content.data());
        } else {
            ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; }));
            // Wait for the key list to have read the new connection.
            ASSERT_TRUE(waitFor([&] { return rowOf(page, "s").isValid(); }));
        }

        switch (c.way) {
        case Way::expirySheet: {
            content->ttlButton()->click();
            ExpireKeyViewController* sheet = nullptr;
            // The assignment is meant: it keeps the sheet found and ends the wait once it is not
            // null.
            ASSERT_TRUE(waitFor([&] { return (sheet = content->findChild<ExpireKeyViewController*>()); }));
            auto* ttl = sheet->findChild<QLineEdit*>(QStringLiteral("ttl"));
            ttl->setText(QStringLiteral("1000"));
            sheet->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
            // TTL gives -1 for a key without expiry and -2 for a missing key, so a number above 0
            // means that the expiry was written. It is not compared with 1000, as it counts down
            // from the moment it is set.
            EXPECT_TRUE(waitFor([&] { return std::stoi(cli({"TTL", "s"})) > 0; })) << cli({"TTL", "s"});
            break;
        }
        case Way::addRowSheet: {
            addHashRow(content, QStringLiteral("added"), QStringLiteral("new"));
            EXPECT_TRUE(waitFor([&] { return cli({"HGET", "h", "added"}) == "new\n"; })) << cli({"HGET", "h", "added"});
            break;
        }
        case Way::console: {
            // The console stays, and runs on the new connection.
            ASSERT_TRUE(console);
            ASSERT_EQ(shownConsole(), console.data());
            auto* input = console->findChild<RedisAutoCompleteTextView*>(QStringLiteral("textView"));
            auto* output = console->output()->textView();
            // Puts a known text in the output first, so the wait after the run can tell its result
            // from what stood there before.
            test::showMarker(*output, QStringLiteral("<before>"));
            input->setPlainText(QStringLiteral("SET fromconsole yes"));
            input->selectAll();
            auto* run = console->findChild<QPushButton*>(QStringLiteral("runCommandButton"));
            ASSERT_TRUE(waitFor([&] { return run->isEnabled(); }));
            run->click();
            EXPECT_TRUE(waitFor([&] { return cli({"GET", "fromconsole"}) == "yes\n"; }));
            EXPECT_TRUE(waitFor([&] { return test::shownText(*output) != QStringLiteral("<before>"); }));
            // A command that went to the old connection would be answered with words about a
            // closed one.
            EXPECT_FALSE(test::shownText(*output).contains(QStringLiteral("closed")))
                << test::shownText(*output).toStdString();
            break;
        }
        }
        EXPECT_FALSE(alertShowsLibraryText());
        // No alert or box is expected in any of the three cases. Each one found is reported with
        // its words, which a bare count would not give.
        for (const Alert& alert : alerts.shown)
            ADD_FAILURE() << "alert: " << alert.messageText.toStdString() << " / "
                          << alert.informativeText.toStdString();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                ADD_FAILURE() << "message box: " << box->text().toStdString() << " / "
                              << box->informativeText().toStdString();
        delete page->tabHost();
    }
}

// Reconnect while a command's reply is on its way: the server ran the
// command, and its answer never came. The console and a view's Save say that
// the server may or may not have run it and to look before sending it again,
// never to try again; the view's next Save compares first: it finds the
// key holding exactly the typing and says that the earlier save was made,
// or finds another client's change and asks. Nothing is sent again by
// itself.
TEST_F(ReconnectRenews, ACommandSentAndNotAnsweredMayHaveRun)
{
    // The window connects through the proxy while cli goes to the server itself. That lets the
    // test see that a command has run although the window gets no answer.
    vantor::test::ReplyHoldingProxy proxy(server->port());
    // openWindow reads the config member, so replacing it sends the windows of this test through
    // the proxy.
    config = addConfig(QStringLiteral("held"), proxy.port());
    ConfigManager::shared().update(config);
    // consoleDeadline: no Reconnect; the request deadline closes the connection.
    enum class Way { console, consoleDeadline, stringSave, hashRowSave };
    const struct {
        const char* name;
        Way way;
        // Another client writes the key after the save that was not answered.
        bool changedAfter = false;
    } cases[] = {{"console", Way::console},
                 {"console, request deadline", Way::consoleDeadline},
                 {"string save", Way::stringSave},
                 {"hash row save", Way::hashRowSave},
                 {"string save, changed after it", Way::stringSave, true},
                 {"hash row save, changed after it", Way::hashRowSave, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        cli({"FLUSHALL"});
        cli({"SET", "s", "one"});
        cli({"HSET", "h", "f1", "one"});
        cli({"SET", "counter", "0"});
        const bool deadline = c.way == Way::consoleDeadline;
        if (deadline)
            settings->setValue(SettingsKeys::requestTimeout, 3);
        // Runs when the iteration ends, also when an ASSERT leaves the function early, so the
        // short deadline does not reach another case.
        const auto usualDeadline = qScopeGuard([&] { settings->remove(SettingsKeys::requestTimeout); });
        ManagerWindow* page = openWindow({"s", "h"});
        ASSERT_TRUE(page);
        const bool row = c.way == Way::hashRowSave;
        const auto stored = [&] { return row ? cli({"HGET", "h", "f1"}) : cli({"GET", "s"}); };

        if (c.way == Way::console || deadline) {
            mainOf(page)->goToCommandQuery();
            QueryViewController* console = nullptr;
            ASSERT_TRUE(waitFor([&] {
                QWidget* shown = contentOf(page);
                console = qobject_cast<QueryViewController*>(shown);
                if (!console && shown)
                    console = shown->findChild<QueryViewController*>();
                return console != nullptr;
            }));
            auto* input = console->findChild<RedisAutoCompleteTextView*>(QStringLiteral("textView"));
            auto* output = console->output()->textView();
            // INCR shows a repeat that SET would hide: run once the counter is 1, run twice it is
            // 2.
            input->setPlainText(QStringLiteral("INCR counter"));
            input->selectAll();
            auto* run = console->findChild<QPushButton*>(QStringLiteral("runCommandButton"));
            ASSERT_TRUE(waitFor([&] { return run->isEnabled(); }));
            // Held from here on and no sooner, because the window needed its replies to open and
            // list the keys. No call lifts the hold, yet the connection made by Reconnect gets its
            // answers through the same proxy.
            proxy.holdReplies();
            run->click();
            // Waits for the effect on the server before reconnecting; otherwise the connection
            // could be dropped before the command was sent, which is another case with other
            // words.
            ASSERT_TRUE(waitFor([&] { return cli({"GET", "counter"}) == "1\n"; })) << "the server ran it";
            // In the deadline case the window closes the connection by itself after 3 s, so
            // Reconnect comes later, once the words have been read.
            if (!deadline)
                reconnect(page);
            ASSERT_TRUE(waitFor([&] { return test::shownText(*output).contains(QStringLiteral("may or may not")); }))
                << test::shownText(*output).toStdString();
            const QString words = test::shownText(*output);
            EXPECT_TRUE(words.contains(QStringLiteral("look at the data before you send it again")))
                << words.toStdString();
            // The invitation to try again belongs to a command that was not sent. After this one a
            // second try would count twice.
            EXPECT_FALSE(words.contains(QStringLiteral("try again"))) << words.toStdString();
            if (deadline) {
                EXPECT_TRUE(words.contains(QStringLiteral("The server did not answer within 3 s")))
                    << words.toStdString();
                reconnect(page);
            }
            ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; }));
            ASSERT_TRUE(waitFor([&] { return rowOf(page, "s").isValid(); }));
            EXPECT_EQ(cli({"GET", "counter"}), "1\n") << "not sent again";
        } else {
            KeyContentView* content = openKey(page, row ? "h" : "s");
            ASSERT_TRUE(content);
            QTableView* table = row ? content->valueView()->findChild<QTableView*>() : nullptr;
            if (row) {
                ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                                  table->visualRect(table->model()->index(0, 1)).center());
            }
            const SavePath path{content, row};
            const auto editor = [&] { return path.editor(); };
            const auto typedInto = [&] { return path.typedInto(); };
            const auto saveButton = [&] { return path.saveButton(); };
            ASSERT_TRUE(waitFor([&] { return editor() && readyText(typedInto()); }));
            typeAtEnd(readyText(typedInto()), QStringLiteral(" two"));
            ASSERT_TRUE(waitFor([&] { return saveButton()->isEnabled(); }));
            proxy.holdReplies();
            saveButton()->click();
            ASSERT_TRUE(waitFor([&] { return stored() == "one two\n"; })) << "the server ran it";
            reconnect(page);
            // The failed save says why, and Reconnect asks about the kept
            // typing (Cancel keeps it), in either order.
            QString words;
            bool kept = false;
            // Waiting for one title with openBox would leave the other box open and unanswered
            // meanwhile. This condition answers whichever box it finds at each look, skips those
            // no longer visible, and ends the wait when the typing was kept and the words were
            // read.
            ASSERT_TRUE(waitFor([&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(widget);
                    if (!box || !box->isVisible())
                        continue;
                    if (box->windowTitle() == QStringLiteral("Refresh Content")) {
                        click(box, QStringLiteral("Cancel"));
                        kept = true;
                    } else if (box->windowTitle() == QStringLiteral("The connection to the server is closed")) {
                        words = box->informativeText();
                        box->button(QMessageBox::Ok)->click();
                    }
                }
                return kept && !words.isEmpty();
            }));
            EXPECT_TRUE(words.contains(QStringLiteral("may or may not have made it"))) << words.toStdString();
            EXPECT_TRUE(words.contains(QStringLiteral("Save compares with the server first"))) << words.toStdString();
            EXPECT_FALSE(words.contains(QStringLiteral("try again"))) << words.toStdString();
            // Saving again compares first.
            ASSERT_TRUE(waitFor([&] { return saveButton()->isEnabled(); })) << "the typing stays";
            if (c.changedAfter)
                row ? cli({"HSET", "h", "f1", "theirs"}) : cli({"SET", "s", "theirs"});
            saveButton()->click();
            // The view loaded one and holds one two. A key holding theirs matches neither, so Save
            // asks. A key holding one two differs from the loaded value as well, but equals the
            // typing, so it counts as the earlier save and not as a conflict.
            if (c.changedAfter) {
                QMessageBox* conflict = openBox(QStringLiteral("The key has changed"));
                ASSERT_TRUE(conflict);
                click(conflict, QStringLiteral("Cancel"));
                EXPECT_EQ(stored(), "theirs\n");
            } else {
                // The key holds exactly the typing: the earlier save was made.
                QMessageBox* made = openBox(QStringLiteral("Your earlier save was made"));
                ASSERT_TRUE(made);
                EXPECT_TRUE(made->informativeText().contains(QStringLiteral("Nothing was written again")))
                    << made->informativeText().toStdString();
                made->button(QMessageBox::Ok)->click();
                // editor() comes first, as saveButton() would follow a null pointer if the sidebar
                // had none for a moment.
                EXPECT_TRUE(waitFor([&] { return editor() && !saveButton()->isEnabled(); }))
                    << "the typing is what is stored";
                EXPECT_EQ(stored(), "one two\n");
            }
        }
        EXPECT_FALSE(alertShowsLibraryText());
        delete page->tabHost();
    }
}

// A window on database 3 (picked in the database selector) reconnects: a
// string whose typing was kept saves into database 3. When the new
// connection may not select database 3, the key list falls back to 0; the
// view with typing stays, and its Save writes nothing, in database 0 or 3,
// and says why; a view without typing is closed.
TEST_F(ReconnectRenews, AViewOfAnotherDatabaseSavesOnlyThere)
{
    struct Case {
        const char* name;
        bool selectRefused;
        bool typing;
    } cases[] = {
        {"database selected again", false, true},
        {"database refused, typing kept", true, true},
        {"database refused, no typing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        cli({"FLUSHALL"});
        // The same key holds db0 in database 0 and db3 in database 3, so the stored values show
        // which database a save went to.
        cli({"SET", "s", "db0"});
        cli({"-n", "3", "SET", "s", "db3"});
        ManagerWindow* page = openWindow({"s"});
        ASSERT_TRUE(page);
        KeyListController& list = keyListOf(page)->controller();
        list.dbSelectorAction(3);
        // Both conditions are needed: database 0 has a row s too, so the row alone does not show
        // that the list has moved to database 3.
        ASSERT_TRUE(waitFor([&] { return list.currentDB() == 3 && rowOf(page, "s").isValid(); }));
        KeyContentView* opened = openKey(page, "s");
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->context().db, 3);
        // Turns null when the view is deleted, which the case without typing accepts as closed.
        const QPointer<KeyContentView> content = opened;
        if (c.typing) {
            typeAtEnd(readyText(content->valueView()), QStringLiteral(" mine"));
            ASSERT_TRUE(waitFor([&] { return content->holdsUnsavedTyping(); }));
        } else {
            ASSERT_TRUE(readyText(content->valueView()));
        }
        // Taken away after the window has chosen database 3, so it is the new connection that
        // meets the refusal. Only SELECT is withdrawn from the default user; its other commands
        // still work, which lets the list fall back to database 0.
        if (c.selectRefused)
            cli({"ACL", "SETUSER", "default", "-select"});
        reconnect(page);
        if (c.typing) {
            QMessageBox* box = openBox(QStringLiteral("Refresh Content"));
            ASSERT_TRUE(box);
            click(box, QStringLiteral("Cancel"));
        }
        if (c.selectRefused) {
            ASSERT_TRUE(waitFor([&] {
                return std::any_of(alerts.shown.begin(), alerts.shown.end(), [](const Alert& alert) {
                    return alert.messageText == QStringLiteral("Unable to Select DB 3");
                });
            }));
            // Given back as soon as the refusal is seen: cli with -n 3 selects a database too,
            // both in the checks below and in the next case.
            cli({"ACL", "SETUSER", "default", "+select"});
            ASSERT_TRUE(waitFor([&] { return list.currentDB() == 0 && rowOf(page, "s").isValid(); }));
        }
        ASSERT_TRUE(waitFor([&] { return shownStatus(page) == Kind::connected; }));
        if (!c.typing) {
            EXPECT_TRUE(waitFor([&] { return content.isNull() || contentOf(page) != content.data(); }))
                << "a view of database 3 does not stay on database 0";
            // There is no typing to save, so the rest of the loop is left out; the window has to
            // be deleted here, because continue skips the deletion at the end.
            delete page->tabHost();
            continue;
        }
        ASSERT_EQ(contentOf(page), content.data());
        auto* save = content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        // The button is enabled in the refused case too. It is the Save that declines, since the
        // view belongs to database 3 and the key list is now on 0.
        ASSERT_TRUE(save && save->isEnabled());
        save->click();
        if (c.selectRefused) {
            QMessageBox* refused = openBox(QStringLiteral("Nothing was written"));
            ASSERT_TRUE(refused);
            EXPECT_TRUE(refused->informativeText().contains(QStringLiteral("database 3")))
                << refused->informativeText().toStdString();
            refused->button(QMessageBox::Ok)->click();
            EXPECT_TRUE(content->holdsUnsavedTyping()) << "the typing stays";
            EXPECT_EQ(cli({"-n", "3", "GET", "s"}), "db3\n");
        } else {
            EXPECT_TRUE(waitFor([&] { return cli({"-n", "3", "GET", "s"}) == "db3 mine\n"; }))
                << cli({"-n", "3", "GET", "s"});
        }
        // Holds in both cases that get here. A save that followed the key list to database 0 would
        // have left db3 mine under s there.
        EXPECT_EQ(cli({"GET", "s"}), "db0\n");
        EXPECT_FALSE(alertShowsLibraryText());
        delete page->tabHost();
    }
}

} // namespace
} // namespace dravo
