#include "KeyWindowFixture.h"

#include "editor/CotTextView.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QDir>
#include <QTableView>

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

} // namespace
} // namespace dravo
