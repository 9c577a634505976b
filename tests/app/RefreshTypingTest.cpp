#include "KeyWindowFixture.h"
#include "WindowParts.h"

#include "browser/KeyMenuItems.h"
#include "editor/CotTextView.h"
#include "support/ReplyHoldingProxy.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

namespace dravo {
namespace {

using test::manager::waitFor;

// A window whose server answers as slowly as the test wants (a relay that
// keeps the replies back until it lets them go), typed into as a user does.
class RefreshTyping : public test::manager::KeyWindowFixture {
protected:
    void SetUp() override
    {
        KeyWindowFixture::SetUp();
        if (IsSkipped())
            return;
        proxy = std::make_unique<vantor::test::ReplyHoldingProxy>(server->port());
        config = addConfig(QStringLiteral("slow"), proxy->port());
        ConfigManager::shared().update(config);
    }

    // Keys as the user types them: to the widget that holds the focus.
    static void press(ManagerWindow* page, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : page->window(), key, modifiers);
    }
    static void type(ManagerWindow* page, const QString& keys)
    {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClicks(focused ? focused : page->window(), keys);
    }
    // What an input method commits, to the widget that holds the focus.
    static void commit(ManagerWindow* page, const QString& text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        QWidget* focused = QApplication::focusWidget();
        QCoreApplication::sendEvent(focused ? focused : page->window(), &event);
    }
    static bool focusIn(const QWidget* widget)
    {
        const QWidget* focused = QApplication::focusWidget();
        return widget && focused && (focused == widget || widget->isAncestorOf(focused));
    }
    static QString focusName()
    {
        const QWidget* focused = QApplication::focusWidget();
        return focused ? QString::fromLatin1(focused->metaObject()->className()) + u' ' + focused->objectName()
                       : QStringLiteral("no widget");
    }
    // The text editor of `part` once it shows the whole value; none before.
    static CotTextView* shownText(QWidget* part)
    {
        auto* text = part ? part->findChild<CotTextView*>() : nullptr;
        return text && text->isVisible() && !text->isLoading() && !text->isReadOnly() ? text : nullptr;
    }
    void activate(ManagerWindow* page)
    {
        page->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    }

    std::unique_ptr<vantor::test::ReplyHoldingProxy> proxy;
};

// The user refreshes the value with the caret in its editor and types on
// at once, while the server has not answered yet: the keys (and what an
// input method commits) go in at the caret of the value read, which is
// unsaved typing (Save enabled, leaving asks meanwhile), also where
// another client changed or deleted the value.
TEST_F(RefreshTyping, KeysTypedWhileARefreshReadsTheValueGoInAtTheCaret)
{
    enum class How { f5, controlR, refreshButton, keyMenu };
    const struct Case {
        const char* name;
        const char* key;
        std::vector<std::string> seed;
        // The other client's change before the refresh.
        std::vector<std::string> meanwhile;
        How how;
        // The row sidebar's content editor, not the string view.
        bool row;
        // Refreshed again after the first key, before the value is read.
        bool again;
        // Keys that put the caret where the user types.
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> caret;
        // The editor's text once the value is read; by default the text
        // before with the typing at the caret.
        std::optional<QString> expected;
        // The command that reads what the server stores.
        std::vector<std::string> read;
    } cases[] = {
        {"plain text, F5", "s", {"SET", "s", "one"}, {}, How::f5, false, false, {{Qt::Key_End, Qt::ControlModifier}}, {},
         {"GET", "s"}},
        {"plain text, F5 again before it is read", "t", {"SET", "t", "one"}, {}, How::f5, false, true,
         {{Qt::Key_End, Qt::ControlModifier}}, {}, {"GET", "t"}},
        {"JSON, Control-R",
         "j",
         {"SET", "j", R"({"a":"x"})"},
         {},
         How::controlR,
         false,
         false,
         {{Qt::Key_Home, Qt::ControlModifier}, {Qt::Key_Down, {}}, {Qt::Key_End, {}}, {Qt::Key_Left, {}}},
         {},
         {"GET", "j"}},
        {"changed elsewhere, the view's Refresh button",
         "c",
         {"SET", "c", "one"},
         {"SET", "c", "onetwo"},
         How::refreshButton,
         false,
         false,
         {{Qt::Key_End, Qt::ControlModifier}},
         QStringLiteral("oneQé!two"),
         {"GET", "c"}},
        {"deleted elsewhere, the key menu's Refresh",
         "g",
         {"SET", "g", "one"},
         {"DEL", "g"},
         How::keyMenu,
         false,
         false,
         {{Qt::Key_End, Qt::ControlModifier}},
         QStringLiteral("Qé!"),
         {"GET", "g"}},
        {"hash row, F5", "h", {"HSET", "h", "f", "v"}, {}, How::f5, true, false, {{Qt::Key_End, Qt::ControlModifier}}, {},
         {"HGET", "h", "f"}},
        {"hash row changed elsewhere, Control-R",
         "k",
         {"HSET", "k", "f", "v"},
         {"HSET", "k", "f", "vw"},
         How::controlR,
         true,
         false,
         {{Qt::Key_End, Qt::ControlModifier}},
         QStringLiteral("vQé!w"),
         {"HGET", "k", "f"}},
    };
    for (const Case& c : cases)
        other(c.seed);
    ManagerWindow* page = openWindow({"s", "t", "j", "c", "g", "h", "k"});
    ASSERT_TRUE(page);
    activate(page);
    ASSERT_FALSE(HasFatalFailure());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clickKey(page, c.key);
        KeyContentView* content = nullptr;
        ASSERT_TRUE(waitFor([&] {
            content = contentOf(page);
            return content && content->context().name == c.key && content->valueView();
        }));
        // The part of the view the user types into, and its Save.
        const auto part = [&]() -> QWidget* {
            if (!c.row)
                return content->valueView();
            auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
            return sidebar && sidebar->editor() ? sidebar->editor()->valueSelector() : nullptr;
        };
        const auto save = [&]() -> QPushButton* {
            if (!c.row)
                return content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
            auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
            return sidebar && sidebar->editor() ? sidebar->editor()->saveButton() : nullptr;
        };
        if (c.row) {
            auto* table = content->valueView()->findChild<QTableView*>();
            ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 1)).center());
        }
        CotTextView* text = nullptr;
        ASSERT_TRUE(waitFor([&] { return (text = shownText(part())); }));
        QTest::mouseClick(text->viewport(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return text->hasFocus(); }));
        for (const auto& [key, modifiers] : c.caret)
            QTest::keyClick(text, key, modifiers);
        const QString expected =
            c.expected.value_or(text->toPlainText().insert(text->textCursor().position(), QStringLiteral("Qé!")));
        if (!c.meanwhile.empty())
            other(c.meanwhile);

        // The server answers nothing until the keys are typed.
        proxy->holdReplies();
        const QPointer<QWidget> before = c.row ? part() : content->valueView();
        switch (c.how) {
        case How::f5: press(page, Qt::Key_F5); break;
        case How::controlR: press(page, Qt::Key_R, Qt::ControlModifier); break;
        case How::refreshButton:
            QTest::mouseClick(content->valueView()->findChild<QPushButton*>(QStringLiteral("refreshButton")),
                              Qt::LeftButton);
            break;
        case How::keyMenu: content->keyMenuItems().refreshMenuItem()->trigger(); break;
        }
        if (c.row) {
            auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
            ASSERT_TRUE(paged->model()->busy()) << "the rows are not being read";
        } else {
            ASSERT_NE(content->valueView(), before.data()) << "the view was not built anew";
            EXPECT_EQ(content->valueView()->findChild<QLabel*>(QStringLiteral("stringStatus"))->text(),
                      QStringLiteral("Loading…"));
        }
        type(page, QStringLiteral("Q"));
        if (c.again)
            press(page, Qt::Key_F5);
        commit(page, QStringLiteral("é"));
        // Kept, they are typing that leaving the view asks about.
        EXPECT_TRUE(content->holdsUnsavedTyping()) << "the focus is on " << focusName().toStdString();
        proxy->releaseReplies();

        // Once the value is read and shown.
        ASSERT_TRUE(waitFor([&] {
            if (auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView()); paged && paged->model()->busy())
                return false;
            if (auto* view = qobject_cast<StringKeyView*>(content->valueView());
                view && view->controller()->state() != StringValueController::State::loaded)
                return false;
            CotTextView* now = shownText(part());
            return now && now->toPlainText().contains(u'Q');
        })) << "the editor shows "
            << (shownText(part()) ? shownText(part())->toPlainText().toStdString() : std::string("nothing"))
            << "; the focus is on " << focusName().toStdString();
        CotTextView* now = shownText(part());
        EXPECT_TRUE(waitFor([&] { return focusIn(now); })) << "the focus is on " << focusName().toStdString();
        // Typing goes on at the caret.
        type(page, QStringLiteral("!"));
        EXPECT_EQ(now->toPlainText(), expected);
        ASSERT_TRUE(waitFor([&] { return save() && save()->isEnabled(); }));
        EXPECT_TRUE(content->holdsUnsavedTyping());
        // Saved, the server holds it.
        save()->click();
        EXPECT_TRUE(waitFor([&] { return QString::fromStdString(other(c.read)).contains(QStringLiteral("Qé!")); }))
            << other(c.read);
        ASSERT_TRUE(waitFor([&] { return !content->holdsUnsavedTyping(); }));
    }
}

// Control-S in the row sidebar saves the row's editor, as its Save button
// does; after either the focus stays in the part (name or content) the
// user typed in, at the caret, so the next key goes on there.
TEST_F(RefreshTyping, ControlSInTheRowSidebarSavesAndTheFocusStays)
{
    other({"HSET", "h", "f", "v"});
    ManagerWindow* page = openWindow({"h"});
    ASSERT_TRUE(page);
    activate(page);
    ASSERT_FALSE(HasFatalFailure());
    clickKey(page, "h");
    KeyContentView* content = nullptr;
    ASSERT_TRUE(waitFor([&] {
        content = contentOf(page);
        return content && content->context().name == "h" && content->valueView();
    }));
    auto* table = content->valueView()->findChild<QTableView*>();
    ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 1)).center());
    auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
    ASSERT_TRUE(sidebar);

    const struct Step {
        const char* name;
        bool inName;
        // Save's button, clicked or pressed from the keyboard; else Control-S.
        bool button;
        bool keyboard;
        const char* typed;
        // The row on the server once saved.
        std::vector<std::string> read;
        const char* stored;
    } steps[] = {
        {"content, Control-S", false, false, false, "1", {"HGET", "h", "f"}, "v1"},
        {"content, Save button", false, true, false, "2", {"HGET", "h", "f"}, "v12"},
        {"name, Control-S", true, false, false, "3", {"HGET", "h", "f3"}, "v12"},
        {"name, Save button", true, true, false, "4", {"HGET", "h", "f34"}, "v12"},
        {"content, Save from the keyboard", false, true, true, "5", {"HGET", "h", "f34"}, "v125"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const auto part = [&]() -> FormatterSelector* {
            SidebarEditorViewController* editor = sidebar->editor();
            return !editor ? nullptr : step.inName ? editor->nameSelector() : editor->valueSelector();
        };
        CotTextView* text = nullptr;
        ASSERT_TRUE(waitFor([&] { return (text = shownText(part())); }));
        QTest::mouseClick(text->viewport(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return text->hasFocus(); }));
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        type(page, QString::fromLatin1(step.typed));
        QPushButton* save = sidebar->editor()->saveButton();
        ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
        if (step.keyboard) {
            save->setFocus(Qt::TabFocusReason);
            QTest::keyClick(save, Qt::Key_Space);
        } else if (step.button)
            QTest::mouseClick(save, Qt::LeftButton);
        else
            press(page, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return other(step.read) == step.stored + std::string("\n"); }))
            << other(step.read);
        ASSERT_TRUE(waitFor([&] { return !sidebar->editor()->hasUnsavedChanges(); }));
        // The next key goes into the same part, after what was typed, once
        // it shows what is stored.
        EXPECT_TRUE(waitFor([&] { return focusIn(part()) && shownText(part()) && !part()->isDecoding(); }))
            << "the focus is on " << focusName().toStdString();
        type(page, QStringLiteral("+"));
        CotTextView* now = shownText(part());
        ASSERT_TRUE(now);
        // Left for Save from the keyboard, the editor put its caret first.
        EXPECT_EQ(now->toPlainText(), step.keyboard ? u'+' + QString::fromLatin1(step.stored)
                                                    : QString::fromLatin1(step.inName ? step.read[2].c_str() : step.stored) +
                                                          u'+')
            << now->toPlainText().toStdString();
        // Taken back: the next step starts from what is stored.
        QTest::keyClick(now, Qt::Key_Backspace);
        ASSERT_TRUE(waitFor([&] { return !sidebar->editor()->hasUnsavedChanges(); }));
    }
}

} // namespace
} // namespace dravo
