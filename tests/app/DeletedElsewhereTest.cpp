/*
 * Drives two manager windows on one connection against a real Redis server, to check what happens
 * to unsaved typing when its key disappears. A round fills the server, opens the windows, selects
 * the key in the first, types into its editor and then deletes the key from outside that editor.
 * The question box that follows is answered by button text, and both the widgets and the server's
 * own replies are checked. Windows, boxes and loads settle asynchronously, so nearly each step
 * polls for its result before the next one relies on it. The server, connection config and key
 * services are fixture members that must outlive the windows.
 */
#include "ManagerFixture.h"
#include "WindowParts.h"

#include "app/AppKeyActionServices.h"
#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/MessageBoxConfirmer.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "editor/CotTextView.h"
#include "query/QueryOutputViewController.h"
#include "query/ShownText.h"
#include "query/QueryViewController.h"
#include "query/RedisAutoCompleteTextView.h"
#include "support/RedisServer.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

namespace dravo {
namespace {

using test::manager::waitFor;
using test::manager::mainOf;
using test::manager::keyListOf;

// The key a window shows holds unsaved typing when the key is deleted
// elsewhere: from another window of the connection, from the console, or by
// another client and then noticed by a refresh. The typing stays until the
// user agrees to drop it, and a save of the kept typing never reports a
// success it did not have.
class DeletedElsewhere : public test::manager::ManagerFixture {
protected:
    // A skip here returns at once and the test body does not run, but TearDown still does, so it
    // has to cope with a server and services that were not created.
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        config = addConfig(QStringLiteral("shared"), server->port());
        // The deletions below go without their own question.
        config->deleteConfirmation = false;
        // The same config goes into two managers: this one belongs to the fixture, and the shared
        // one gets its own copy of the update below. With only one updated, the two could disagree
        // on whether a deletion asks first, and a question nobody answers would stall the menu
        // deletion.
        configs.update(config);
        // The key menus read the shared list and act through the program's services.
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
        keyActions = std::make_unique<AppKeyActionServices>(opener, alerts, keychain, confirmer);
        KeyActionServices::setShared(keyActions.get());
    }
    // The windows go first, while the services they may call are still registered. The shared
    // pointer is then cleared before its object is freed, so it never dangles.
    void TearDown() override
    {
        closeWindows();
        KeyActionServices::setShared(nullptr);
        keyActions.reset();
        ConfigManager::resetShared();
    }

    static bool listed(ManagerWindow* page, const QByteArray& name)
    {
        return keyListOf(page)->controller().model().root().keyLeafMap().find(name) != nullptr;
    }
    // The name must already be in the window's list, because the lookup result is used without a
    // null check. openWindow waits for the names it is given, which makes them selectable
    // afterwards.
    static void select(ManagerWindow* page, const QByteArray& name)
    {
        KeyListModel& model = keyListOf(page)->controller().model();
        keyListOf(page)->outlineView()->selectRows({model.indexOf(KeyListItem(model.root().keyLeafMap().find(name)))});
    }
    // Null when the container shows something other than a key, since the cast fails then; callers
    // assert on it before use.
    static KeyContentView* contentOf(ManagerWindow* page)
    {
        return qobject_cast<KeyContentView*>(mainOf(page)->contentContainer()->contentViewController());
    }
    // Returns once the given names are listed. A timeout is recorded as a failure but still
    // returns the window; null comes back only when no manager window was opened.
    ManagerWindow* openWindow(std::initializer_list<QByteArray> names)
    {
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        page->tabHost()->resize(1100, 700);
        EXPECT_TRUE(waitFor([&] {
            return keyListOf(page) && std::all_of(names.begin(), names.end(), [&](const QByteArray& n) {
                       return listed(page, n);
                   });
        }));
        return page;
    }
    // A fatal assertion in this helper leaves only the helper, not the test that called it, so
    // callers check the effect of the typing themselves.
    static void type(QWidget* within, const QString& text)
    {
        CotTextView* textView = nullptr;
        ASSERT_TRUE(waitFor([&] { return (textView = within->findChild<CotTextView*>()) != nullptr; }));
        // The text is appended, not put in place of the old value: "one" followed by " two" gives
        // "one two", which the save is later compared with.
        textView->moveCursor(QTextCursor::End);
        textView->insertPlainText(text);
    }
    // Polls the top-level widgets for a visible message box with exactly this title. Returns null
    // when the time runs out, without recording a failure, so each caller has to assert the
    // result.
    static QMessageBox* openBox(const QString& title, int ms = 30000)
    {
        QMessageBox* found = nullptr;
        waitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(widget);
                        box && box->isVisible() && box->windowTitle() == title)
                        found = box;
                return found != nullptr;
            },
            ms);
        return found;
    }
    static void click(QMessageBox* box, const QString& button)
    {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << button.toStdString();
    }
    // Runs the text in the window's console (its command row).
    static void runInConsole(ManagerWindow* page, const QString& text)
    {
        mainOf(page)->goToCommandQuery();
        QueryViewController* console = nullptr;
        ASSERT_TRUE(waitFor([&] {
            return (console = mainOf(page)->contentContainer()->findChild<QueryViewController*>()) != nullptr;
        }));
        auto* textView = console->findChild<RedisAutoCompleteTextView*>(QStringLiteral("textView"));
        auto* output = console->output()->textView();
        // The marker replaces whatever the output showed. The wait at the end can then tell that
        // the command has changed the output, even if its reply equals an earlier one.
        test::showMarker(*output, QStringLiteral("<before>"));
        textView->setPlainText(text);
        textView->selectAll();
        auto* button = console->findChild<QPushButton*>(QStringLiteral("runCommandButton"));
        // A click on a disabled button does nothing, so the wait for the output would only run
        // into its timeout.
        ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
        button->click();
        ASSERT_TRUE(waitFor([&] { return test::shownText(*output) != QStringLiteral("<before>"); }));
    }

    // The first two ways go through the second window of the same program. The third goes straight
    // to the server, so the first window is made to look by a refresh.
    enum class Deletion { otherWindowMenu, otherWindowConsole, otherClientThenRefresh };
    // The string editor's typing, its key deleted `how`: kept, then
    // discarded. Each way is a test of its own, as every round opens two
    // windows.
    void stringEditorKeepsTypingUntilTheUserAgrees(Deletion how);
    void deleteElsewhere(Deletion how, ManagerWindow* shown, ManagerWindow* other, const QByteArray& name)
    {
        switch (how) {
        case Deletion::otherWindowMenu:
            select(other, name);
            keyListOf(other)->actions()->deleteSelected();
            break;
        case Deletion::otherWindowConsole:
            runInConsole(other, QStringLiteral("DEL ") + QString::fromLatin1(name));
            break;
        case Deletion::otherClientThenRefresh:
            // The deletion has to be complete before the refresh starts, or the refresh would
            // still find the key and ask nothing.
            server->cli({"DEL", name.toStdString()});
            keyListOf(shown)->controller().refreshShownKey();
            break;
        }
        // The menu and console ways may finish after their call returns, so the server itself is
        // polled. The reply includes the line break that the command-line client prints, hence
        // "0\n".
        ASSERT_TRUE(waitFor([&] { return server->cli({"EXISTS", name.toStdString()}) == "0\n"; }));
    }

    // Collects the hosts before deleting them, as deleting while walking the widgets could act on
    // stale entries. The guarded pointers turn null if deleting one host also destroys another,
    // and deleting null is harmless.
    static void closeWindows()
    {
        QList<QPointer<ManagerTabHost>> hosts;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* host = qobject_cast<ManagerTabHost*>(widget))
                hosts << host;
        for (const QPointer<ManagerTabHost>& host : hosts)
            delete host.data();
        // Runs the event loop briefly, so that deferred deletions and queued events of the closed
        // windows are handled before the caller goes on.
        QTest::qWait(50);
    }

    std::unique_ptr<vantor::test::RedisServer> server;
    ConfigPtr config;
    MessageBoxConfirmer confirmer;
    // Declared after the confirmer it was built with, so it is destroyed before it, even without
    // the reset in TearDown.
    std::unique_ptr<AppKeyActionServices> keyActions;
};

void DeletedElsewhere::stringEditorKeepsTypingUntilTheUserAgrees(Deletion how)
{
    // The "kept" round runs first and leaves "s" recreated as "one two"; the flush at the top of
    // the next round restores the starting values.
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "kept");
        server->cli({"FLUSHALL"});
        server->cli({"SET", "s", "one"});
        server->cli({"SET", "t", "next"});
        ManagerWindow* shown = openWindow({"s", "t"});
        ManagerWindow* other = openWindow({"s", "t"});
        ASSERT_TRUE(shown && other);
        // Opened before the list learned the key's type: the view asks
        // the server, and a refresh of the key still reaches it.
        keyListOf(shown)->controller().model().root().keyLeafMap().find("s")->key.type = RedisKeyType::loading;
        select(shown, "s");
        KeyContentView* content = contentOf(shown);
        ASSERT_TRUE(content);
        StringKeyView* string = nullptr;
        // Typing must wait for the load and the decoding to end: an editor filled later could
        // overwrite the typed text, and the value typed onto would not yet be "one".
        ASSERT_TRUE(waitFor([&] {
            string = qobject_cast<StringKeyView*>(content->valueView());
            return string && string->controller()->state() == StringValueController::State::loaded &&
                   string->selector()->editor() && !string->selector()->isDecoding();
        }));
        type(string, QStringLiteral(" two"));
        ASSERT_TRUE(waitFor([&] { return string->selector()->hasChanged(); }));
        // This pointer becomes null when the view is destroyed, which is how the checks below tell
        // a kept view from a replaced one. The plain pointer would dangle.
        QPointer<StringKeyView> typed = string;

        deleteElsewhere(how, shown, other, "s");
        // Asked with the refresh's question; meanwhile nothing took the view.
        QMessageBox* box = openBox(QStringLiteral("Refresh Content"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "The key was refreshed, but you have unsaved changes. Are you sure you want to "
                               "discard them?");
        // The key leaves the list of the window that shows it (a refresh
        // of the key alone leaves the list as it is); the key stays shown.
        if (how != Deletion::otherClientThenRefresh) {
            ASSERT_TRUE(waitFor([&] { return !listed(shown, "s"); }));
        }
        // Gives a wrong replacement of the view time to happen. Nothing signals its absence, so a
        // fixed pause stands in for a condition to poll.
        QTest::qWait(100);
        ASSERT_TRUE(typed);
        EXPECT_EQ(contentOf(shown), content);
        EXPECT_EQ(content->valueView(), typed.data());
        // The metadata already reports the missing key while the value view still holds the
        // typing: the two are updated independently, and only the latter waits for the answer.
        EXPECT_TRUE(waitFor([&] { return content->metadata()->value().ttl == QStringLiteral("Not Exist"); }));

        if (discard) {
            // Agreed: the view shows the key as the server has it now, missing.
            click(box, QStringLiteral("Discard"));
            ASSERT_TRUE(waitFor([&] { return !typed; }));
            ASSERT_EQ(contentOf(shown), content);
            // The loaded state is required together with the missing key, so a view that is still
            // asking the server does not pass as one that found nothing.
            ASSERT_TRUE(waitFor([&] {
                auto* now = qobject_cast<StringKeyView*>(content->valueView());
                return now && now->controller()->state() == StringValueController::State::loaded &&
                       !now->controller()->keyExists() && !now->selector()->hasChanged();
            }));
            EXPECT_EQ(content->context().name, "s");
        } else {
            click(box, QStringLiteral("Cancel"));
            QTest::qWait(100);
            ASSERT_TRUE(typed);
            EXPECT_EQ(contentOf(shown), content);
            EXPECT_EQ(content->valueView(), typed.data());
            EXPECT_TRUE(typed->selector()->hasChanged());
            auto* save = typed->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
            ASSERT_TRUE(save->isEnabled());
            // Saved, the key that is gone is created again only when agreed.
            save->click();
            QMessageBox* recreate = openBox(QStringLiteral("The key no longer exists"));
            ASSERT_TRUE(recreate);
            // Checked while the question is still open: the click on save alone must not have
            // written the key.
            EXPECT_EQ(server->cli({"EXISTS", "s"}), "0\n");
            click(recreate, QStringLiteral("Create"));
            // The whole edited text is stored, the loaded "one" plus the typed " two", and not
            // just the typed part.
            EXPECT_TRUE(waitFor([&] { return server->cli({"GET", "s"}) == "one two\n"; }))
                << server->cli({"GET", "s"});
        }
        // Closes this round's windows before the next round flushes the server. A failed assertion
        // above returns past this line, and TearDown then closes them instead.
        closeWindows();
    }
}

TEST_F(DeletedElsewhere, TheStringEditorKeepsTypingUntilTheUserAgreesToADeletionFromAnotherWindowsMenu)
{
    stringEditorKeepsTypingUntilTheUserAgrees(Deletion::otherWindowMenu);
}

TEST_F(DeletedElsewhere, TheStringEditorKeepsTypingUntilTheUserAgreesToADeletionFromAnotherWindowsConsole)
{
    stringEditorKeepsTypingUntilTheUserAgrees(Deletion::otherWindowConsole);
}

TEST_F(DeletedElsewhere, TheStringEditorKeepsTypingUntilTheUserAgreesToADeletionByAnotherClient)
{
    stringEditorKeepsTypingUntilTheUserAgrees(Deletion::otherClientThenRefresh);
}

// The hash has the single field "f", whose value "v" becomes "v2" in the sidebar. Unlike the
// string editor, saving after the deletion must not bring the key back.
TEST_F(DeletedElsewhere, TheRowSidebarKeepsTypingAndItsSaveWritesNothing)
{
    server->cli({"HSET", "h", "f", "v"});
    server->cli({"SET", "t", "next"});
    ManagerWindow* shown = openWindow({"h", "t"});
    ManagerWindow* other = openWindow({"h", "t"});
    ASSERT_TRUE(shown && other);
    select(shown, "h");
    KeyContentView* content = contentOf(shown);
    ASSERT_TRUE(content);
    QTableView* table = nullptr;
    ASSERT_TRUE(waitFor([&] {
        table = content->valueView() ? content->valueView()->findChild<QTableView*>() : nullptr;
        // One row means the hash has been loaded; selecting earlier would find no row to open in
        // the sidebar.
        return table && table->model()->rowCount() == 1;
    }));
    table->selectRow(0);
    auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
    ASSERT_TRUE(sidebar && sidebar->editor());
    QPointer<SidebarEditorViewController> editor = sidebar->editor();
    ASSERT_TRUE(waitFor([&] { return editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding(); }));
    type(editor->valueSelector(), QStringLiteral("2"));
    ASSERT_TRUE(waitFor([&] { return editor->saveButton()->isEnabled(); }));

    runInConsole(other, QStringLiteral("DEL h"));
    QMessageBox* box = openBox(QStringLiteral("Refresh Content"));
    ASSERT_TRUE(box);
    // The row has left the list before the question is answered, so the check after Cancel covers
    // a window whose list no longer has the key.
    ASSERT_TRUE(waitFor([&] { return !listed(shown, "h"); }));
    click(box, QStringLiteral("Cancel"));
    QTest::qWait(100);
    ASSERT_TRUE(editor);
    EXPECT_EQ(contentOf(shown), content);
    EXPECT_EQ(sidebar->editor(), editor.data());
    ASSERT_TRUE(editor->saveButton()->isEnabled());

    // The row is gone with its key: the save writes nothing and asks what
    // to do; Cancel keeps the typing and Save.
    editor->saveButton()->click();
    QMessageBox* changed = openBox(QStringLiteral("The key has changed"));
    ASSERT_TRUE(changed);
    EXPECT_EQ(server->cli({"EXISTS", "h"}), "0\n");
    click(changed, QStringLiteral("Cancel"));
    // The editor is tested for null first, since the closing box could have taken it along. An
    // enabled Save shows that the edit is still pending, and the server is asked again because
    // Cancel must not write either.
    ASSERT_TRUE(waitFor([&] { return editor && editor->saveButton()->isEnabled(); }));
    EXPECT_EQ(server->cli({"EXISTS", "h"}), "0\n");
}

} // namespace
} // namespace dravo
