#include "KeyWindowFixture.h"
#include "WindowParts.h"

#include "editor/CotTextView.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

using namespace std::string_literals;

namespace dravo {
namespace {

using test::manager::waitFor;

class RefreshFocus : public test::manager::KeyWindowFixture {
protected:
    // The view of `name` as `type`, loaded and idle.
    static bool shows(ManagerWindow* page, const QByteArray& name, RedisKeyType type)
    {
        KeyContentView* content = contentOf(page);
        if (!content || content->context().name != name || content->context().type != type)
            return false;
        if (type == RedisKeyType::string) {
            auto* string = qobject_cast<StringKeyView*>(content->valueView());
            return string && string->controller()->state() == StringValueController::State::loaded &&
                   string->findChild<CotTextView*>();
        }
        auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
        return paged && !paged->model()->busy() && !paged->model()->rows().empty();
    }
    // A key pressed as the user presses it: it goes to the widget that
    // holds the focus, or to the window when none does (and reaches no view).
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
    // Whether the widget that holds the focus is `widget` or inside it.
    static bool focusIn(const QWidget* widget)
    {
        const QWidget* focused = QApplication::focusWidget();
        return widget && focused && (focused == widget || widget->isAncestorOf(focused));
    }
    static QString focusName()
    {
        const QWidget* focused = QApplication::focusWidget();
        if (!focused)
            return QStringLiteral("no widget");
        QString name = QString::fromLatin1(focused->metaObject()->className());
        for (const QWidget* w = focused->parentWidget(); w; w = w->parentWidget())
            if (!w->objectName().isEmpty())
                return name + QStringLiteral(" in ") + w->objectName();
        return name;
    }
    // The other client's one step that takes `gone` out of `key` and adds
    // what `add` adds with `arguments`.
    static std::vector<std::string> replaced(const char* key, const char* remove, const char* gone, const char* add,
                                             const char* arguments)
    {
        return {"EVAL",
                "redis.call('" + std::string(remove) + "', KEYS[1], '" + gone + "') return redis.call('" + add +
                    "', KEYS[1], " + arguments + ")",
                "1", key};
    }
    void activate(ManagerWindow* page)
    {
        page->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    }
};

// F5 goes to the view that holds the focus, whichever value view is shown:
// in the value view it reads that view's value again (and nothing of the
// key list's); in the key list it refreshes the key shown, whose type is
// read again when the view meets another type.
TEST_F(RefreshFocus, F5RefreshesTheViewThatHoldsTheFocus)
{
    const struct Kind {
        const char* key;
        RedisKeyType type;
        std::vector<std::string> seed;
        // What a refresh of the view's own rows sends; for a string, the
        // view is built again and reads it.
        const char* reread;
        // The other client's value of another type, and what it is.
        std::vector<std::string> replacement;
        RedisKeyType now;
    } kinds[] = {
        {"s", RedisKeyType::string, {"SET", "s", "text"}, "STRLEN s", {"HSET", "s", "f", "v"}, RedisKeyType::hash},
        {"h", RedisKeyType::hash, {"HSET", "h", "f", "v"}, "HLEN h", {"SET", "h", "text"}, RedisKeyType::string},
        {"l", RedisKeyType::list, {"RPUSH", "l", "a"}, "LLEN l", {"SET", "l", "text"}, RedisKeyType::string},
        {"t", RedisKeyType::set, {"SADD", "t", "m"}, "SCARD t", {"SET", "t", "text"}, RedisKeyType::string},
        {"z", RedisKeyType::zset, {"ZADD", "z", "1", "m"}, "ZCARD z", {"SET", "z", "text"}, RedisKeyType::string},
        {"x", RedisKeyType::stream, {"XADD", "x", "1-1", "f", "v"}, "XLEN x", {"SET", "x", "text"},
         RedisKeyType::string},
    };
    for (const Kind& k : kinds)
        other(k.seed);
    ManagerWindow* page = openWindow({"s", "h", "l", "t", "z", "x"});
    ASSERT_TRUE(page);
    page->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));

    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.key);
        clickKey(page, k.key);
        ASSERT_TRUE(waitFor([&] { return shows(page, k.key, k.type); }));
        KeyContentView* content = contentOf(page);

        // In the value view: its own refresh.
        qsizetype before = sent(page).size();
        QPointer<QWidget> view = content->valueView();
        if (k.type == RedisKeyType::string) {
            auto* text = view->findChild<CotTextView*>();
            text->setFocus();
            QTest::keyClick(text, Qt::Key_F5);
            ASSERT_TRUE(waitFor([&] { return content->valueView() != view && shows(page, k.key, k.type); }))
                << "F5 in the editor: " << sent(page).mid(before).join(", ").toStdString();
        } else {
            auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
            QTableView* table = paged->tableView();
            table->setFocus();
            QTest::keyClick(table, Qt::Key_F5);
            ASSERT_TRUE(waitFor([&] { return sent(page).mid(before).contains(QString::fromLatin1(k.reread)); }))
                << "F5 in the table: " << sent(page).mid(before).join(", ").toStdString();
            ASSERT_TRUE(waitFor([&] { return shows(page, k.key, k.type); }));
            EXPECT_EQ(content->valueView(), view) << "the key list's refresh built the view again";
        }
        EXPECT_TRUE(sent(page).mid(before).contains(QString::fromLatin1(k.reread)))
            << sent(page).mid(before).join(", ").toStdString();

        // In the key list: the key shown, which another client has replaced
        // by a value of another type meanwhile.
        before = sent(page).size();
        other({"DEL", k.key});
        other(k.replacement);
        KeyListOutlineView* outline = keyListOf(page)->outlineView();
        outline->setFocus();
        QTest::keyClick(outline, Qt::Key_F5);
        ASSERT_TRUE(waitFor([&] { return shows(page, k.key, k.now); }))
            << "F5 in the key list: " << sent(page).mid(before).join(", ").toStdString();
        EXPECT_TRUE(sent(page).mid(before).contains(QStringLiteral("TYPE ") + QString::fromLatin1(k.key)));
        EXPECT_TRUE(waitFor([&] { return leafOf(page, k.key) && leafOf(page, k.key)->key.type == k.now; }));
        EXPECT_TRUE(outline->hasFocus()) << "the refresh moved the focus";
        if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty() && k.key == "h"s) {
            EXPECT_TRUE(page->window()->grab().save(QDir(folder).filePath(QStringLiteral("f5-in-key-list.png"))));
        }
    }
}

// F5 and Control-R in a collection's row sidebar refresh the collection,
// and the focus stays in the sidebar: in the next row editor's part (name
// or content) that held it, so the next key goes there too.
TEST_F(RefreshFocus, F5InTheRowSidebarRefreshesTheCollectionAndTheFocusStaysThere)
{
    const struct Kind {
        const char* key;
        RedisKeyType type;
        std::vector<std::string> seed;
        // The other client's two changes of the row, and what the row's
        // editor (the part that holds the focus) shows after each.
        std::vector<std::string> change[2];
        const char* shown[2];
        bool name;
    } kinds[] = {
        {"h", RedisKeyType::hash, {"HSET", "h", "f", "v"}, {{"HSET", "h", "f", "v2"}, {"HSET", "h", "f", "v3"}},
         {"v2", "v3"}, false},
        // The field renamed, with the focus in the name's editor.
        {"n",
         RedisKeyType::hash,
         {"HSET", "n", "f", "v"},
         {replaced("n", "HDEL", "f", "HSET", "'g', 'v'"), replaced("n", "HDEL", "g", "HSET", "'e', 'v'")},
         {"g", "e"},
         true},
        {"l", RedisKeyType::list, {"RPUSH", "l", "a"}, {{"LSET", "l", "0", "a2"}, {"LSET", "l", "0", "a3"}},
         {"a2", "a3"}, false},
        {"t",
         RedisKeyType::set,
         {"SADD", "t", "m"},
         {replaced("t", "SREM", "m", "SADD", "'m2'"), replaced("t", "SREM", "m2", "SADD", "'m3'")},
         {"m2", "m3"},
         false},
        {"z",
         RedisKeyType::zset,
         {"ZADD", "z", "1", "m"},
         {replaced("z", "ZREM", "m", "ZADD", "1, 'm2'"), replaced("z", "ZREM", "m2", "ZADD", "1, 'm3'")},
         {"m2", "m3"},
         false},
    };
    for (const Kind& k : kinds)
        other(k.seed);
    ManagerWindow* page = openWindow({"h", "n", "l", "t", "z"});
    ASSERT_TRUE(page);
    activate(page);
    ASSERT_FALSE(HasFatalFailure());

    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.key);
        clickKey(page, k.key);
        ASSERT_TRUE(waitFor([&] { return shows(page, k.key, k.type); }));
        KeyContentView* content = contentOf(page);
        auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
        auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
        ASSERT_TRUE(paged && sidebar);
        QTableView* table = paged->tableView();
        const QModelIndex cell = table->model()->index(0, table->model()->columnCount() - 1);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
        // The part of the row's editor that shows `text`, the user's click
        // put the focus in it.
        const auto part = [&]() -> FormatterSelector* {
            SidebarEditorViewController* editor = sidebar->editor();
            return !editor ? nullptr : k.name ? editor->nameSelector() : editor->valueSelector();
        };
        ASSERT_TRUE(waitFor([&] { return part() != nullptr; }));
        CotTextView* text = test::manager::readyText(part());
        ASSERT_TRUE(text);
        QTest::mouseClick(text->viewport(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return text->hasFocus(); }));

        const struct Press {
            const char* name;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } presses[] = {{"F5", Qt::Key_F5, {}}, {"Control-R", Qt::Key_R, Qt::ControlModifier}};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(presses[i].name);
            other(k.change[i]);
            const QPointer<SidebarEditorViewController> before = sidebar->editor();
            press(page, presses[i].key, presses[i].modifiers);
            // The collection is read again, and the row's editor shows the
            // row as it is now, with the focus where it was.
            ASSERT_TRUE(waitFor([&] {
                CotTextView* now = part() ? part()->findChild<CotTextView*>() : nullptr;
                return sidebar->editor() != before.data() && now && now->isVisible() && !now->isLoading() &&
                       now->toPlainText() == QLatin1String(k.shown[i]);
            })) << "the sidebar shows " << (part() && part()->findChild<CotTextView*>()
                                                ? part()->findChild<CotTextView*>()->toPlainText().toStdString()
                                                : std::string("no editor"));
            EXPECT_TRUE(waitFor([&] {
                return focusIn(part()) && qobject_cast<CotTextView*>(QApplication::focusWidget());
            }))
                << "the focus is on " << focusName().toStdString();
        }
        // Typing goes on in that editor.
        type(page, QStringLiteral("-typed"));
        CotTextView* now = part()->findChild<CotTextView*>();
        EXPECT_TRUE(now->toPlainText().contains(QStringLiteral("-typed"))) << now->toPlainText().toStdString();
        EXPECT_TRUE(waitFor([&] { return sidebar->editor()->saveButton()->isEnabled(); }));
        // Left without a question for the next key: the typing goes.
        now->selectAll();
        type(page, QString::fromLatin1(k.shown[1]));
        ASSERT_TRUE(waitFor([&] { return !sidebar->editor()->hasUnsavedChanges(); }));
    }
}

// In the string view F5 reads the value again in a view built anew, which
// takes the focus: a second F5 (also pressed before the value is shown),
// Control-R and typing reach it.
TEST_F(RefreshFocus, F5InTheStringViewKeepsTheFocusThere)
{
    other({"SET", "s", "one"});
    ManagerWindow* page = openWindow({"s"});
    ASSERT_TRUE(page);
    activate(page);
    ASSERT_FALSE(HasFatalFailure());
    clickKey(page, "s");
    ASSERT_TRUE(waitFor([&] { return shows(page, "s", RedisKeyType::string); }));
    KeyContentView* content = contentOf(page);
    CotTextView* text = test::manager::readyText(content->valueView());
    ASSERT_TRUE(text);
    QTest::mouseClick(text->viewport(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return text->hasFocus(); }));
    // The caret after "one": each value read again keeps it at that column.
    QTest::keyClick(text, Qt::Key_End);

    const auto shown = [&]() -> QString {
        auto* view = qobject_cast<StringKeyView*>(content->valueView());
        auto* now = view && view->controller()->state() == StringValueController::State::loaded
                        ? view->findChild<CotTextView*>()
                        : nullptr;
        return now && now->isVisible() && !now->isLoading() ? now->toPlainText() : QString();
    };
    const auto reads = [&] {
        return sent(page).count(QStringLiteral("STRLEN s")) + sent(page).count(QStringLiteral("GET s"));
    };
    const struct Step {
        const char* name;
        // The keys pressed one after the other, without waiting.
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        const char* value;
    } steps[] = {
        {"F5", {{Qt::Key_F5, {}}}, "two"},
        {"F5 again", {{Qt::Key_F5, {}}}, "three"},
        {"Control-R", {{Qt::Key_R, Qt::ControlModifier}}, "four"},
        {"F5 twice in a row", {{Qt::Key_F5, {}}, {Qt::Key_F5, {}}}, "five"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        other({"SET", "s", step.value});
        const qsizetype before = reads();
        for (const auto& [key, modifiers] : step.keys) {
            const QPointer<QWidget> view = content->valueView();
            press(page, key, modifiers);
            EXPECT_NE(content->valueView(), view.data()) << "the key reached no view: the focus is on "
                                                         << focusName().toStdString();
        }
        ASSERT_TRUE(waitFor([&] { return shown() == QLatin1String(step.value); }))
            << "shows " << shown().toStdString();
        EXPECT_EQ(reads() - before, qsizetype(step.keys.size())) << sent(page).join(", ").toStdString();
        EXPECT_TRUE(waitFor([&] {
            return qobject_cast<CotTextView*>(QApplication::focusWidget()) && focusIn(content->valueView());
        })) << "the focus is on " << focusName().toStdString();
    }
    // Typing goes into the editor, at the caret the user left.
    type(page, QStringLiteral("-typed"));
    auto* view = qobject_cast<StringKeyView*>(content->valueView());
    const QString typed = view->findChild<CotTextView*>()->toPlainText();
    EXPECT_EQ(typed, QStringLiteral("fiv-typede"));
    QPushButton* save = view->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    EXPECT_TRUE(waitFor([&] { return save->isEnabled(); }));
    EXPECT_TRUE(view->hasUnsavedChanges());
}

// F5 in the table of a key that another client deleted shows no rows and
// reads the metadata bar again: "Not Exist", as the string view's F5 says;
// the focus stays in the table.
TEST_F(RefreshFocus, F5InTheTableOfADeletedKeyReadsTheBarAgain)
{
    const struct Kind {
        const char* key;
        RedisKeyType type;
        std::vector<std::string> seed;
    } kinds[] = {
        {"s", RedisKeyType::string, {"SET", "s", "text"}},
        {"h", RedisKeyType::hash, {"HSET", "h", "f", "v"}},
        {"l", RedisKeyType::list, {"RPUSH", "l", "a"}},
        {"t", RedisKeyType::set, {"SADD", "t", "m"}},
        {"z", RedisKeyType::zset, {"ZADD", "z", "1", "m"}},
        {"x", RedisKeyType::stream, {"XADD", "x", "1-1", "f", "v"}},
    };
    for (const Kind& k : kinds) {
        other(k.seed);
        other({"EXPIRE", k.key, "100000"});
    }
    ManagerWindow* page = openWindow({"s", "h", "l", "t", "z", "x"});
    ASSERT_TRUE(page);
    activate(page);
    ASSERT_FALSE(HasFatalFailure());

    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.key);
        clickKey(page, k.key);
        ASSERT_TRUE(waitFor([&] { return shows(page, k.key, k.type); }));
        KeyContentView* content = contentOf(page);
        // The bar shows the key's figures.
        ASSERT_TRUE(waitFor([&] {
            const MetadataValue& bar = content->metadata()->value();
            return bar.ttl && !bar.ttl->isEmpty() && bar.ttl != QStringLiteral("Forever") &&
                   bar.ttl != QStringLiteral("Not Exist") && bar.ttl != QStringLiteral("Unknown") && bar.encoding &&
                   bar.encoding != QStringLiteral("Unknown") && bar.memory && bar.memory != QStringLiteral("Unknown");
        })) << content->metadata()->value().ttl.value_or("nothing").toStdString();
        // The user's click puts the focus in the table (the editor).
        QWidget* focusPart = nullptr;
        if (k.type == RedisKeyType::string) {
            CotTextView* text = test::manager::readyText(content->valueView());
            ASSERT_TRUE(text);
            QTest::mouseClick(text->viewport(), Qt::LeftButton);
            focusPart = content->valueView();
        } else {
            QTableView* table = dynamic_cast<PagedCollectionView*>(content->keyValueView())->tableView();
            const QModelIndex cell = table->model()->index(0, table->model()->columnCount() - 1);
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(cell).center());
            focusPart = table;
        }
        ASSERT_TRUE(waitFor([&] { return focusIn(focusPart); })) << focusName().toStdString();

        other({"DEL", k.key});
        const qsizetype before = sent(page).size();
        press(page, Qt::Key_F5);
        EXPECT_TRUE(waitFor([&] {
            const MetadataValue& bar = content->metadata()->value();
            return bar.ttl == QStringLiteral("Not Exist") && bar.memory == QStringLiteral("Unknown") &&
                   bar.encoding == QStringLiteral("Unknown");
        })) << "the bar shows " << content->metadata()->value().ttl.value_or("nothing").toStdString() << ", "
            << content->metadata()->value().memory.value_or("nothing").toStdString() << ", "
            << content->metadata()->value().encoding.value_or("nothing").toStdString()
            << "; sent: " << sent(page).mid(before).join(", ").toStdString();
        EXPECT_EQ(content->ttlButton()->text(), QStringLiteral("Not Exist"));
        EXPECT_TRUE(sent(page).mid(before).contains(QStringLiteral("TTL ") + QString::fromLatin1(k.key)));
        if (k.type != RedisKeyType::string) {
            auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
            EXPECT_TRUE(waitFor([&] { return !paged->model()->busy() && paged->model()->rows().empty(); }));
            EXPECT_EQ(paged->tableView()->model()->rowCount(), 0);
            focusPart = paged->tableView();
        } else {
            focusPart = content->valueView();
        }
        EXPECT_TRUE(waitFor([&] { return focusIn(focusPart); })) << "the focus is on " << focusName().toStdString();
    }
}

} // namespace
} // namespace dravo
