// The completing text view with the console pane as its data source: the
// pop-up's keys, accepting candidates, caret moves and the row badges.

#include "QueryTestSupport.h"

#include "platform/SettingsStore.h"
#include "query/CompletionBadge.h"
#include "query/QueryInputViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

using namespace dravo;

namespace {

// Drives the console's input pane through real key events and reads back what the pop-up shows.
// Each typed character goes to the text view, which gets its candidates through the pane; key
// names come from a stub that records the typed word and returns a fixed list. Accepting a row
// changes the text and may open the pop-up again for the next word, so the tests check text,
// visibility and rows after each step. A last test covers the badge that a candidate's group gets,
// without the pane.
class CompletionView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The temporary settings file becomes the standard store before the pane is built, so the
        // pane starts with it in place and not with the user's settings.
        SettingsStore::setStandard(std::make_shared<SettingsStore>(dir.filePath("settings.ini")));
        pane = std::make_unique<QueryInputViewController>();
        // The callback captures the fixture and returns the same keys whatever was typed, so an
        // empty pop-up at a key position cannot come from the stub.
        pane->setSearchKey([this](const QString& typed) {
            searched.append(typed);
            return keys;
        });
        pane->resize(500, 300);
        pane->show();
        view()->setFocus();
    }
    void TearDown() override
    {
        // Reverse of the set-up: the pane goes first, while the settings store and the members its
        // callback uses still exist.
        pane.reset();
        SettingsStore::setStandard(nullptr);
    }

    RedisAutoCompleteTextView* view() { return pane->textView(); }
    bool popupShown() { return view()->isPopoverVisible(); }
    // Qt gives -1 here when no row is current.
    int currentRow() { return view()->autocompleteTableView()->currentIndex().row(); }
    QStringList rows()
    {
        QStringList list;
        for (const Candidate& c : view()->candidates())
            list.append(c.value);
        return list;
    }
    void type(const char* text) { QTest::keyClicks(view(), QString::fromUtf8(text)); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(view(), k, modifiers); }

    QTemporaryDir dir;
    std::unique_ptr<QueryInputViewController> pane;
    QStringList keys = {"user:1", "user:2"};
    QStringList searched;
};

} // namespace

TEST_F(CompletionView, TypingShowsCommandCandidatesWithDescription)
{
    type("ge");
    ASSERT_TRUE(popupShown());
    EXPECT_EQ(rows(), (QStringList{"get", "getex", "geoadd", "geopos", "getbit", "getdel"}));
    EXPECT_EQ(view()->substring(), "ge");
    // The first row is selected without any arrow key, so the description below is that of "get".
    EXPECT_EQ(currentRow(), 0);
    EXPECT_EQ(view()->autocompleteTableView()->model()->rowCount(), 6);
    EXPECT_TRUE(view()->autocompleteDescriptionBox()->isVisible());
    EXPECT_TRUE(view()->autocompleteDescriptionLabel()->text().contains("Since"));
    EXPECT_TRUE(view()->autocompleteDescriptionLabel()->text().contains("Get the value of a key."));
}

TEST_F(CompletionView, UpAndDownWrap)
{
    type("ge");
    ASSERT_TRUE(popupShown());
    // Six rows, numbered 0 to 5: Up from the first lands on 5, and Down from there returns to 0.
    key(Qt::Key_Up);
    EXPECT_EQ(currentRow(), 5);
    key(Qt::Key_Down);
    EXPECT_EQ(currentRow(), 0);
    key(Qt::Key_Down);
    EXPECT_EQ(currentRow(), 1);
    EXPECT_EQ(view()->toPlainText(), "ge"); // the caret did not move the text
    EXPECT_EQ(view()->textCursor().position(), 2);
}

TEST_F(CompletionView, ReturnAndTabAccept)
{
    for (Qt::Key accept : {Qt::Key_Return, Qt::Key_Tab}) {
        SCOPED_TRACE(int(accept));
        view()->clear();
        // Emptied for each round so that the check below can demand exactly one search, the one
        // made after the blank with an empty word. Typing "ge" makes none.
        searched.clear();
        type("ge");
        ASSERT_TRUE(popupShown());
        key(accept);
        // get takes arguments: a blank follows and key names are offered next.
        EXPECT_EQ(view()->toPlainText(), "get ");
        EXPECT_EQ(searched, QStringList{""});
        ASSERT_TRUE(popupShown());
        EXPECT_EQ(rows(), keys);
        // Key names have no description, so the box that "get" had filled must go away.
        EXPECT_FALSE(view()->autocompleteDescriptionBox()->isVisible());
        // Moves from "user:1" to "user:2", which proves that the current row is accepted and not
        // simply the first.
        key(Qt::Key_Down);
        key(accept);
        EXPECT_EQ(view()->toPlainText(), "get user:2");
        EXPECT_FALSE(popupShown());
    }
}

// Subcommands leave the blank flag unset and ping sets it to false; both end the completion
// instead of asking for the next word.
TEST_F(CompletionView, AcceptingWithoutABlankCloses)
{
    type("client li");
    ASSERT_TRUE(popupShown());
    EXPECT_EQ(rows(), QStringList{"list"});
    key(Qt::Key_Return);
    EXPECT_EQ(view()->toPlainText(), "client list");
    EXPECT_FALSE(popupShown());

    view()->clear();
    type("pin");
    ASSERT_TRUE(popupShown());
    key(Qt::Key_Tab);
    EXPECT_EQ(view()->toPlainText(), "ping"); // ping takes no arguments
    EXPECT_FALSE(popupShown());
}

TEST_F(CompletionView, QuickReturnAfterAWordTypedInFullEndsTheLine)
{
    // The pop-up offers just what was typed: Return ends the line, and the
    // next command goes on a line of its own.
    type("get user:1");
    ASSERT_TRUE(popupShown());
    key(Qt::Key_Return);
    type("SET a b");
    EXPECT_EQ(view()->toPlainText(), "get user:1\nSET a b");

    view()->clear();
    // The comparison ignores case: "GET" equals the first row "get", so Return keeps the capitals
    // and breaks the line, where for "ge" it would insert "get ".
    type("GET");
    ASSERT_TRUE(popupShown());
    key(Qt::Key_Return);
    EXPECT_EQ(view()->toPlainText(), "GET\n");

    // Tab still takes the row.
    view()->clear();
    type("get user:1");
    ASSERT_TRUE(popupShown());
    key(Qt::Key_Tab);
    // The row's text equals the word, so replacing it changes nothing and no line break is added.
    EXPECT_EQ(view()->toPlainText(), "get user:1");
    EXPECT_FALSE(popupShown());
}

TEST_F(CompletionView, EscapeReturnSpaceAndControl)
{
    type("ge");
    ASSERT_TRUE(popupShown());
    key(Qt::Key_Escape);
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(view()->toPlainText(), "ge");
    key(Qt::Key_Escape); // hidden: asks again
    EXPECT_TRUE(popupShown());
    // Closes it again, so that the Return below meets a hidden pop-up.
    key(Qt::Key_Escape);

    // Hidden: Return types a line break, then asks (nothing on an empty line).
    key(Qt::Key_Return);
    EXPECT_EQ(view()->toPlainText(), "ge\n");
    EXPECT_FALSE(popupShown());

    // Control shortcuts never open the pop-up.
    type("ge");
    key(Qt::Key_Escape);
    ASSERT_FALSE(popupShown());
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(popupShown());

    // Space closes, is typed, then asks again: the key names of get.
    view()->clear();
    type("get");
    ASSERT_TRUE(popupShown());
    key(Qt::Key_Space);
    EXPECT_EQ(view()->toPlainText(), "get ");
    EXPECT_TRUE(popupShown());
    EXPECT_EQ(rows(), keys);

    // An empty answer closes the pop-up.
    type("x y");
    // The text is now "get x y". The stub would still return two keys, so the empty answer comes
    // from the engine, which offers no keys for a second argument of get.
    EXPECT_FALSE(popupShown());
}

// The pop-up opens with the caret at 7. Going to 6 keeps it and going on to 5 closes it, though
// each move is a single step: what counts is the distance from 7, not the size of the latest move.
TEST_F(CompletionView, CaretMovesOfTwoCharactersClose)
{
    type("client ");
    ASSERT_TRUE(popupShown());
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(6);
    view()->setTextCursor(cursor);
    EXPECT_TRUE(popupShown());
    cursor.setPosition(5);
    view()->setTextCursor(cursor);
    EXPECT_FALSE(popupShown());

}

TEST_F(CompletionView, LeavingThePaneClosesThePopUp)
{
    type("ge");
    ASSERT_TRUE(popupShown());
    // No key or caret move is involved; hiding the pane alone has to take the pop-up along.
    pane->hide();
    EXPECT_FALSE(popupShown());
}

TEST(CompletionBadge, Labels)
{
    struct Case {
        std::optional<QString> group;
        QString label;
        QString color;
    };
    // Label and colour are chosen separately: hyperloglog has the general label "OTHER" but a
    // colour name of its own, and connection is shortened in the label only. Without a group both
    // are empty.
    const std::vector<Case> cases = {
        {QString("sorted-set"), "ZSET", "ZSET"},   {QString("connection"), "CONN", "CONNECTION"},
        {QString("scripting"), "LUA", "SCRIPTING"}, {QString("hyperloglog"), "OTHER", "HYPERLOGLOG"},
        {QString("string"), "STRING", "STRING"},   {QString("Key"), "KEY", "KEY"},
        {QString("generic"), "GENERIC", "GENERIC"}, {std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        const CompletionBadge badge = CompletionBadge::forGroup(c.group);
        EXPECT_EQ(badge.label, c.label);
        // value(0) yields an empty string for an empty list, which the case without a group relies
        // on; at(0) would assert.
        EXPECT_EQ(badge.colorNames.value(0), c.color);
    }
}
