#include "KeyWindowFixture.h"

#include "editor/CotTextView.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"
#include "values/UnknownKeyView.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

namespace dravo {
namespace {

using test::manager::waitFor;
using test::manager::openBox;
using test::manager::click;

class TypeChange : public test::manager::KeyWindowFixture {};

// The key open in the window is replaced by a value of another type, again
// and again; each way the user asks for it again leads to the view of the
// new type: TYPE is read again, the view rebuilt, the key list's row
// follows, and the bar shows the new value's memory and encoding.
TEST_F(TypeChange, TheOpenKeyIsShownAsItsNewTypeWhicheverWayItIsAskedForAgain)
{
    const std::string hundred(100, 'x');
    enum class Asked { f5InTable, refreshButton, f5InKeyList, keyClickedAgain };
    struct Round {
        const char* name;
        std::vector<std::vector<std::string>> change;
        Asked asked;
        RedisKeyType now;
    } rounds[] = {
        {"hash to string, F5 in the table", {{"DEL", "h8"}, {"SET", "h8", hundred}}, Asked::f5InTable,
         RedisKeyType::string},
        {"string to list, F5 in the key list", {{"DEL", "h8"}, {"RPUSH", "h8", "a", "b", "c"}}, Asked::f5InKeyList,
         RedisKeyType::list},
        {"list to hash, F5 in the table", {{"DEL", "h8"}, {"HSET", "h8", "f", "v", "g", "w"}}, Asked::f5InTable,
         RedisKeyType::hash},
        {"hash to string, the key clicked again", {{"DEL", "h8"}, {"SET", "h8", "short"}}, Asked::keyClickedAgain,
         RedisKeyType::string},
        {"string to hash, the Refresh button", {{"DEL", "h8"}, {"HSET", "h8", "f", "v"}}, Asked::refreshButton,
         RedisKeyType::hash},
    };
    other({"HSET", "h8", "f", "v"});
    other({"SET", "s", "other"});
    ManagerWindow* page = openWindow({"h8", "s"});
    ASSERT_TRUE(page);
    page->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    clickKey(page, "h8");
    KeyContentView* content = nullptr;
    ASSERT_TRUE(waitFor([&] {
        content = contentOf(page);
        auto* paged = content ? dynamic_cast<PagedCollectionView*>(content->keyValueView()) : nullptr;
        return paged && !paged->model()->busy() && paged->model()->rows().size() == 1;
    }));
    expectBarOfServer(content, "h8");
    // What opening the key sent is recorded.
    ASSERT_TRUE(waitFor([&] { return sent(page).contains(QStringLiteral("HSCAN h8 0")); }));

    // The view shows what the server holds (a string's value, a
    // collection's number of rows), idle.
    const auto shows = [&](RedisKeyType type, const std::string& held) {
        content = contentOf(page);
        if (!content || content->context().name != "h8" || content->context().type != type)
            return false;
        if (type == RedisKeyType::string) {
            auto* string = qobject_cast<StringKeyView*>(content->valueView());
            return string && string->controller()->state() == StringValueController::State::loaded &&
                   string->controller()->value() == QByteArray::fromStdString(held);
        }
        auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
        return paged && !paged->model()->busy() && paged->model()->rows().size() == std::stoul(held);
    };
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        const qsizetype before = sent(page).size();
        for (const auto& command : r.change)
            other(command);
        const std::string held = line({r.now == RedisKeyType::string ? "GET"
                                       : r.now == RedisKeyType::list ? "LLEN"
                                                                     : "HLEN",
                                       "h8"});
        switch (r.asked) {
        case Asked::f5InTable: {
            auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
            ASSERT_TRUE(paged);
            QTableView* table = paged->tableView();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 1)).center());
            table->setFocus();
            QTest::keyClick(table, Qt::Key_F5);
            break;
        }
        case Asked::refreshButton:
            QTest::mouseClick(content->valueView()->findChild<QPushButton*>(QStringLiteral("refreshButton")),
                              Qt::LeftButton);
            break;
        case Asked::f5InKeyList: {
            KeyListOutlineView* outline = keyListOf(page)->outlineView();
            outline->setFocus();
            QTest::keyClick(outline, Qt::Key_F5);
            break;
        }
        case Asked::keyClickedAgain:
            clickKey(page, "s");
            ASSERT_TRUE(waitFor([&] { return contentOf(page) && contentOf(page)->context().name == "s"; }));
            clickKey(page, "h8");
            break;
        }
        ASSERT_TRUE(waitFor([&] { return shows(r.now, held); })) << sent(page).mid(before).join(", ").toStdString();
        // TYPE was read again, and the bar after it.
        const QStringList since = sent(page).mid(before);
        const qsizetype type = since.lastIndexOf(QStringLiteral("TYPE h8"));
        ASSERT_GE(type, 0) << since.join(", ").toStdString();
        EXPECT_TRUE(waitFor([&] { return sent(page).mid(before + type).contains(QStringLiteral("OBJECT ENCODING h8")); }));
        expectBarOfServer(content, "h8");
        // The key list's row says the new type.
        EXPECT_TRUE(waitFor([&] { return leafOf(page, "h8") && leafOf(page, "h8")->key.type == r.now; }));
        if (auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView()))
            EXPECT_NE(paged->findChild<QLabel*>(QStringLiteral("countLabel"))->text(), QStringLiteral("Loading..."));
    }
}

// A type read by the key list's refresh that differs from the open view's
// rebuilds the view, but typing the user has not saved is dropped only when
// they agree: Cancel keeps the view and the typing (the bar and the row show
// what the server holds); asked again by the key's Refresh (its Actions
// menu), Discard shows the new type. Nothing is written.
TEST_F(TypeChange, UnsavedTypingIsAskedAboutBeforeTheViewOfTheNewType)
{
    const QString question = QStringLiteral("The key's type changed on the server to String, but you have unsaved "
                                            "changes. Are you sure you want to discard them?");
    other({"HSET", "h8", "f", "one"});
    ManagerWindow* page = openWindow({"h8"});
    ASSERT_TRUE(page);
    page->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    clickKey(page, "h8");
    KeyContentView* content = nullptr;
    PagedCollectionView* paged = nullptr;
    ASSERT_TRUE(waitFor([&] {
        content = contentOf(page);
        paged = content ? dynamic_cast<PagedCollectionView*>(content->keyValueView()) : nullptr;
        return paged && paged->model()->rows().size() == 1;
    }));
    QTableView* table = paged->tableView();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 1)).center());
    auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
    ASSERT_TRUE(sidebar);
    QPointer<SidebarEditorViewController> editor;
    CotTextView* text = nullptr;
    ASSERT_TRUE(waitFor([&] {
        editor = sidebar->editor();
        text = editor && !editor->valueSelector()->isDecoding() ? editor->valueSelector()->findChild<CotTextView*>()
                                                                : nullptr;
        return text && text->isVisible() && !text->isLoading();
    }));
    text->setFocus();
    QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(text, QStringLiteral(" two"));
    ASSERT_TRUE(waitFor([&] { return editor->saveButton()->isEnabled(); }));

    other({"DEL", "h8"});
    other({"SET", "h8", "now a string"});
    auto* refresh = keyListOf(page)->findChild<QToolButton*>(QStringLiteral("refreshButton"));
    for (const bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "discarded" : "kept");
        if (discard) {
            QAction* again = nullptr;
            for (QAction* action : content->settingsButton()->menu()->actions())
                if (action->text() == QLatin1String("Refresh"))
                    again = action;
            ASSERT_TRUE(again);
            again->trigger();
        } else {
            ASSERT_TRUE(waitFor([&] { return refresh->isEnabled(); }));
            QTest::mouseClick(refresh, Qt::LeftButton);
        }
        QMessageBox* box = openBox(question);
        ASSERT_TRUE(box);
        // Asked before anything was rebuilt; the bar and the row already
        // say what the server holds.
        EXPECT_EQ(contentOf(page), content);
        EXPECT_EQ(content->keyValueView(), paged);
        EXPECT_EQ(sidebar->editor(), editor.data());
        expectBarOfServer(content, "h8");
        EXPECT_TRUE(waitFor([&] { return leafOf(page, "h8") && leafOf(page, "h8")->key.type == RedisKeyType::string; }));
        click(box, discard ? QStringLiteral("Discard") : QStringLiteral("Cancel"));
        if (!discard) {
            ASSERT_TRUE(editor);
            EXPECT_EQ(content->keyValueView(), paged);
            EXPECT_TRUE(editor->saveButton()->isEnabled());
        }
    }
    ASSERT_TRUE(waitFor([&] {
        auto* string = qobject_cast<StringKeyView*>(content->valueView());
        return string && string->controller()->state() == StringValueController::State::loaded &&
               string->controller()->value() == QByteArray("now a string");
    }));
    EXPECT_EQ(line({"GET", "h8"}), "now a string");
}

// A user whose rights leave out TYPE: the key list cannot name the keys'
// types, and an opened key says in words that TYPE was refused, with no
// offer to request support for a type the server never named.
TEST_F(TypeChange, AUserWhoMayNotRunTypeIsToldSo)
{
    other({"HSET", "h", "f", "v"});
    other({"SET", "s", "text"});
    server->cli({"ACL", "SETUSER", "default", "-type"});
    UnknownKeyView::featureRequestOpener() = [](QWidget*) {};
    ManagerWindow* page = openWindow({"h", "s"});
    ASSERT_TRUE(page);
    for (const QByteArray name : {"h", "s"}) {
        SCOPED_TRACE(name.toStdString());
        clickKey(page, name);
        UnknownKeyView* view = nullptr;
        ASSERT_TRUE(waitFor([&] {
            KeyContentView* content = contentOf(page);
            view = content && content->context().name == name ? qobject_cast<UnknownKeyView*>(content->valueView())
                                                               : nullptr;
            return view && view->detailLabel()->isVisible();
        }));
        EXPECT_EQ(view->titleLabel()->text(), "This user may not run TYPE, so the key's type cannot be read.");
        EXPECT_TRUE(view->detailLabel()->text().contains("rights")) << view->detailLabel()->text().toStdString();
        EXPECT_TRUE(view->detailLabel()->text().contains("NOPERM")) << view->detailLabel()->text().toStdString();
        EXPECT_FALSE(view->featureRequestButton()->isVisible());
        if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty() && name == "h") {
            EXPECT_TRUE(page->window()->grab().save(QDir(folder).filePath(QStringLiteral("type-refused.png"))));
        }
    }
    UnknownKeyView::featureRequestOpener() = nullptr;
}

} // namespace
} // namespace dravo
