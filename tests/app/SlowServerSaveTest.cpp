#include "ManagerFixture.h"
#include "WindowParts.h"

#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "connect/ProtectionConfirmer.h"
#include "editor/CotTextView.h"
#include "platform/SettingsStore.h"
#include "query/QueryOutputViewController.h"
#include "query/QueryViewController.h"
#include "query/RedisAutoCompleteTextView.h"
#include "query/ShownText.h"
#include "support/RedisServer.h"
#include "support/ReplyHoldingProxy.h"
#include "support/ServerMonitor.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/PagedCollectionView.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>

namespace dravo {
namespace {

using test::manager::click;
using test::manager::openBox;
using test::manager::waitFor;
using test::manager::keyListOf;
using test::manager::rowOf;
using test::manager::contentOf;
using test::manager::openKey;
using test::manager::readyText;
using test::manager::typeAtEnd;
using test::manager::pickDatabase;
using test::manager::reconnect;

// A window whose server answers slowly (a relay that keeps the replies back
// until the test lets them go), used as a user does: the database
// selector, the question about unsaved typing, the view's and the row
// sidebar's Save, the alert-mode question. The server's MONITOR tells what
// ran where.
class SlowServerSave : public test::manager::ManagerFixture {
protected:
    // Answers alert mode's questions with Send; the first one runs
    // `whileOpen` before it answers, as the user would take a while.
    struct Answers : ProtectionConfirmer {
        int confirm(const std::vector<ProtectedCommand>& commands) override { return confirmAction({}, commands); }
        int confirmAction(const QString&, const std::vector<ProtectedCommand>&) override
        {
            ++asked;
            if (auto open = std::exchange(whileOpen, nullptr))
                open();
            return 1;
        }
        std::function<void()> whileOpen;
        int asked = 0;
    };

    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        proxy = std::make_unique<vantor::test::ReplyHoldingProxy>(server->port());
        config = addConfig(QStringLiteral("slow"), proxy->port());
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
        monitor = std::make_unique<vantor::test::ServerMonitor>(server->port());
        ASSERT_TRUE(monitor->started());
        answers = std::make_shared<Answers>();
        setProtectionConfirmer(answers);
    }
    void TearDown() override
    {
        setProtectionConfirmer(nullptr);
        ConfigManager::resetShared();
    }

    // The text of the alert that says `title`, over the window or a view,
    // once it shows; empty when none does.
    QString alertSaying(const QString& title)
    {
        QString words;
        waitFor([&] {
            for (const Alert& alert : alerts.shown)
                if (alert.messageText == title)
                    words = alert.informativeText;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box && box->isVisible() && (box->windowTitle() == title || box->text() == title)) {
                    words = box->informativeText();
                    box->button(QMessageBox::Ok)->click();
                }
            return !words.isEmpty();
        });
        return words;
    }
    // A save in database `db` that the server refuses as a script (the user
    // may not run scripts): the window's connection makes its saves as
    // transactions from then on.
    void primeTransactions(ManagerWindow* page, const char* db)
    {
        const QPointer<KeyContentView> primer = openKey(page, "p");
        ASSERT_TRUE(primer);
        typeAtEnd(readyText(primer->valueView()), QStringLiteral("-primed"));
        auto* save = primer->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
        save->click();
        ASSERT_TRUE(waitFor([&] { return cli({"-n", db, "GET", "p"}) == "primer-primed\n"; }));
        ASSERT_TRUE(waitFor([&] { return !primer->holdsUnsavedTyping(); })) << "the saved value was read back";
    }
    enum class View { string, hashRow };
    // The view the user types into: the string `k`'s own, or the sidebar
    // of the hash `h`'s one row, with the Save that goes with it.
    struct Typed {
        QPointer<KeyContentView> content;
        QWidget* typedInto = nullptr;
        CotTextView* text = nullptr;  // within `typedInto`
        QPushButton* save = nullptr;
    };
    static Typed typeIntoView(ManagerWindow* page, View view, const QString& keys)
    {
        Typed typed = viewToTypeInto(page, view);
        if (!typed.text)
            return typed;
        typeAtEnd(typed.text, keys);
        EXPECT_TRUE(waitFor([&] { return typed.save && typed.save->isEnabled(); }));
        return typed;
    }
    static Typed viewToTypeInto(ManagerWindow* page, View view)
    {
        Typed typed;
        typed.content = openKey(page, view == View::hashRow ? "h" : "k");
        if (!typed.content)
            return typed;
        typed.typedInto = typed.content->valueView();
        if (view == View::hashRow) {
            auto* table = typed.content->valueView()->findChild<QTableView*>();
            EXPECT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 1)).center());
            SidebarEditorViewController* rowEditor = nullptr;
            EXPECT_TRUE(waitFor([&] {
                auto* sidebar = typed.content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
                rowEditor = sidebar ? qobject_cast<SidebarEditorViewController*>(sidebar->editor()) : nullptr;
                return rowEditor != nullptr;
            }));
            if (!rowEditor)
                return typed;
            typed.typedInto = rowEditor->valueSelector();
            typed.save = rowEditor->findChild<QPushButton*>(QStringLiteral("sidebarSaveButton"));
        } else {
            typed.save = typed.content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        }
        typed.text = readyText(typed.typedInto);
        return typed;
    }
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
    std::string cli(const std::vector<std::string>& args) { return server->cli(args); }
    QStringList ranSoFar()
    {
        return monitor->settled([&](const std::vector<std::string>& args) { return cli(args); });
    }

    std::unique_ptr<vantor::test::RedisServer> server;
    std::unique_ptr<vantor::test::ReplyHoldingProxy> proxy;
    std::unique_ptr<vantor::test::ServerMonitor> monitor;
    std::shared_ptr<Answers> answers;
    ConfigPtr config;
};

// In database 3 the user types into a string (or a hash row) whose key has
// the same name and value in database 5, and picks DB 5. The server is slow
// to answer the SELECT, and the view still shows meanwhile. Typed before
// the pick, the typing is discarded (the user agrees) and takes no Save.
// Typed after it (nothing to ask about then), its Save writes nothing: in
// alert mode the SELECT is answered while the question for the save is
// open. Nothing of the save runs in database 5 (a script, or a
// transaction: a connection whose scripts the server refuses), neither key
// changes, and the user is told that nothing was written and where the key
// is.
TEST_F(SlowServerSave, ASaveAsTheWindowMovesToAnotherDatabaseWritesNothingThere)
{
    enum class Typing { beforeThePick, afterThePick };
    struct Case {
        const char* name;
        View view;
        bool alertMode;
        bool scripts;
    } cases[] = {
        {"string, script", View::string, false, true},
        {"string, transaction", View::string, false, false},
        {"string, alert mode, script", View::string, true, true},
        {"string, alert mode, transaction", View::string, true, false},
        {"hash row, script", View::hashRow, false, true},
        {"hash row, transaction", View::hashRow, false, false},
        {"hash row, alert mode, script", View::hashRow, true, true},
        {"hash row, alert mode, transaction", View::hashRow, true, false},
    };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    for (const Typing typing : {Typing::beforeThePick, Typing::afterThePick})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(typing == Typing::beforeThePick ? "typed before the pick" : "typed after the pick");
        alerts.shown.clear();
        cli({"FLUSHALL"});
        cli({"ACL", "SETUSER", "default", c.scripts ? "+@all" : "-@scripting"});
        for (const char* db : {"3", "5"}) {
            cli({"-n", db, "SET", "k", "value-db3"});
            cli({"-n", db, "HSET", "h", "f", "value-db3"});
        }
        cli({"-n", "3", "SET", "p", "primer"});
        config->protectionLevel = c.alertMode ? ProtectionLevel::alert : ProtectionLevel::normal;
        ConfigManager::shared().update(config);

        ManagerWindow* page = openWindow({});
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitFor([&] { return keyListOf(page)->controller().currentDB() == 0; }));
        KeyListController& list = keyListOf(page)->controller();
        pickDatabase(page, 3);
        ASSERT_TRUE(waitFor([&] { return list.currentDB() == 3 && rowOf(page, "k").isValid(); }));
        if (!c.scripts)
            primeTransactions(page, "3");
        const Typed typed = viewToTypeInto(page, c.view);
        ASSERT_TRUE(typed.content && typed.text && typed.save);
        if (typing == Typing::beforeThePick) {
            typeAtEnd(typed.text, QStringLiteral("_WRONGDB"));
            ASSERT_TRUE(waitFor([&] { return typed.save->isEnabled(); }));
        }
        const qsizetype from = ranSoFar().size();
        answers->asked = 0;

        proxy->holdReplies();
        pickDatabase(page, 5);
        if (typing == Typing::beforeThePick) {
            QMessageBox* discard =
                openBox(QStringLiteral("You have unsaved changes. Are you sure you want to discard them?"));
            ASSERT_TRUE(discard);
            click(discard, QStringLiteral("Discard"));
        }
        // The server has not answered the SELECT: the view still shows.
        ASSERT_TRUE(typed.content);
        ASSERT_EQ(contentOf(page), typed.content.data());
        if (typing == Typing::beforeThePick) {
            // Typing the user discarded takes no Save, while the view still shows.
            EXPECT_FALSE(typed.save->isEnabled());
            typed.save->click();
            QTest::keyClick(typed.typedInto, Qt::Key_S, Qt::ControlModifier);
            proxy->releaseReplies();
        } else {
            typeAtEnd(typed.text, QStringLiteral("_WRONGDB"));
            ASSERT_TRUE(waitFor([&] { return typed.save->isEnabled(); }));
            if (c.alertMode) {
                answers->whileOpen = [&] {
                    proxy->releaseReplies();
                    EXPECT_TRUE(waitFor([&] { return list.currentDB() == 5; }))
                        << "answered while the question is open";
                };
            }
            typed.save->click();
            if (!c.alertMode)
                proxy->releaseReplies();
        }
        ASSERT_TRUE(waitFor([&] { return list.currentDB() == 5; }));
        if (typing == Typing::afterThePick) {
            EXPECT_EQ(answers->asked, c.alertMode ? 1 : 0);
            const QString words = alertSaying(QStringLiteral("Nothing was written"));
            EXPECT_TRUE(words.contains(QStringLiteral("database 3"))) << words.toStdString();
        } else {
            EXPECT_EQ(answers->asked, 0);
        }

        const QStringList steps = ranSoFar().mid(from);
        EXPECT_TRUE(steps.contains(QStringLiteral("5 SELECT 5"))) << steps.join(u'\n').toStdString();
        EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^\\d+ (EVAL|MULTI|EXEC|SET|HSET)\\b"))).isEmpty())
            << steps.join(u'\n').toStdString();
        if (c.alertMode) {
            // The database is checked once the question is answered, before
            // anything of the save is sent.
            EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^\\d+ WATCH\\b"))).isEmpty())
                << steps.join(u'\n').toStdString();
        }
        for (const char* db : {"3", "5"}) {
            EXPECT_EQ(cli({"-n", db, "GET", "k"}), "value-db3\n") << db;
            EXPECT_EQ(cli({"-n", db, "HGET", "h", "f"}), "value-db3\n") << db;
        }
        delete page->tabHost();
    }
}

// The window shows `k` (or a row of the hash `h`) of database 0, and both
// keys have the same name and value in database 1; the server is slow. The
// user saves their typing and, while the save is on its way, picks DB 1.
// Typing whose save is on its way is not unsaved: with nothing else typed
// no question is asked; with typing since the Save, the question says that
// the save is on its way, and when the save is answered while it is open it
// is asked anew about what is unsaved then (the user answers Discard). The
// save lands in database 0 only, and the window tells that it was made; the
// typing discarded is written nowhere. Made as a script and as a transaction
// (a user without scripting).
TEST_F(SlowServerSave, ASaveOnItsWayWhenTheWindowMovesToAnotherDatabaseIsToldAndNeverCalledUnsaved)
{
    struct Case {
        const char* name;
        View view;
        bool scripts;
        bool typedSinceTheSave;
    } cases[] = {
        {"string, script", View::string, true, false},
        {"string, transaction", View::string, false, false},
        {"hash row, script", View::hashRow, true, false},
        {"string, script, typed since the save", View::string, true, true},
        {"string, transaction, typed since the save", View::string, false, true},
        {"hash row, script, typed since the save", View::hashRow, true, true},
        {"hash row, transaction, typed since the save", View::hashRow, false, true},
    };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    const QString unsaved = QStringLiteral("You have unsaved changes. Are you sure you want to discard them?");
    const QString saveOnItsWay =
        unsaved + QStringLiteral(" A save of your earlier changes is on its way; you will be told whether it was made.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        cli({"FLUSHALL"});
        cli({"ACL", "SETUSER", "default", c.scripts ? "+@all" : "-@scripting"});
        for (const char* db : {"0", "1"}) {
            cli({"-n", db, "SET", "k", "same"});
            cli({"-n", db, "HSET", "h", "f", "same"});
        }
        cli({"-n", "0", "SET", "p", "primer"});

        ManagerWindow* page = openWindow({"k", "h", "p"});
        ASSERT_TRUE(page);
        page->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
        KeyListController& list = keyListOf(page)->controller();
        if (!c.scripts)
            primeTransactions(page, "0");
        const Typed typed = typeIntoView(page, c.view, QStringLiteral("_SAVED"));
        ASSERT_TRUE(typed.content && typed.save && typed.save->isEnabled());
        const qsizetype from = ranSoFar().size();

        proxy->holdReplies();
        if (c.view == View::string)
            QTest::keyClick(typed.text, Qt::Key_S, Qt::ControlModifier);
        else
            typed.save->click();
        ASSERT_TRUE(waitFor([&] { return !typed.save->isEnabled(); })) << "Saving";
        if (c.view == View::string) {
            auto* status = typed.content->valueView()->findChild<QLabel*>(QStringLiteral("stringStatus"));
            EXPECT_EQ(status->text(), QStringLiteral("Saving…"));
        }
        // The save went out in database 0 (its reply is held).
        ASSERT_TRUE(waitFor([&] {
            return !ranSoFar().mid(from).filter(QRegularExpression(QStringLiteral("^0 (EVAL|WATCH)\\b"))).isEmpty();
        })) << ranSoFar().mid(from).join(u'\n').toStdString();
        if (c.typedSinceTheSave)
            typeAtEnd(typed.text, QStringLiteral("_LATER"));
        ASSERT_FALSE(typed.content->holdsUnsavedTyping() && !c.typedSinceTheSave) << "the typing saved is not unsaved";
        pickDatabase(page, 1);

        if (c.typedSinceTheSave) {
            const QPointer<QMessageBox> question = openBox(saveOnItsWay);
            ASSERT_TRUE(question);
            // The save is answered while the question is open: it is asked
            // anew, about the typing since the save alone.
            proxy->releaseReplies();
            QMessageBox* again = openBox(unsaved);
            ASSERT_TRUE(again);
            EXPECT_TRUE(waitFor([&] { return question.isNull() || !question->isVisible(); }))
                << "the first question closed";
            click(again, QStringLiteral("Discard"));
        } else {
            // Nothing unsaved: no question (one would be open as soon as the
            // pick was made).
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    ADD_FAILURE() << "asked: " << box->text().toStdString();
            proxy->releaseReplies();
        }
        ASSERT_TRUE(waitFor([&] { return list.currentDB() == 1; }));
        const QString words = alertSaying(QStringLiteral("Your save was made"));
        EXPECT_TRUE(words.contains(QStringLiteral("database 0"))) << [&] {
            std::string all;
            for (const Alert& alert : alerts.shown)
                all += (alert.messageText + QStringLiteral(" / ") + alert.informativeText).toStdString() + '\n';
            return all;
        }();

        const auto stored = [&](const char* db) {
            return c.view == View::hashRow ? cli({"-n", db, "HGET", "h", "f"}) : cli({"-n", db, "GET", "k"});
        };
        EXPECT_EQ(stored("0"), "same_SAVED\n");
        EXPECT_EQ(stored("1"), "same\n");
        const QStringList steps = ranSoFar().mid(from);
        EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^1 (EVAL|WATCH|MULTI|EXEC|SET|HSET)\\b"))).isEmpty())
            << steps.join(u'\n').toStdString();
        EXPECT_TRUE(steps.filter(QStringLiteral("_LATER")).isEmpty()) << steps.join(u'\n').toStdString();
        delete page->tabHost();
    }
}

// A save made as a transaction whose WATCH and reads went out and were
// never answered: the request deadline closes the connection before MULTI
// and the writes are sent, so nothing can have been written, and the words
// say so (not that the server may have made it).
TEST_F(SlowServerSave, ATransactionThatTimedOutBeforeItsWritesSaysNothingWasWritten)
{
    settings->setValue(SettingsKeys::requestTimeout, 3);
    const auto usualDeadline = qScopeGuard([&] { settings->remove(SettingsKeys::requestTimeout); });
    cli({"ACL", "SETUSER", "default", "-@scripting"});
    const auto scriptsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    cli({"SET", "s", "one"});
    cli({"SET", "p", "primer"});
    ManagerWindow* page = openWindow({"s", "p"});
    ASSERT_TRUE(page);
    primeTransactions(page, "0");
    const QPointer<KeyContentView> content = openKey(page, "s");
    ASSERT_TRUE(content);
    typeAtEnd(readyText(content->valueView()), QStringLiteral(" two"));
    auto* save = content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
    const qsizetype from = ranSoFar().size();

    proxy->holdReplies();
    save->click();
    const QString words = alertSaying(QStringLiteral("The server did not answer within 3 s"));
    EXPECT_TRUE(words.contains(QStringLiteral("Nothing was written"))) << words.toStdString();
    EXPECT_FALSE(words.contains(QStringLiteral("may or may not"))) << words.toStdString();
    const QStringList steps = ranSoFar().mid(from);
    EXPECT_TRUE(steps.contains(QStringLiteral("0 WATCH s"))) << steps.join(u'\n').toStdString();
    EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^\\d+ (MULTI|EXEC|SET)\\b"))).isEmpty())
        << steps.join(u'\n').toStdString();
    EXPECT_EQ(cli({"GET", "s"}), "one\n");
    proxy->releaseReplies();
}

// A save's transaction has its turn on the connection (its WATCH and reads
// sent, their replies slow) when the console runs a command, which waits
// for the turn to end; the user reconnects meanwhile. The command was never
// sent (it is not written after the old connection's QUIT): the console
// says so, and the server never ran it.
TEST_F(SlowServerSave, WhatWaitsForATransactionIsNotSentWhenTheWindowReconnects)
{
    cli({"ACL", "SETUSER", "default", "-@scripting"});
    const auto scriptsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    cli({"SET", "s", "one"});
    cli({"SET", "p", "primer"});
    cli({"SET", "counter", "0"});
    ManagerWindow* page = openWindow({"s", "p"});
    ASSERT_TRUE(page);
    primeTransactions(page, "0");
    const QPointer<KeyContentView> content = openKey(page, "s");
    ASSERT_TRUE(content);
    typeAtEnd(readyText(content->valueView()), QStringLiteral(" two"));
    auto* save = content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));

    proxy->holdReplies();
    save->click();
    ASSERT_TRUE(waitFor([&] { return ranSoFar().contains(QStringLiteral("0 WATCH s")); })) << "the turn began";
    // The console, opened from the key list; the typing is dropped.
    KeyListModel& model = keyListOf(page)->controller().model();
    KeyListOutlineView* outline = keyListOf(page)->outlineView();
    const QModelIndex consoleRow = model.indexOf(KeyListMarker::command);
    outline->scrollTo(consoleRow);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(consoleRow).center());
    QueryViewController* console = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                click(box, QStringLiteral("Discard"));
        QWidget* shown = contentOf(page);
        console = qobject_cast<QueryViewController*>(shown);
        if (!console && shown)
            console = shown->findChild<QueryViewController*>();
        return console != nullptr;
    }));
    auto* input = console->findChild<RedisAutoCompleteTextView*>(QStringLiteral("textView"));
    auto* output = console->output()->textView();
    input->setPlainText(QStringLiteral("INCR counter"));
    input->selectAll();
    auto* run = console->findChild<QPushButton*>(QStringLiteral("runCommandButton"));
    ASSERT_TRUE(waitFor([&] { return run->isEnabled(); }));
    run->click();
    auto* action = page->tabHost()->findChild<QAction*>(QStringLiteral("reconnectAction"));
    ASSERT_TRUE(action);
    action->trigger();
    proxy->releaseReplies();

    ASSERT_TRUE(waitFor([&] { return test::shownText(*output).contains(QStringLiteral("not sent")); }))
        << test::shownText(*output).toStdString();
    EXPECT_FALSE(test::shownText(*output).contains(QStringLiteral("may or may not")))
        << test::shownText(*output).toStdString();
    EXPECT_EQ(cli({"GET", "counter"}), "0\n");
    const QStringList steps = ranSoFar();
    EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^\\d+ INCR\\b"))).isEmpty())
        << steps.join(u'\n').toStdString();
}

// In database 3 the user types into a string (or a hash row) whose key has
// the same name and value in database 0; the window reconnects, keeping the
// typing, and its new connection starts in database 0 and selects 3 again.
// The server is slow to answer that SELECT: the user presses Save before
// its answer (in alert mode the answer comes while the question for the
// save is open). When the server selects database 3, the save is made there;
// when it refuses (the user may no longer select), nothing is written in
// either database, the typing stays, and the user is told where the key is.
TEST_F(SlowServerSave, ASaveWhileTheNewConnectionSelectsItsDatabaseRunsOnlyThere)
{
    struct Case {
        const char* name;
        View view;
        bool alertMode;
        bool scripts;
        bool selectRefused;
    } cases[] = {
        {"string, script, selected", View::string, false, true, false},
        {"string, script, refused", View::string, false, true, true},
        {"string, alert mode, script, refused", View::string, true, true, true},
        {"string, alert mode, script, selected", View::string, true, true, false},
        {"string, transaction, selected", View::string, false, false, false},
        {"string, transaction, refused", View::string, false, false, true},
        {"string, alert mode, transaction, refused", View::string, true, false, true},
        {"hash row, script, refused", View::hashRow, false, true, true},
        {"hash row, alert mode, script, refused", View::hashRow, true, true, true},
        {"hash row, transaction, selected", View::hashRow, false, false, false},
        {"hash row, alert mode, transaction, refused", View::hashRow, true, false, true},
    };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        cli({"FLUSHALL"});
        cli({"ACL", "SETUSER", "default", "+@all"});
        if (!c.scripts)
            cli({"ACL", "SETUSER", "default", "-@scripting"});
        for (const char* db : {"0", "3"}) {
            cli({"-n", db, "SET", "k", "value-db3"});
            cli({"-n", db, "HSET", "h", "f", "value-db3"});
        }
        config->protectionLevel = c.alertMode ? ProtectionLevel::alert : ProtectionLevel::normal;
        ConfigManager::shared().update(config);

        ManagerWindow* page = openWindow({"k", "h"});
        ASSERT_TRUE(page);
        KeyListController& list = keyListOf(page)->controller();
        pickDatabase(page, 3);
        ASSERT_TRUE(waitFor([&] { return list.currentDB() == 3 && rowOf(page, "k").isValid(); }));
        const Typed typed = typeIntoView(page, c.view, QStringLiteral("_MINE"));
        ASSERT_TRUE(typed.content && typed.save && typed.save->isEnabled());
        const qsizetype from = ranSoFar().size();

        if (c.selectRefused)
            cli({"ACL", "SETUSER", "default", "-select"});
        const std::uint64_t heldBefore = proxy->heldFromRequest();
        proxy->holdRepliesFrom("\r\nSELECT\r\n");
        reconnect(page);
        ASSERT_TRUE(waitFor([&] { return proxy->heldFromRequest() > heldBefore; })) << "the new connection's SELECT";
        // The typing is kept (the view asks whether to read the key again).
        if (QMessageBox* box = openBox(QStringLiteral("The key was refreshed, but you have unsaved changes. "
                                                      "Are you sure you want to discard them?")))
            click(box, QStringLiteral("Cancel"));
        ASSERT_TRUE(typed.content);
        ASSERT_EQ(contentOf(page), typed.content.data());
        ASSERT_TRUE(typed.save->isEnabled());

        answers->asked = 0;
        const auto selectAnswered = [&] {
            return waitFor([&] {
                return list.currentDB() == 3 ||
                       std::any_of(alerts.shown.begin(), alerts.shown.end(), [](const Alert& alert) {
                           return alert.messageText == QStringLiteral("Unable to Select DB 3");
                       });
            });
        };
        if (c.alertMode) {
            answers->whileOpen = [&] {
                proxy->releaseReplies();
                EXPECT_TRUE(selectAnswered()) << "answered while the question is open";
            };
        }
        typed.save->click();
        if (!c.alertMode)
            proxy->releaseReplies();
        ASSERT_TRUE(selectAnswered());
        if (c.alertMode) {
            EXPECT_EQ(answers->asked, 1);
        }

        const auto stored = [&](const char* db) {
            return c.view == View::hashRow ? cli({"-n", db, "HGET", "h", "f"}) : cli({"-n", db, "GET", "k"});
        };
        if (c.selectRefused) {
            const QString words = alertSaying(QStringLiteral("Nothing was written"));
            EXPECT_TRUE(words.contains(QStringLiteral("database 3"))) << words.toStdString();
            ASSERT_TRUE(typed.content);
            EXPECT_TRUE(typed.content->holdsUnsavedTyping()) << "the typing stays";
            EXPECT_EQ(stored("3"), "value-db3\n");
        } else {
            EXPECT_TRUE(waitFor([&] { return stored("3") == "value-db3_MINE\n"; })) << stored("3");
        }
        EXPECT_EQ(stored("0"), "value-db3\n");
        const QStringList steps = ranSoFar().mid(from);
        EXPECT_TRUE(steps.filter(QRegularExpression(QStringLiteral("^0 (EVAL|WATCH|MULTI|EXEC|SET|HSET)\\b"))).isEmpty())
            << steps.join(u'\n').toStdString();
        cli({"ACL", "SETUSER", "default", "+select"});
        delete page->tabHost();
    }
}

} // namespace
} // namespace dravo
