#include "ManagerFixture.h"
#include "WindowParts.h"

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
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

namespace dravo {
namespace {

using test::manager::waitFor;
using test::manager::openBox;
using test::manager::click;
using test::manager::keyListOf;
using test::manager::rowOf;
using test::manager::contentOf;
using test::manager::openKey;
using test::manager::readyText;
using test::manager::typeAtEnd;
using test::manager::clickRow;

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
        const QPointer<KeyContentView> content = openKey(page, row ? "h" : "s");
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
        ASSERT_TRUE(content);
        EXPECT_EQ(contentOf(page), content.data());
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

// Whatever changes the rows the table shows (another page, a search typed,
// changed, cleared or ended by hiding the search bar, a sort from the
// header, the page fetched again) replaces the row's editor: while that
// holds unsaved typing, the user is asked first. Cancel keeps the page, the
// search, the sort, the selection and the typing, shows the search and
// sort in force, and sends nothing that reads other rows; Discard goes on.
TEST_F(UnsavedTyping, ChangingTheRowsShownAsksFirst)
{
    const QString question = QStringLiteral("You have unsaved changes. Are you sure you want to discard them?");
    enum class Action { next, back, sort, refresh, searchTyped, searchChanged, searchCleared, searchBarHidden };
    struct Case {
        const char* name;
        const char* key;
        Action action;
        // Sent to show the rows of the change.
        const char* command;
    } cases[] = {
        {"the next page", "l", Action::next, "lrange"},
        {"the previous page", "l", Action::back, nullptr},
        {"a sort from the header", "l", Action::sort, "lrange"},
        {"the page fetched again", "l", Action::refresh, "lrange"},
        {"a search typed", "h", Action::searchTyped, "hscan"},
        {"a search changed", "h", Action::searchChanged, "hscan"},
        {"the search cleared", "h", Action::searchCleared, "hscan"},
        {"the search bar hidden", "h", Action::searchBarHidden, "hscan"},
        {"the first sort of a hash", "h", Action::sort, "hgetall"},
    };
    // How often the server ran a command.
    const auto calls = [&](const std::string& command) {
        const std::string stats = cli({"INFO", "commandstats"});
        const std::string prefix = "cmdstat_" + command + ":calls=";
        const auto at = stats.find(prefix);
        return at == std::string::npos ? 0L : std::stol(stats.substr(at + prefix.size()));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        // A list of 1,000 elements and a hash of 250 fields: pages of 100.
        cli({"EVAL",
             "for i = 0, 999 do redis.call('RPUSH', KEYS[1], 'item ' .. i) end "
             "for i = 0, 249 do redis.call('HSET', KEYS[2], string.format('f%03d', i), 'v' .. i) end return 1",
             "2", "l", "h"});
        ManagerWindow* page = openWindow({"l", "h"});
        ASSERT_TRUE(page);
        page->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
        KeyContentView* content = openKey(page, c.key);
        ASSERT_TRUE(content);
        auto* view = dynamic_cast<PagedCollectionView*>(content->keyValueView());
        ASSERT_TRUE(view);
        PagedCollectionModel* model = view->model();
        QTableView* table = view->tableView();
        auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
        ASSERT_TRUE(sidebar);
        auto* pageLabel = view->findChild<QLabel*>(QStringLiteral("pageLabel"));
        auto* search = view->findChild<QLineEdit*>(QStringLiteral("searchField"));
        QHeaderView* header = table->horizontalHeader();
        const auto idle = [&] { return !model->busy() && !model->rows().empty(); };
        ASSERT_TRUE(waitFor(idle));
        const auto press = [](QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); };
        const auto clickHeader = [&] {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(0) + header->sectionSize(0) / 2,
                                     header->height() / 2));
        };
        const auto typeSearch = [&](const QString& text) {
            search->setFocus();
            search->selectAll();
            QTest::keyClicks(search, text);
            QTest::keyClick(search, Qt::Key_Return);
        };
        // What each case starts from.
        if (c.action == Action::back) {
            press(view->findChild<QToolButton*>(QStringLiteral("pageNextButton")));
            ASSERT_TRUE(waitFor([&] { return idle() && model->currentPage() == 2; }));
        }
        if (c.action >= Action::searchTyped) {
            press(view->findChild<QPushButton*>(QStringLiteral("filterButton")));
            ASSERT_TRUE(waitFor([&] { return search->isVisible() && search->hasFocus(); }));
        }
        if (c.action >= Action::searchChanged) {
            typeSearch(QStringLiteral("f0"));
            ASSERT_TRUE(waitFor([&] { return idle() && model->searchCriteria(); }));
        }
        // The first row chosen, its content typed into.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(table->model()->index(0, 1)).center());
        ASSERT_TRUE(waitFor([&] {
            return sidebar->editor() && sidebar->editor()->valueSelector()->editor() &&
                   !sidebar->editor()->valueSelector()->isDecoding();
        }));
        // Weak: the editor that replaces it may take its address.
        const QPointer<SidebarEditorViewController> editor = sidebar->editor();
        const Field row = editor->field();
        const QPointer<CotTextView> text = readyText(editor->valueSelector());
        typeAtEnd(text, QStringLiteral(" typed"));
        ASSERT_TRUE(waitFor([&] { return editor->saveButton()->isEnabled(); }));

        const QString labelBefore = pageLabel->text();
        const int pageBefore = model->currentPage();
        const auto searchBefore = model->searchCriteria();
        const bool sortedBefore = model->sorted(), ascendingBefore = model->ascendingSort();
        const bool indicatorBefore = header->isSortIndicatorShown();
        const Qt::SortOrder orderBefore = header->sortIndicatorOrder();
        const long sentBefore = c.command ? calls(c.command) : 0;
        const auto act = [&] {
            switch (c.action) {
            case Action::next: press(view->findChild<QToolButton*>(QStringLiteral("pageNextButton"))); break;
            case Action::back: press(view->findChild<QToolButton*>(QStringLiteral("pageBackButton"))); break;
            case Action::sort: clickHeader(); break;
            case Action::refresh:
                table->setFocus();
                QTest::keyClick(table, Qt::Key_F5);
                break;
            case Action::searchTyped:
            case Action::searchChanged: typeSearch(QStringLiteral("f1")); break;
            case Action::searchCleared:
                search->setFocus();
                search->selectAll();
                QTest::keyClick(search, Qt::Key_Backspace);
                break;
            case Action::searchBarHidden:
                search->setFocus();
                QTest::keyClick(search, Qt::Key_Escape);
                break;
            }
        };

        act();
        QMessageBox* box = openBox(question);
        ASSERT_TRUE(box);
        click(box, QStringLiteral("Cancel"));
        // The rows, the controls and the typing as they were.
        ASSERT_TRUE(editor);
        EXPECT_EQ(sidebar->editor(), editor.data());
        EXPECT_TRUE(editor->hasUnsavedChanges());
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->toPlainText().endsWith(QStringLiteral(" typed")));
        ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 0);
        EXPECT_EQ(model->rowAt(0), std::optional<Field>(row));
        EXPECT_EQ(model->currentPage(), pageBefore);
        EXPECT_EQ(pageLabel->text(), labelBefore);
        EXPECT_EQ(model->searchCriteria(), searchBefore);
        EXPECT_EQ(search->text(), searchBefore ? searchBefore->text : QString());
        EXPECT_EQ(search->isVisible(), c.action >= Action::searchTyped);
        EXPECT_EQ(model->sorted(), sortedBefore);
        EXPECT_EQ(model->ascendingSort(), ascendingBefore);
        EXPECT_EQ(header->isSortIndicatorShown(), indicatorBefore);
        EXPECT_EQ(header->sortIndicatorOrder(), orderBefore);
        // No page asked for (a fetch is busy from its start), none sent.
        EXPECT_FALSE(model->busy());
        if (c.command) {
            EXPECT_EQ(calls(c.command), sentBefore);
        }

        // Discard: the change is made, the typing goes, nothing is written.
        act();
        box = openBox(question);
        ASSERT_TRUE(box);
        click(box, QStringLiteral("Discard"));
        EXPECT_TRUE(waitFor(idle));
        // The editor that held the typing is gone; one shown now holds none.
        EXPECT_TRUE(waitFor([&] { return !editor; }));
        if (sidebar->editor()) {
            EXPECT_FALSE(sidebar->editor()->hasUnsavedChanges());
        }
        if (c.command) {
            EXPECT_GT(calls(c.command), sentBefore);
        }
        switch (c.action) {
        case Action::next: EXPECT_EQ(model->currentPage(), 2); break;
        case Action::back: EXPECT_EQ(model->currentPage(), 1); break;
        case Action::sort:
            EXPECT_TRUE(model->sorted());
            EXPECT_EQ(model->ascendingSort(), !sortedBefore || !ascendingBefore);
            EXPECT_TRUE(header->isSortIndicatorShown());
            break;
        case Action::refresh: EXPECT_EQ(model->currentPage(), 1); break;
        case Action::searchTyped:
        case Action::searchChanged:
            ASSERT_TRUE(model->searchCriteria());
            EXPECT_EQ(model->searchCriteria()->text, QStringLiteral("f1"));
            break;
        case Action::searchCleared:
        case Action::searchBarHidden: EXPECT_FALSE(model->searchCriteria()); break;
        }
        EXPECT_EQ(search->isVisible(), c.action >= Action::searchTyped && c.action != Action::searchBarHidden);
        if (c.key == std::string("l")) {
            EXPECT_EQ(cli({"LINDEX", "l", row.name.toStdString()}), row.content.toStdString() + "\n");
        } else {
            EXPECT_EQ(cli({"HGET", "h", row.name.toStdString()}), row.content.toStdString() + "\n");
        }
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

// Keys typed into the read-only view of a large value wait for its editor,
// and they are typing like any other: choosing another key or database
// while the editor is still being prepared asks first. Cancel keeps the key
// and the database, and the keys go in once the editor is ready; Discard
// goes where the user chose and writes nothing.
TEST_F(LargeValueFocus, KeysWaitingForTheEditorAreLeftOnlyWhenTheUserAgrees)
{
    const QString question = QStringLiteral("You have unsaved changes. Are you sure you want to discard them?");
    struct Case {
        const char* name;
        bool database;
        bool discard;
    } cases[] = {
        {"another key, kept", false, false},
        {"another key, dropped", false, true},
        {"another database, kept", true, false},
        {"another database, dropped", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        cli({"EVAL", "redis.call('SET', KEYS[1], string.rep('a line of a log' .. string.char(10), ARGV[1])) return 1",
             "1", "big", std::to_string(std::max(CotTextView::backgroundReleaseBlockCount + 100, (1 << 20) / 16 + 100))});
        cli({"SET", "t", "other"});
        ManagerWindow* page = openWindow({"big", "t"});
        ASSERT_TRUE(page);
        const QPointer<KeyContentView> content = openKey(page, "big");
        ASSERT_TRUE(content);
        auto* string = qobject_cast<StringKeyView*>(content->valueView());
        ASSERT_TRUE(string);
        JSONEditorViewController* editor = nullptr;
        ASSERT_TRUE(waitFor([&] {
            editor = qobject_cast<JSONEditorViewController*>(string->selector()->editorWidget());
            return editor && editor->lazyView() && !editor->isFormatting() && !editor->showsLazyPart();
        }));
        QPointer<JSONEditorViewController> prepared = editor;
        LazyLineView* lazy = editor->lazyView();
        QComboBox* databases = keyListOf(page)->findChild<QComboBox*>(QStringLiteral("dbSelector"));
        ASSERT_TRUE(waitFor([&] { return databases->count() > 1; }));

        QTest::mouseClick(lazy->viewport(), Qt::LeftButton, {}, lazy->characterRect({0, 0}).topLeft().toPoint());
        QTest::keyClicks(lazy, QStringLiteral("qa"));
        ASSERT_TRUE(editor->isPreparingEditor());
        if (c.database) {
            databases->setFocus();
            QTest::keyClick(databases, Qt::Key_Down);
        } else {
            clickRow(page, rowOf(page, "t"));
        }
        // The choice was made while the editor was still being prepared.
        ASSERT_TRUE(prepared && prepared->isPreparingEditor());
        QMessageBox* box = openBox(question);
        ASSERT_TRUE(box);
        click(box, c.discard ? QStringLiteral("Discard") : QStringLiteral("Cancel"));
        if (c.discard) {
            if (c.database) {
                EXPECT_TRUE(waitFor([&] {
                    return keyListOf(page)->controller().currentDB().value_or(-1) == 1 &&
                           contentOf(page)->objectName() == QLatin1String("emptyStatus");
                }));
            } else {
                EXPECT_TRUE(waitFor([&] {
                    auto* now = qobject_cast<KeyContentView*>(contentOf(page));
                    return now && now->context().name == "t";
                }));
            }
            EXPECT_TRUE(waitFor([&] { return !prepared; }));
            EXPECT_EQ(cli({"GETRANGE", "big", "0", "9"}), "a line of \n");
        } else {
            ASSERT_TRUE(content);
            EXPECT_EQ(contentOf(page), content.data());
            EXPECT_EQ(databases->currentIndex(), 0);
            EXPECT_EQ(keyListOf(page)->controller().currentDB().value_or(-1), 0);
            EXPECT_EQ(keyListOf(page)->outlineView()->selectedRows(), QModelIndexList{rowOf(page, "big")});
            // The keys go in once the editor is ready, and Save writes them.
            auto* save = string->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
            ASSERT_TRUE(waitFor([&] { return prepared && !prepared->lazyView() && save->isEnabled(); }));
            save->click();
            EXPECT_TRUE(waitFor([&] { return cli({"GETRANGE", "big", "0", "9"}) == "qaa line o\n"; }))
                << cli({"GETRANGE", "big", "0", "9"});
        }
        delete page->tabHost();
    }
}

} // namespace
} // namespace dravo
