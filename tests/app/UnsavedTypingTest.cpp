#include "ManagerFixture.h"

#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "support/RedisServer.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

namespace dravo {
namespace {

using test::manager::waitFor;

// A connection window on a server of the test's own, used as a user does:
// clicks in the key list and the row table, keys in the editors and the
// database pop-up, the message boxes' buttons.
class KeyWindow : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        config = addConfig(QStringLiteral("typing"), server->port());
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
    }
    void TearDown() override { ConfigManager::resetShared(); }

    static MainSplitViewController* mainOf(ManagerWindow* page)
    {
        return qobject_cast<MainSplitViewController*>(page->contentViewController());
    }
    static KeyListViewController* keyListOf(ManagerWindow* page)
    {
        auto* pane = dynamic_cast<BrowserKeyListPane*>(mainOf(page)->keyListViewController());
        return pane ? pane->view() : nullptr;
    }
    static QModelIndex rowOf(ManagerWindow* page, const QByteArray& name)
    {
        KeyListModel& model = keyListOf(page)->controller().model();
        TreeLeaf* leaf = model.root().keyLeafMap().find(name);
        return leaf ? model.indexOf(KeyListItem(leaf)) : QModelIndex();
    }
    static QWidget* contentOf(ManagerWindow* page)
    {
        return mainOf(page)->contentContainer()->contentViewController();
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
    // Clicks a row of the key list (a key, or the console's row).
    static void clickRow(ManagerWindow* page, const QModelIndex& row)
    {
        KeyListOutlineView* outline = keyListOf(page)->outlineView();
        outline->scrollTo(row);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(row).center());
    }
    // The key opened in the window, once its value view is built.
    static KeyContentView* openKey(ManagerWindow* page, const QByteArray& name)
    {
        clickRow(page, rowOf(page, name));
        KeyContentView* content = nullptr;
        EXPECT_TRUE(waitFor([&] {
            content = qobject_cast<KeyContentView*>(contentOf(page));
            return content && content->context().name == name && content->valueView();
        }));
        return content;
    }
    // The text view of an editor inside `within` once it holds its whole text.
    static CotTextView* readyText(QWidget* within)
    {
        CotTextView* text = nullptr;
        EXPECT_TRUE(waitFor([&] {
            text = within->findChild<CotTextView*>();
            return text && text->isVisible() && !text->isLoading();
        }));
        return text;
    }
    // Keys typed at the end of an editor's text.
    static void typeAtEnd(CotTextView* text, const QString& keys)
    {
        text->setFocus();
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(text, keys);
    }
    static QMessageBox* openBox(const QString& text)
    {
        QMessageBox* found = nullptr;
        waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == text)
                    found = box;
            return found != nullptr;
        });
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
    std::string cli(const std::vector<std::string>& args) { return server->cli(args); }

    std::unique_ptr<vantor::test::RedisServer> server;
    ConfigPtr config;
};

// Typing that Save has not written yet is left only when the user agrees,
// with the question a refresh asks. Cancel keeps the key, the row or the
// database chosen before, the typing in its editor, and Save writes it;
// Discard goes where the user chose and writes nothing.
class UnsavedTyping : public KeyWindow {};

TEST_F(UnsavedTyping, ChoosingAnotherKeyRowOrDatabaseAsksFirst)
{
    const QString question = QStringLiteral("You have unsaved changes. Are you sure you want to discard them?");
    enum class Choice { key, console, database, row };
    struct Case {
        const char* name;
        Choice choice;
    } cases[] = {
        {"another key", Choice::key},
        {"the console", Choice::console},
        {"another database", Choice::database},
        {"another row", Choice::row},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        cli({"SET", "s", "one"});
        cli({"SET", "t", "other"});
        cli({"HSET", "h", "f1", "one", "f2", "other"});
        ManagerWindow* page = openWindow({"s", "t", "h"});
        ASSERT_TRUE(page);
        const bool row = c.choice == Choice::row;
        KeyContentView* content = openKey(page, row ? "h" : "s");
        ASSERT_TRUE(content);
        QTableView* table = row ? content->valueView()->findChild<QTableView*>() : nullptr;
        const auto clickTableRow = [&](int index) {
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(index, 1)).center());
        };
        if (row) {
            ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 2; }));
            clickTableRow(0);
        }
        // The editor that takes the typing (the string's, or the sidebar's
        // for the hash's first row) and its Save.
        const auto editor = [&]() -> QWidget* {
            if (!row)
                return content->valueView();
            auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
            return sidebar ? sidebar->editor() : nullptr;
        };
        // Where the keys go: the string's editor, or the row's content editor.
        const auto typedInto = [&]() -> QWidget* {
            if (!row)
                return content->valueView();
            auto* rowEditor = qobject_cast<SidebarEditorViewController*>(editor());
            return rowEditor ? rowEditor->valueSelector() : nullptr;
        };
        const auto saveButton = [&] {
            return editor()->findChild<QPushButton*>(row ? QStringLiteral("sidebarSaveButton")
                                                         : QStringLiteral("saveChangeButton"));
        };
        // No read or write under way, the editor shows its value.
        const auto settled = [&] {
            if (!row) {
                auto* string = qobject_cast<StringKeyView*>(content->valueView());
                return string && !string->controller()->busy() &&
                       string->controller()->state() == StringValueController::State::loaded &&
                       string->selector()->editor() && !string->selector()->isDecoding();
            }
            auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
            SidebarEditorViewController* rowEditor = sidebar ? sidebar->editor() : nullptr;
            return rowEditor && rowEditor->valueSelector()->editor() && !rowEditor->valueSelector()->isDecoding();
        };
        ASSERT_TRUE(waitFor(settled));
        QComboBox* databases = keyListOf(page)->findChild<QComboBox*>(QStringLiteral("dbSelector"));
        ASSERT_TRUE(waitFor([&] { return databases->count() > 1; }));
        const auto choose = [&] {
            switch (c.choice) {
            case Choice::key: clickRow(page, rowOf(page, "t")); break;
            case Choice::console:
                clickRow(page, keyListOf(page)->controller().model().indexOf(KeyListMarker::command));
                break;
            case Choice::database:
                databases->setFocus();
                QTest::keyClick(databases, Qt::Key_Down);
                break;
            case Choice::row: clickTableRow(1); break;
            }
        };

        typeAtEnd(readyText(typedInto()), QStringLiteral(" two"));
        ASSERT_TRUE(waitFor([&] { return saveButton()->isEnabled(); }));
        QPointer<QWidget> edited = editor();
        choose();
        QMessageBox* box = openBox(question);
        ASSERT_TRUE(box);
        click(box, QStringLiteral("Cancel"));
        // What was chosen before stays chosen, with the typing.
        EXPECT_EQ(contentOf(page), content);
        EXPECT_EQ(editor(), edited.data());
        EXPECT_EQ(databases->currentIndex(), 0);
        EXPECT_EQ(keyListOf(page)->controller().currentDB().value_or(-1), 0);
        EXPECT_EQ(keyListOf(page)->outlineView()->selectedRows(), QModelIndexList{rowOf(page, row ? "h" : "s")});
        if (row) {
            ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
            EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 0);
        }
        ASSERT_TRUE(saveButton()->isEnabled());
        saveButton()->click();
        if (row) {
            EXPECT_TRUE(waitFor([&] { return cli({"HGET", "h", "f1"}) == "one two\n"; })) << cli({"HGET", "h", "f1"});
        } else {
            EXPECT_TRUE(waitFor([&] { return cli({"GET", "s"}) == "one two\n"; })) << cli({"GET", "s"});
        }

        // Typed again, then dropped: the choice is made, nothing written.
        ASSERT_TRUE(waitFor([&] { return settled() && !saveButton()->isEnabled(); }));
        typeAtEnd(readyText(typedInto()), QStringLiteral(" three"));
        ASSERT_TRUE(waitFor([&] { return saveButton()->isEnabled(); }));
        choose();
        box = openBox(question);
        ASSERT_TRUE(box);
        click(box, QStringLiteral("Discard"));
        switch (c.choice) {
        case Choice::key:
            EXPECT_TRUE(waitFor([&] {
                auto* now = qobject_cast<KeyContentView*>(contentOf(page));
                return now && now->context().name == "t";
            }));
            break;
        case Choice::console:
            EXPECT_TRUE(waitFor([&] { return contentOf(page)->objectName() == QLatin1String("queryConsole"); }));
            break;
        case Choice::database:
            EXPECT_TRUE(waitFor([&] {
                return keyListOf(page)->controller().currentDB().value_or(-1) == 1 &&
                       contentOf(page)->objectName() == QLatin1String("emptyStatus");
            }));
            break;
        case Choice::row: {
            auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
            EXPECT_TRUE(waitFor([&] { return sidebar->editor() && sidebar->editor()->field().name == "f2"; }));
            break;
        }
        }
        EXPECT_EQ(cli({"GET", "s"}), row ? "one\n" : "one two\n");
        EXPECT_EQ(cli({"HGET", "h", "f1"}), row ? "one two\n" : "one\n");
        delete page->tabHost();
    }
}

// A key typed into the read-only view of a large value has its editor
// prepared, and the user may go on to another field meanwhile: the editor
// takes the focus only when the value's view still has it, and the keys it
// held go in at the caret either way.
class LargeValueFocus : public KeyWindow {};

TEST_F(LargeValueFocus, TheEditorTakesTheFocusOnlyFromTheValuesOwnView)
{
    struct Case {
        const char* name;
        bool toSearch;
        const char* search;
        const char* stored;
    } cases[] = {
        {"the focus stays in the value", false, "", "qabca line"},
        {"the focus goes to the key search", true, "abc", "qa line of"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines enough to be shown read-only, bytes enough to come in parts.
        cli({"EVAL", "redis.call('SET', KEYS[1], string.rep('a line of a log' .. string.char(10), ARGV[1])) return 1",
             "1", "big", std::to_string(std::max(CotTextView::backgroundReleaseBlockCount + 100, (1 << 20) / 16 + 100))});
        ManagerWindow* page = openWindow({"big"});
        ASSERT_TRUE(page);
        KeyContentView* content = openKey(page, "big");
        ASSERT_TRUE(content);
        auto* string = qobject_cast<StringKeyView*>(content->valueView());
        ASSERT_TRUE(string);
        JSONEditorViewController* editor = nullptr;
        ASSERT_TRUE(waitFor([&] {
            editor = qobject_cast<JSONEditorViewController*>(string->selector()->editorWidget());
            return editor && editor->lazyView() && !editor->isFormatting() && !editor->showsLazyPart();
        }));
        LazyLineView* lazy = editor->lazyView();
        QWidget* window = page->window();
        auto* search = keyListOf(page)->findChild<QLineEdit*>(QStringLiteral("searchField"));
        auto* save = string->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));

        // A click at the start of the text, then a key: the editor is prepared.
        QTest::mouseClick(lazy->viewport(), Qt::LeftButton, {}, lazy->characterRect({0, 0}).topLeft().toPoint());
        ASSERT_EQ(window->focusWidget(), lazy);
        QTest::keyClick(window->focusWidget(), Qt::Key_Q);
        ASSERT_TRUE(editor->isPreparingEditor());
        if (c.toSearch)
            QTest::mouseClick(search, Qt::LeftButton);
        QTest::keyClicks(window->focusWidget(), QStringLiteral("ab"));
        ASSERT_TRUE(editor->isPreparingEditor());

        ASSERT_TRUE(waitFor([&] { return !editor->lazyView() && save->isEnabled(); }));
        CotTextView* text = editor->controller()->textView();
        EXPECT_EQ(window->focusWidget(), c.toSearch ? static_cast<QWidget*>(search) : text);
        QTest::keyClicks(window->focusWidget(), QStringLiteral("c"));
        EXPECT_EQ(search->text(), c.search);
        save->click();
        EXPECT_TRUE(waitFor([&] { return cli({"GETRANGE", "big", "0", "9"}) == std::string(c.stored) + "\n"; }))
            << cli({"GETRANGE", "big", "0", "9"});
        delete page->tabHost();
    }
}

} // namespace
} // namespace dravo
