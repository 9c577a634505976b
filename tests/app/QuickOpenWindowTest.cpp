/*
 * Drives the quick-open filter window through its text field and checks which phrases it asks of
 * its data source, which row is selected and what it hands to its callback. Time is in the tests'
 * hands: the fixture passes in a timer that just stores its action in pending, and calling pending
 * stands for the end of the typing pause. Picked items arrive in picked through the callback. A
 * closed window is deleted later, through a posted event, so a check that it is gone has to flush
 * those events first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTableView>
#include <QTest>

#include "app/ArrowKeyableTextField.h"
#include "app/FilterWindowController.h"
#include "app/FloatingFilterModule.h"
#include "app/WindowHoldingService.h"
#include "support/Patience.h"

namespace dravo {
namespace {

using FloatingFilterModule::Item;

// The typing pause, fired by hand.
class ManualTimer : public FilterTimer {
public:
    explicit ManualTimer(std::function<void()>* pending, QList<int>* starts) : pending_(pending), starts_(starts) {}
    // A new start overwrites the waiting action, as a restarted pause does: two keystrokes leave
    // two entries in starts_ but one action in pending_.
    void start(int milliseconds, std::function<void()> action) override
    {
        *starts_ << milliseconds;
        *pending_ = std::move(action);
    }
    void cancel() override { *pending_ = nullptr; }

private:
    std::function<void()>* pending_;
    QList<int>* starts_;
};

class Phrases : public FloatingFilterContentDataSource {
public:
    QList<Item> itemsForPhrase(const QString& phrase) override
    {
        asked << phrase;
        QList<Item> items;
        // The phrase goes into the titles, so a title tells which query made the list: ab gives
        // ab0, ab1 and ab2. The identifiers are 0, 1, 2 for any phrase.
        for (int i = 0; i < count; ++i)
            items << Item{i, phrase + QString::number(i), QStringLiteral("terminal.fill"), {}, {}, {}};
        return items;
    }
    QStringList asked;
    int count = 3;
};

class QuickOpenWindow : public ::testing::Test {
protected:
    // The timer and the callback point into this fixture, so a window still open has to go before
    // the members do. The posted deletion is carried out here because no event loop runs between
    // tests to do it.
    ~QuickOpenWindow() override
    {
        WindowHoldingService::shared().hold(std::nullopt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    FilterWindowController* show()
    {
        window = FloatingFilterModule::show(
            source, QStringLiteral("Search for connections and keys..."), true, true,
            [this](const QList<Item>& items) {
                windowVisibleAtPick = window && window->isVisible();
                picked << items;
            },
            nullptr, std::make_unique<ManualTimer>(&pending, &timerStarts));
        return window;
    }

    ArrowKeyableTextField* field() { return window->filterViewController()->filterTextField(); }
    ItemsViewController* list() { return window->itemsViewController(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(field(), Qt::Key(key), modifiers); }

    // This is the owning reference: the window does not keep its source alive, which
    // AGoneDataSourceLeavesTheListAsItWas depends on.
    std::shared_ptr<Phrases> source = std::make_shared<Phrases>();
    QPointer<FilterWindowController> window;
    std::function<void()> pending;
    QList<int> timerStarts;
    QList<Item> picked;
    // Starts true, so a callback that did not run cannot pass for one that found the window
    // closed.
    bool windowVisibleAtPick = true;
};

TEST_F(QuickOpenWindow, FirstQueryAtOnceThenOnePerPauseInTyping)
{
    show();
    EXPECT_EQ(source->asked, QStringList{""}) << "the empty phrase is asked at once";
    EXPECT_EQ(list()->items().size(), 3);
    EXPECT_EQ(field()->placeholderText(), "Search for connections and keys...");
    EXPECT_TRUE(window->isVisible());

    QTest::keyClicks(field(), "ab");
    EXPECT_EQ(source->asked, QStringList{""}) << "nothing is asked while typing";
    EXPECT_EQ(timerStarts, (QList<int>{150, 150}));
    ASSERT_TRUE(pending);
    // Takes the action out before running it, so pending is empty afterwards, as after a pause
    // that has run out.
    std::exchange(pending, nullptr)();
    EXPECT_EQ(source->asked, (QStringList{"", "ab"})) << "two keystrokes, one query for both";
    EXPECT_EQ(list()->items().first().title, "ab0");
}

// Return and the arrows never act on the list of an earlier phrase: a
// phrase whose pause has not come yet is asked for first, once.
TEST_F(QuickOpenWindow, KeysBeforeThePauseActOnThePhraseAsTyped)
{
    show();
    QTest::keyClicks(field(), "ab");
    ASSERT_TRUE(pending);
    // No arrow was pressed, so the pick is the first row of the list for ab, which Return itself
    // had to ask for.
    press(Qt::Key_Return);
    EXPECT_EQ(source->asked, (QStringList{"", "ab"}));
    EXPECT_FALSE(pending) << "the pause still waits to ask again";
    ASSERT_EQ(picked.size(), 1) << "the Return was lost";
    EXPECT_EQ(picked[0].title, "ab0");

    show();
    QTest::keyClicks(field(), "cd");
    press(Qt::Key_Down);
    EXPECT_EQ(list()->items().first().title, "cd0");
    // Row 1, not 0: with a phrase typed, Down counts from the first row as if it were selected. In
    // the list for the empty phrase the first Down lands on row 0.
    EXPECT_EQ(list()->selectedRows(), QList<int>{1}) << "Down moved from the best match of the phrase";
    press(Qt::Key_Return);
    // The second empty phrase comes from the second window as it opened. Down then asked for cd,
    // and Return found that list current.
    EXPECT_EQ(source->asked, (QStringList{"", "ab", "", "cd"})) << "a list shown is not asked for again";
    ASSERT_EQ(picked.size(), 2);
    EXPECT_EQ(picked[1].title, "cd1");
}

TEST_F(QuickOpenWindow, ArrowKeysWrapAroundAndHintFollowsSelection)
{
    show();
    EXPECT_TRUE(list()->selectedRows().isEmpty());
    EXPECT_FALSE(list()->returnLabel()->isVisibleTo(window));
    press(Qt::Key_Up);
    EXPECT_EQ(list()->selectedRows(), QList<int>{2}) << "Up with nothing selected selects the last row";
    EXPECT_TRUE(list()->returnLabel()->isVisibleTo(window));
    press(Qt::Key_Up);
    EXPECT_EQ(list()->selectedRows(), QList<int>{1});
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    EXPECT_EQ(list()->selectedRows(), QList<int>{0}) << "Down on the last row wraps to the first";
    press(Qt::Key_Up);
    EXPECT_EQ(list()->selectedRows(), QList<int>{2}) << "Up on the first row wraps to the last";
    press(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(list()->selectedRows(), QList<int>{0});
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(list()->selectedRows(), QList<int>{2});
    EXPECT_EQ(field()->text(), "") << "the arrows never edit the phrase";

    // A fresh list without the selected item drops the selection and its hint.
    QTest::keyClicks(field(), "x");
    // Row 2 held the title 2; the new list is x0, x1, x2. The identifier 2 is there again, but
    // under another title it is not the same item.
    pending();
    EXPECT_TRUE(list()->selectedRows().isEmpty());
    EXPECT_FALSE(list()->returnLabel()->isVisibleTo(window));

    // Nothing to select in an empty list.
    source->count = 0;
    QTest::keyClicks(field(), "y");
    pending();
    EXPECT_TRUE(window->noResultsLabel()->isVisibleTo(window));
    press(Qt::Key_Down);
    press(Qt::Key_Up);
    EXPECT_TRUE(list()->selectedRows().isEmpty());
    source->count = 1;
    QTest::keyClicks(field(), "z");
    pending();
    EXPECT_FALSE(window->noResultsLabel()->isVisibleTo(window));
}

// Fixed titles, filtered by the phrase, as the key list offers them.
class Names : public FloatingFilterContentDataSource {
public:
    QList<Item> itemsForPhrase(const QString& phrase) override
    {
        QList<Item> items;
        for (const auto& [title, icon] : entries)
            if (title.contains(phrase))
                items << Item{title, title, icon, {}, {}, {}};
        return items;
    }
    QList<std::pair<QString, QString>> entries;
};

TEST_F(QuickOpenWindow, TheSelectedItemStaysSelectedWhileItIsListed)
{
    auto names = std::make_shared<Names>();
    names->entries = {{"Command Query", "terminal.fill"}, {"user:1", "STRING"}, {"user:2", "HASH"},
                      {"user:2", "server.rack"}, {"session", "STRING"}};
    source.reset();
    window = FloatingFilterModule::show(
        names, QString(), true, true, [this](const QList<Item>& items) { picked << items; }, nullptr,
        std::make_unique<ManualTimer>(&pending, &timerStarts));
    EXPECT_TRUE(list()->selectedRows().isEmpty()) << "the list opens with nothing selected";

    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    ASSERT_EQ(list()->selectedRows(), QList<int>{2});
    // The key "user:2" moves up a row; the connection of the same name is not it.
    QTest::keyClicks(field(), "user");
    // The list for user is user:1, user:2 as HASH, user:2 as server.rack: the two entries without
    // user in the title are gone, so row 2 becomes row 1.
    pending();
    EXPECT_EQ(list()->selectedRows(), QList<int>{1}) << "the selected key follows its new row";
    QTest::keyClicks(field(), ":2");
    pending();
    ASSERT_EQ(list()->items().size(), 2);
    EXPECT_EQ(list()->selectedRows(), QList<int>{0});
    EXPECT_TRUE(list()->returnLabel()->isVisibleTo(window));
    press(Qt::Key_Return);
    ASSERT_EQ(picked.size(), 1) << "Return picks what the arrows chose before the typing";
    // The icon tells the key from the connection; the title user:2 would fit both.
    EXPECT_EQ(picked[0].iconName, "HASH");
}

TEST_F(QuickOpenWindow, ReturnWithoutSelectionBeepsAndStaysOpen)
{
    show();
    int beeps = 0;
    QObject::connect(list(), &ItemsViewController::beeped, [&] { ++beeps; });
    press(Qt::Key_Return);
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(QuickOpenWindow, APickClosesTheWindowBeforeTheCallback)
{
    show();
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    ASSERT_EQ(picked.size(), 1);
    // The first Down selects row 0 and the second row 1, whose identifier is also 1.
    EXPECT_EQ(std::any_cast<int>(picked[0].identifier), 1);
    EXPECT_FALSE(windowVisibleAtPick);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "the window is released once closed";
}

TEST_F(QuickOpenWindow, EscapeClosesAndASecondWindowReplacesTheFirst)
{
    QPointer<FilterWindowController> first = show();
    QPointer<FilterWindowController> second = show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "showing the window again closes the first";
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    QTest::keyClick(second->filterViewController()->filterTextField(), Qt::Key_Escape);
    EXPECT_FALSE(second->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
    EXPECT_FALSE(WindowHoldingService::shared().isHolding());
}

TEST_F(QuickOpenWindow, LosingTheFocusClosesIt)
{
    QWidget other;
    other.show();
    show();
    QApplication::setActiveWindow(window);
    // The window has to become active first, or there would be no focus to lose.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActiveWindow(); }, vantor::test::patienceMs));
    QApplication::setActiveWindow(&other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, vantor::test::patienceMs));
}

TEST_F(QuickOpenWindow, AGoneDataSourceLeavesTheListAsItWas)
{
    show();
    source.reset();
    QTest::keyClicks(field(), "q");
    // The pause ends with the source gone: no new list comes, so the three rows of the empty
    // phrase stay.
    pending();
    EXPECT_EQ(list()->items().size(), 3);
    EXPECT_EQ(list()->items().first().title, "0");
}

TEST(QuickOpenPlacement, CentredThenMovedDown)
{
    // Centred across: (1000 - 500) / 2 = 250. Centred down: (800 - 330) / 2 = 235, then moved down
    // by 150 to 385. The window 30 high is centred at 20 + 385 = 405 and not moved further, so
    // both tops lie 385 below the top of their area.
    EXPECT_EQ(FloatingFilterModule::placement(QRect(0, 0, 1000, 800), QSize(500, 330)), QPoint(250, 235 + 150));
    EXPECT_EQ(FloatingFilterModule::placement(QRect(100, 20, 1000, 800), QSize(500, 30)), QPoint(350, 405));
}

} // namespace
} // namespace dravo
