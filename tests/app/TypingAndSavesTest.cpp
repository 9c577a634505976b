#include "ManagerFixture.h"
#include "WindowParts.h"

#include "app/ApplicationMenu.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListController.h"
#include "editor/CotTextView.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "editor/HexView.h"
#include "support/RedisServer.h"
#include "support/ReplyHoldingProxy.h"
#include "support/ServerMonitor.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/StringKeyView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>

namespace dravo {
namespace {

using test::manager::click;
using test::manager::contentOf;
using test::manager::keyListOf;
using test::manager::openBox;
using test::manager::openKey;
using test::manager::pickDatabase;
using test::manager::readyText;
using test::manager::rowOf;
using test::manager::waitFor;

const QString unsaved = QStringLiteral("You have unsaved changes. Are you sure you want to discard them?");
const QString saveOnItsWay =
    unsaved + QStringLiteral(" A save of your earlier changes is on its way; you will be told whether it was made.");

// A window on database 0 of a server that answers when the test lets it
// (a relay that holds the replies back), used as a user does: keys typed
// where the focus is, Ctrl+S, F5, Ctrl+W, Ctrl+Q, the database selector.
// MONITOR tells what ran on the server.
class TypingAndSaves : public test::manager::ManagerFixture {
protected:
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
    }
    void TearDown() override { ConfigManager::resetShared(); }

    std::string cli(const std::vector<std::string>& args) { return server->cli(args); }
    QStringList ranSoFar()
    {
        return monitor->settled([&](const std::vector<std::string>& args) { return cli(args); });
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
        page->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page->window()));
        return page;
    }

    // Where the user types: the string view's editor, or the row sidebar's
    // content editor of the hash's one row.
    enum class View { string, hashRow };
    struct Typed {
        QPointer<KeyContentView> content;
        QWidget* typedInto = nullptr; // the value view, or the row's content selector
        QPushButton* save = nullptr;
    };
    static Typed open(ManagerWindow* page, View view, const QByteArray& name)
    {
        Typed typed;
        typed.content = openKey(page, name);
        if (!typed.content)
            return typed;
        typed.typedInto = typed.content->valueView();
        if (view == View::hashRow) {
            auto* table = typed.content->valueView()->findChild<QTableView*>();
            EXPECT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 1)).center());
            SidebarEditorViewController* row = nullptr;
            EXPECT_TRUE(waitFor([&] {
                auto* sidebar = typed.content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
                row = sidebar ? qobject_cast<SidebarEditorViewController*>(sidebar->editor()) : nullptr;
                return row != nullptr;
            }));
            if (!row)
                return typed;
            typed.typedInto = row->valueSelector();
            typed.save = row->saveButton();
        } else {
            typed.save = typed.content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        }
        return typed;
    }
    // The editor shown now (one built anew replaces the one before), with
    // the focus, as a click into it gives it.
    static QWidget* focusEditor(const Typed& typed, bool hex = false)
    {
        QWidget* editor = nullptr;
        EXPECT_TRUE(waitFor([&] {
            if (hex)
                editor = typed.typedInto->findChild<HexView*>();
            else
                editor = readyText(typed.typedInto);
            return editor && editor->isVisible();
        }));
        if (editor) {
            editor->window()->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(editor->window()));
            editor->setFocus();
            EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == editor; }));
        }
        return editor;
    }
    // Keys typed where the focus is (the user's own editor).
    static void type(const QString& keys)
    {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        QTest::keyClicks(focused, keys);
    }
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}, int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            QTest::keyClick(focused, key, modifiers);
        }
    }
    // Save as the user saves: Ctrl+S in the string view, the sidebar's button.
    static void save(const Typed& typed, View view)
    {
        ASSERT_TRUE(waitFor([&] { return typed.save->isEnabled(); }));
        if (view == View::string)
            press(Qt::Key_S, Qt::ControlModifier);
        else
            typed.save->click();
    }
    // The save is answered and its value read back and shown: nothing is
    // unsaved, and the editor shows the value read.
    static bool settled(const Typed& typed)
    {
        return waitFor([&] {
            if (!typed.content || typed.content->holdsTypingOrASave() || typed.save->isEnabled())
                return false;
            auto* selector = qobject_cast<FormatterSelector*>(typed.typedInto);
            if (!selector)
                selector = typed.typedInto->findChild<FormatterSelector*>();
            return selector && !selector->isDecoding();
        });
    }
    std::string stored(View view, const char* name, const char* db = "0")
    {
        return view == View::hashRow ? cli({"-n", db, "HGET", name, "f"}) : cli({"-n", db, "GET", name});
    }
    static QMessageBox* visibleBox(const QString& text)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == text)
                return box;
        return nullptr;
    }
    // File → Close (Ctrl+W) or File → Quit (Ctrl+Q) of the window, as the user picks it.
    static void chooseMenuItem(ManagerTabHost* host, const char* name)
    {
        auto* action = host->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_TRUE(action) << name;
        action->trigger();
    }

    std::unique_ptr<vantor::test::RedisServer> server;
    std::unique_ptr<vantor::test::ReplyHoldingProxy> proxy;
    std::unique_ptr<vantor::test::ServerMonitor> monitor;
    ConfigPtr config;
};

// The user places the caret (at the end, in the middle, over a selection,
// at two places, on a byte of the hex viewer), types, saves, and once the
// save is answered and read back types on: the second typing goes in where
// the caret was left, and the server holds exactly what the screen showed.
TEST_F(TypingAndSaves, TypingAfterAnAnsweredSaveGoesInAtTheCaret)
{
    struct Case {
        const char* name;
        View view;
        const char* key;
        std::string value;
        // Places the caret (the editor has the focus, caret at the start).
        std::function<void(QWidget* editor)> place;
        QString first, second;
        std::string afterFirst, afterSecond;
        bool hex = false;
    } cases[] = {
        {"string, caret at the end", View::string, "k", "hello",
         [](QWidget*) { press(Qt::Key_End, Qt::ControlModifier); }, "X", "Y", "helloX", "helloXY"},
        {"string, caret in the middle", View::string, "k", "hello", [](QWidget*) { press(Qt::Key_Right, {}, 2); },
         "X", "Y", "heXllo", "heXYllo"},
        {"string, a selection typed over", View::string, "k", "hello",
         [](QWidget*) {
             press(Qt::Key_Right);
             press(Qt::Key_Right, Qt::ShiftModifier, 3);
         },
         "X", "Y", "hXo", "hXYo"},
        {"string, two carets", View::string, "k", "hello",
         [](QWidget* editor) {
             auto* text = static_cast<CotTextView*>(editor);
             text->setSingleSelection(5, 5);
             text->addSelection(1, 1);
         },
         "X", "Y", "hXelloX", "hXYelloXY"},
        {"string, second line", View::string, "k", "one\ntwo\nthree",
         [](QWidget*) {
             press(Qt::Key_Down);
             press(Qt::Key_End);
         },
         "X", "Y", "one\ntwoX\nthree", "one\ntwoXY\nthree"},
        {"string, hex viewer", View::string, "b", "\xff\x01\x02\x03", [](QWidget*) { press(Qt::Key_Right); }, "aa",
         "bb", "\xff\xaa\x02\x03", "\xff\xaa\xbb\x03", true},
        {"hash row, caret at the end", View::hashRow, "h", "hello",
         [](QWidget*) { press(Qt::Key_End, Qt::ControlModifier); }, "X", "Y", "helloX", "helloXY"},
        {"hash row, caret in the middle", View::hashRow, "h", "hello", [](QWidget*) { press(Qt::Key_Right, {}, 2); },
         "X", "Y", "heXllo", "heXYllo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        if (c.view == View::hashRow)
            cli({"HSET", c.key, "f", c.value});
        else
            cli({"SET", c.key, c.value});
        ManagerWindow* page = openWindow({c.key});
        ASSERT_TRUE(page);
        const Typed typed = open(page, c.view, c.key);
        ASSERT_TRUE(typed.content && typed.save);
        QWidget* editor = focusEditor(typed, c.hex);
        ASSERT_TRUE(editor);
        c.place(editor);
        type(c.first);
        save(typed, c.view);
        ASSERT_TRUE(waitFor([&] { return stored(c.view, c.key) == c.afterFirst + "\n"; })) << stored(c.view, c.key);
        ASSERT_TRUE(settled(typed));
        // The keys go where the focus is: it stayed in the editor.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && typed.typedInto->isAncestorOf(focused)) << "the focus stays in the editor";
        type(c.second);
        save(typed, c.view);
        EXPECT_TRUE(waitFor([&] { return stored(c.view, c.key) == c.afterSecond + "\n"; })) << stored(c.view, c.key);
        ASSERT_TRUE(settled(typed));
        delete page->tabHost();
    }
}

// The user saves a value of a few megabytes, which shows read-only until
// it is typed into, and types on once the save is read back: the focus
// stayed in the value's editor, the key goes in after the caret left there,
// and Save writes it; on a server that refuses scripts too.
TEST_F(TypingAndSaves, TypingAfterTheSaveOfALargeValueGoesInAtTheCaret)
{
    const struct Case {
        const char* name;
        bool scripts;
    } cases[] = {{"script", true}, {"WATCH / MULTI / EXEC", false}};
    const std::string line = "a line of a log, somewhat longer here";
    const auto firstLine = [&] { return cli({"GETRANGE", "k", "0", std::to_string(line.size() + 2)}); };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"ACL", "SETUSER", "default", "+@all"});
        cli({"FLUSHALL"});
        cli({"EVAL", "redis.call('SET', KEYS[1], string.rep(ARGV[1] .. string.char(10), 60000)) return 1", "1", "k",
             line});
        cli({"ACL", "SETUSER", "default", c.scripts ? "+@all" : "-@scripting"});
        ManagerWindow* page = openWindow({"k"});
        ASSERT_TRUE(page);
        const Typed typed = open(page, View::string, "k");
        ASSERT_TRUE(typed.content && typed.save);
        auto* selector = qobject_cast<StringKeyView*>(typed.typedInto)->selector();
        // The text editor shown now, once it shows the whole value.
        const auto shownEditor = [&]() -> JSONEditorViewController* {
            auto* editor = qobject_cast<JSONEditorViewController*>(selector->editorWidget());
            return editor && !editor->isFormatting() && !editor->showsLazyPart() && editor->lazyView() ? editor
                                                                                                     : nullptr;
        };
        ASSERT_TRUE(waitFor([&] { return shownEditor(); }));
        LazyLineView* lazy = shownEditor()->lazyView();
        QTest::mouseClick(lazy->viewport(), Qt::LeftButton, {},
                          lazy->characterRect({0, qsizetype(line.size())}).topLeft().toPoint() + QPoint(0, 2));
        type(QStringLiteral("T"));
        ASSERT_TRUE(waitFor([&] { return typed.save->isEnabled(); }));
        const QPointer<QWidget> saved = selector->editorWidget();
        press(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return firstLine() == line + "T\n" + "a\n"; })) << firstLine();
        ASSERT_TRUE(settled(typed));
        // Read back into an editor of its own, which shows it read-only.
        ASSERT_TRUE(waitFor([&] { return saved.isNull() && shownEditor(); }));
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && focused->isVisible() && shownEditor()->isAncestorOf(focused))
            << "the focus stays in the value's editor";
        type(QStringLiteral("Y"));
        ASSERT_TRUE(waitFor([&] { return typed.save->isEnabled(); })) << "the key went in";
        press(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return firstLine() == line + "TY\n\n"; })) << firstLine();
        ASSERT_TRUE(settled(typed));
        delete page->tabHost();
    }
}

// A JSON value shown formatted: the user types a member in, which the save
// reads back formatted anew on lines of its own, and types on. The caret,
// or the selection, stays after the same characters of the value, not at
// the same line and column.
TEST_F(TypingAndSaves, TypingAfterASaveTheJSONViewerFormatsAnewGoesInAtTheSameCharacter)
{
    const struct Case {
        const char* name;
        // After the first typing, before the save.
        std::function<void()> select;
        QString second;
        std::string afterSecond;
    } cases[] = {
        {"the caret", [] {}, QStringLiteral("0"), R"({"a":1,"x":50,"b":[1,2,3],"c":"hello"})"},
        {"a selection", [] { press(Qt::Key_Left, Qt::ShiftModifier); }, QStringLiteral("7"),
         R"({"a":1,"x":7,"b":[1,2,3],"c":"hello"})"},
        // Across the line break the new formatting puts in.
        {"a selection of what was typed", [] { press(Qt::Key_Left, Qt::ShiftModifier, 6); }, QStringLiteral("2"),
         R"({"a":12,"b":[1,2,3],"c":"hello"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        cli({"SET", "k", R"({"a":1,"b":[1,2,3],"c":"hello"})"});
        ManagerWindow* page = openWindow({"k"});
        ASSERT_TRUE(page);
        const Typed typed = open(page, View::string, "k");
        ASSERT_TRUE(typed.content && typed.save);
        QWidget* editor = focusEditor(typed);
        ASSERT_TRUE(editor);
        ASSERT_EQ(qobject_cast<StringKeyView*>(typed.typedInto)->selector()->viewerIndex(), FormatterSelector::json);
        // After the 1 of the line "a": 1,
        press(Qt::Key_Down);
        press(Qt::Key_End);
        press(Qt::Key_Left);
        type(QStringLiteral(",\"x\":5"));
        c.select();
        save(typed, View::string);
        ASSERT_TRUE(waitFor([&] { return stored(View::string, "k") == R"({"a":1,"x":5,"b":[1,2,3],"c":"hello"})" "\n"; }))
            << stored(View::string, "k");
        ASSERT_TRUE(settled(typed));
        // Formatted anew: the member typed has a line of its own.
        auto* text = qobject_cast<CotTextView*>(QApplication::focusWidget());
        ASSERT_TRUE(text && typed.typedInto->isAncestorOf(text));
        ASSERT_TRUE(waitFor([&] { return !text->isLoading() && text->toPlainText().contains(QStringLiteral("\n  \"x\": 5,\n")); }))
            << text->toPlainText().toStdString();
        type(c.second);
        save(typed, View::string);
        EXPECT_TRUE(waitFor([&] { return stored(View::string, "k") == c.afterSecond + "\n"; })) << stored(View::string, "k");
        ASSERT_TRUE(settled(typed));
        delete page->tabHost();
    }
}

// The slow server answers a save only once another client has changed the
// key after it, and the user types on meanwhile (the typing stays over the
// value read back). The next save finds the other client's change and asks
// Overwrite, Reload or Cancel; Cancel keeps the typing, and the other
// client's value stays. On a server that refuses scripts too.
TEST_F(TypingAndSaves, AChangeBetweenASaveAndItsReadBackIsAskedAboutOnTheNextSave)
{
    const struct Case {
        const char* name;
        View view;
        const char* key;
        std::string value;
        bool scripts;
        // Where the caret goes before the first typing; the typing before
        // and after the Save.
        std::function<void()> place;
        QString first, second;
        // The other client's change, and what the key holds then.
        std::vector<std::string> theirs;
        std::string theirValue;
    } cases[] = {
        {"string", View::string, "k", "same", true, [] { press(Qt::Key_End, Qt::ControlModifier); },
         QStringLiteral("X"), QStringLiteral("Y"), {"SET", "k", "theirs"}, "theirs"},
        {"string, WATCH / MULTI / EXEC", View::string, "k", "same", false,
         [] { press(Qt::Key_End, Qt::ControlModifier); }, QStringLiteral("X"), QStringLiteral("Y"),
         {"SET", "k", "theirs"}, "theirs"},
        {"JSON string", View::string, "k", R"({"a":1})", true,
         [] {
             press(Qt::Key_Down);
             press(Qt::Key_End);
         },
         QStringLiteral("0"), QStringLiteral("5"), {"SET", "k", R"({"a":2})"}, R"({"a":2})"},
        {"hash row", View::hashRow, "h", "same", true, [] { press(Qt::Key_End, Qt::ControlModifier); },
         QStringLiteral("X"), QStringLiteral("Y"), {"HSET", "h", "f", "theirs"}, "theirs"},
        {"hash row, WATCH / MULTI / EXEC", View::hashRow, "h", "same", false,
         [] { press(Qt::Key_End, Qt::ControlModifier); }, QStringLiteral("X"), QStringLiteral("Y"),
         {"HSET", "h", "f", "theirs"}, "theirs"},
    };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        cli({"ACL", "SETUSER", "default", c.scripts ? "+@all" : "-@scripting"});
        if (c.view == View::hashRow)
            cli({"HSET", c.key, "f", c.value});
        else
            cli({"SET", c.key, c.value});
        ManagerWindow* page = openWindow({c.key});
        ASSERT_TRUE(page);
        const Typed typed = open(page, c.view, c.key);
        ASSERT_TRUE(typed.content && typed.save);
        ASSERT_TRUE(focusEditor(typed));
        c.place();
        type(c.first);
        proxy->holdRepliesFrom(c.scripts ? "\r\nEVAL\r\n" : "\r\nEXEC\r\n");
        save(typed, c.view);
        // Written; its reply, and so the read-back, wait.
        ASSERT_TRUE(waitFor([&] { return stored(c.view, c.key) != c.value + "\n"; }));
        cli(c.theirs);
        type(c.second);
        proxy->releaseReplies();
        ASSERT_TRUE(waitFor([&] {
            return typed.content && !typed.content->keyValueView()->savesOnTheirWay() && typed.save->isEnabled();
        }));
        EXPECT_TRUE(typed.content->holdsUnsavedTyping()) << "the typing stays";
        ASSERT_TRUE(focusEditor(typed));
        save(typed, c.view);
        QMessageBox* question = openBox(QStringLiteral("The key has changed"));
        ASSERT_TRUE(question) << "asked";
        EXPECT_EQ(question->buttons().size(), 3);
        click(question, QStringLiteral("Cancel"));
        EXPECT_TRUE(waitFor([&] { return typed.save->isEnabled(); }));
        EXPECT_TRUE(typed.content->holdsUnsavedTyping()) << "cancelled: the typing stays";
        EXPECT_EQ(stored(c.view, c.key), c.theirValue + "\n");
        delete page->tabHost();
    }
}

// The caret (or a selection) is left in the value, and F5 reads it again:
// the editor built anew puts the caret back where the value read allows
// (clamped where another client shortened it), so typing goes in there.
TEST_F(TypingAndSaves, TypingAfterARefreshGoesInAtTheCaret)
{
    struct Case {
        const char* name;
        View view;
        const char* key;
        std::string value;
        // What another client stores before F5 (empty: nothing).
        std::string changedTo;
        std::function<void()> place;
        std::string expected;
    } cases[] = {
        {"string, in the middle", View::string, "k", "hello world", "", [] { press(Qt::Key_Right, {}, 6); },
         "hello Qworld"},
        {"string, a selection", View::string, "k", "hello world", "",
         [] { press(Qt::Key_Right, Qt::ShiftModifier, 5); }, "Q world"},
        {"string, second line, shortened meanwhile", View::string, "k", "one\ntwo two\nthree", "one\nto\nthree",
         [] {
             press(Qt::Key_Down);
             press(Qt::Key_End);
         },
         "one\ntoQ\nthree"},
        {"hash row, in the middle", View::hashRow, "h", "hello world", "", [] { press(Qt::Key_Right, {}, 6); },
         "hello Qworld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        if (c.view == View::hashRow)
            cli({"HSET", c.key, "f", c.value});
        else
            cli({"SET", c.key, c.value});
        ManagerWindow* page = openWindow({c.key});
        ASSERT_TRUE(page);
        const Typed typed = open(page, c.view, c.key);
        ASSERT_TRUE(typed.content && typed.save);
        QWidget* before = focusEditor(typed);
        ASSERT_TRUE(before);
        c.place();
        if (!c.changedTo.empty())
            cli({"SET", c.key, c.changedTo});
        const QPointer<QWidget> old(before);
        press(Qt::Key_F5);
        // Read again into an editor built anew, which takes the focus.
        ASSERT_TRUE(waitFor([&] {
            auto* text = qobject_cast<CotTextView*>(QApplication::focusWidget());
            return old.isNull() && text && !text->isLoading() &&
                   text->toPlainText() == QString::fromStdString(c.changedTo.empty() ? c.value : c.changedTo);
        })) << "read anew";
        type(QStringLiteral("Q"));
        auto* view = qobject_cast<KeyContentView*>(contentOf(page));
        ASSERT_TRUE(view);
        QPushButton* button = nullptr;
        if (c.view == View::string) {
            button = view->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        } else {
            auto* sidebar = view->valueView()->findChild<PagedKeyContentSidebarViewController*>();
            ASSERT_TRUE(sidebar && sidebar->editor());
            button = sidebar->editor()->saveButton();
        }
        ASSERT_TRUE(button);
        ASSERT_TRUE(waitFor([&] { return button->isEnabled(); }));
        button->click();
        EXPECT_TRUE(waitFor([&] { return stored(c.view, c.key) == c.expected + "\n"; })) << stored(c.view, c.key);
        delete page->tabHost();
    }
}

// The server is slow: the user types, saves ("Saving…"), types more and
// leaves the key (another key, another database). The typing made after
// the Save is unsaved: the question says so, and that the save is on its
// way. Cancel keeps the view and all the typing; the save lands, the later
// typing stays in the editor (the read-back does not take it away) and
// its own Save writes it.
TEST_F(TypingAndSaves, TypingAfterASaveOnItsWayIsAskedAboutWhenLeaving)
{
    enum class Leave { anotherKey, anotherDatabase };
    struct Case {
        const char* name;
        View view;
        Leave leave;
        bool scripts;
    } cases[] = {
        {"string, another key", View::string, Leave::anotherKey, true},
        {"string, another database", View::string, Leave::anotherDatabase, true},
        {"hash row, another key", View::hashRow, Leave::anotherKey, true},
    };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        cli({"ACL", "SETUSER", "default", c.scripts ? "+@all" : "-@scripting"});
        const char* key = c.view == View::hashRow ? "h" : "k";
        for (const char* db : {"0", "1"}) {
            cli({"-n", db, "SET", "k", "same"});
            cli({"-n", db, "HSET", "h", "f", "same"});
            cli({"-n", db, "SET", "other", "x"});
        }
        ManagerWindow* page = openWindow({"k", "h", "other"});
        ASSERT_TRUE(page);
        KeyListController& list = keyListOf(page)->controller();
        const Typed typed = open(page, c.view, key);
        ASSERT_TRUE(typed.content && typed.save);
        ASSERT_TRUE(focusEditor(typed));
        press(Qt::Key_End, Qt::ControlModifier);
        type(QStringLiteral("X"));
        const qsizetype from = ranSoFar().size();

        proxy->holdReplies();
        save(typed, c.view);
        ASSERT_TRUE(waitFor([&] {
            return !ranSoFar().mid(from).filter(QRegularExpression(QStringLiteral("^0 (EVAL|EXEC)\\b"))).isEmpty();
        })) << "the save went out";
        type(QStringLiteral("Y"));
        EXPECT_TRUE(typed.content->holdsUnsavedTyping()) << "typed after the Save";

        if (c.leave == Leave::anotherKey)
            test::manager::clickRow(page, rowOf(page, "other"));
        else
            pickDatabase(page, 1);
        QMessageBox* question = openBox(saveOnItsWay);
        ASSERT_TRUE(question) << "asked";
        click(question, QStringLiteral("Cancel"));
        ASSERT_EQ(contentOf(page), typed.content.data()) << "the view stays";
        EXPECT_EQ(list.currentDB(), 0);

        proxy->releaseReplies();
        ASSERT_TRUE(waitFor([&] { return stored(c.view, key) == "sameX\n"; })) << stored(c.view, key);
        // The read-back leaves the later typing where it is.
        ASSERT_TRUE(waitFor([&] {
            return typed.content && typed.content->keyValueView() && !typed.content->keyValueView()->savesOnTheirWay() &&
                   typed.save->isEnabled();
        }));
        EXPECT_TRUE(typed.content->holdsUnsavedTyping());
        ASSERT_TRUE(focusEditor(typed));
        save(typed, c.view);
        EXPECT_TRUE(waitFor([&] { return stored(c.view, key) == "sameXY\n"; })) << stored(c.view, key);
        EXPECT_EQ(stored(c.view, key, "1"), "same\n");
        delete page->tabHost();
    }
}

// With typing in the string view or a row sidebar, Ctrl+W, the window's
// close button and Ctrl+Q ask the question of leaving the key: Cancel keeps
// the window and the typing, Discard closes it.
TEST_F(TypingAndSaves, ClosingOrQuittingWithTypingAsksFirst)
{
    enum class Close { closeTab, closeButton, quit };
    const struct Way {
        const char* name;
        Close close;
    } ways[] = {{"Ctrl+W", Close::closeTab}, {"close button", Close::closeButton}, {"Ctrl+Q", Close::quit}};
    cli({"SET", "k", "same"});
    cli({"HSET", "h", "f", "same"});
    for (const View view : {View::string, View::hashRow})
    for (const Way& way : ways)
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(way.name);
        SCOPED_TRACE(view == View::string ? "string" : "hash row");
        SCOPED_TRACE(discard ? "Discard" : "Cancel");
        ManagerWindow* page = openWindow({"k", "h"});
        ASSERT_TRUE(page);
        const QPointer<ManagerTabHost> host(page->tabHost());
        const Typed typed = open(page, view, view == View::string ? "k" : "h");
        ASSERT_TRUE(typed.content && typed.save);
        ASSERT_TRUE(focusEditor(typed));
        type(QStringLiteral("X"));
        ASSERT_TRUE(waitFor([&] { return typed.save->isEnabled(); }));

        switch (way.close) {
        case Close::closeTab: chooseMenuItem(host, "closeTabAction"); break;
        case Close::closeButton: host->close(); break;
        case Close::quit: chooseMenuItem(host, "quitAction"); break;
        }
        QMessageBox* question = openBox(unsaved);
        ASSERT_TRUE(question) << "asked";
        ASSERT_TRUE(host && host->isVisible()) << "the window waits for the answer";
        click(question, discard ? QStringLiteral("Discard") : QStringLiteral("Cancel"));
        if (discard) {
            EXPECT_TRUE(waitFor([&] { return host.isNull() || !host->isVisible(); })) << "closed";
        } else {
            QTest::qWait(50);
            ASSERT_TRUE(host && host->isVisible()) << "the window stays";
            ASSERT_TRUE(typed.content);
            EXPECT_TRUE(typed.content->holdsUnsavedTyping()) << "the typing stays";
            EXPECT_TRUE(typed.save->isEnabled());
        }
        EXPECT_EQ(stored(view, view == View::string ? "k" : "h"), "same\n");
        // The program would end here: the next case's window is no part of this quit.
        callOffQuit();
        delete host.data();
    }
}

// The user saves and closes the window (Ctrl+W, the close button, Ctrl+Q)
// while the slow server has not answered: the window waits. Made, it goes;
// refused (the user may not write), it stays with the typing and says why.
TEST_F(TypingAndSaves, ClosingWithASaveOnItsWayWaitsForIt)
{
    enum class Close { closeTab, closeButton, quit };
    struct Case {
        const char* name;
        Close close;
        View view;
        bool refused;
    } cases[] = {
        {"Ctrl+W, made", Close::closeTab, View::string, false},
        {"close button, made", Close::closeButton, View::string, false},
        {"Ctrl+Q, made", Close::quit, View::string, false},
        {"Ctrl+W, refused", Close::closeTab, View::string, true},
        {"Ctrl+Q, refused", Close::quit, View::string, true},
        {"Ctrl+W, hash row, made", Close::closeTab, View::hashRow, false},
        {"close button, hash row, refused", Close::closeButton, View::hashRow, true},
    };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"FLUSHALL"});
        cli({"ACL", "SETUSER", "default", "+@all"});
        cli({"SET", "k", "same"});
        cli({"HSET", "h", "f", "same"});
        const char* key = c.view == View::string ? "k" : "h";
        ManagerWindow* page = openWindow({"k", "h"});
        ASSERT_TRUE(page);
        const QPointer<ManagerTabHost> host(page->tabHost());
        const Typed typed = open(page, c.view, key);
        ASSERT_TRUE(typed.content && typed.save);
        ASSERT_TRUE(focusEditor(typed));
        press(Qt::Key_End, Qt::ControlModifier);
        type(QStringLiteral("X"));
        if (c.refused)
            cli({"ACL", "SETUSER", "default", "-@write", "-@scripting"});
        proxy->holdReplies();
        save(typed, c.view);
        ASSERT_TRUE(waitFor([&] { return typed.content->keyValueView()->savesOnTheirWay(); }));
        switch (c.close) {
        case Close::closeTab: chooseMenuItem(host, "closeTabAction"); break;
        case Close::closeButton: host->close(); break;
        case Close::quit: chooseMenuItem(host, "quitAction"); break;
        }
        // Nothing to ask: the typing is on its way, and the window waits for it.
        QTest::qWait(100);
        ASSERT_TRUE(host && host->isVisible()) << "the window waits for the save";
        EXPECT_FALSE(visibleBox(unsaved));
        proxy->releaseReplies();
        if (!c.refused) {
            EXPECT_TRUE(waitFor([&] { return host.isNull() || !host->isVisible(); })) << "closed once made";
            EXPECT_EQ(stored(c.view, key), "sameX\n");
        } else {
            ASSERT_TRUE(waitFor([&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                        return true;
                return false;
            })) << "the refusal is told";
            QTest::qWait(50);
            ASSERT_TRUE(host && host->isVisible()) << "the window stays";
            ASSERT_TRUE(typed.content);
            EXPECT_TRUE(typed.content->holdsUnsavedTyping()) << "the typing stays";
            EXPECT_EQ(stored(c.view, key), "same\n");
        }
        // The program would end here: the next case's window is no part of this quit.
        callOffQuit();
        delete host.data();
    }
}

// The user types, saves, types more and picks another database while the
// slow server has not answered; the question says the save is on its way.
// The save is answered while it is open: the question goes, the box that
// tells the save was made shows alone, and only once the user has read it
// is the question asked anew about the typing since the Save.
TEST_F(TypingAndSaves, ASaveAnsweredWhileTheLeavingQuestionIsOpenIsToldBeforeTheQuestionComesBack)
{
    alerts.asBoxes = true;
    for (const View view : {View::string, View::hashRow}) {
        SCOPED_TRACE(view == View::string ? "string" : "hash row");
        cli({"FLUSHALL"});
        for (const char* db : {"0", "1"}) {
            cli({"-n", db, "SET", "k", "same"});
            cli({"-n", db, "HSET", "h", "f", "same"});
        }
        const char* key = view == View::string ? "k" : "h";
        ManagerWindow* page = openWindow({"k", "h"});
        ASSERT_TRUE(page);
        KeyListController& list = keyListOf(page)->controller();
        const Typed typed = open(page, view, key);
        ASSERT_TRUE(typed.content && typed.save);
        ASSERT_TRUE(focusEditor(typed));
        press(Qt::Key_End, Qt::ControlModifier);
        type(QStringLiteral("X"));
        proxy->holdReplies();
        save(typed, view);
        ASSERT_TRUE(waitFor([&] { return typed.content->keyValueView()->savesOnTheirWay(); }));
        type(QStringLiteral("Y"));
        pickDatabase(page, 1);
        const QPointer<QMessageBox> question = openBox(saveOnItsWay);
        ASSERT_TRUE(question);

        proxy->releaseReplies();
        QMessageBox* told = openBox(QStringLiteral("Your save was made"));
        ASSERT_TRUE(told);
        EXPECT_TRUE(waitFor([&] { return question.isNull() || !question->isVisible(); })) << "the question went";
        // One box at a time: the question waits while the told box is open.
        QTest::qWait(100);
        EXPECT_FALSE(visibleBox(unsaved)) << "asked over the told box";
        told->button(QMessageBox::Ok)->click();
        QMessageBox* again = openBox(unsaved);
        ASSERT_TRUE(again) << "asked anew once the told box was read";
        click(again, QStringLiteral("Discard"));
        ASSERT_TRUE(waitFor([&] { return list.currentDB() == 1; }));
        EXPECT_EQ(stored(view, key), "sameX\n");
        EXPECT_EQ(stored(view, key, "1"), "same\n");
        delete page->tabHost();
    }
}

} // namespace
} // namespace dravo
