/*
 * Drives the application theme and four shared widgets, then reads back their public state. Tests
 * that depend on focus, hover or scroll geometry first show the widget and wait until it is
 * exposed. The theme test changes the style and palette of the whole application, so it ends by
 * returning to the platform's own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/Theme.h"
#include "app/widgets/AutoGrowingTextField.h"
#include "app/widgets/MailLikeButton.h"
#include "app/widgets/SegmentedControlWithMenu.h"
#include "app/widgets/StableScrollView.h"
#include "support/Patience.h"

namespace dravo {
namespace {

TEST(Theme, ZeroFollowsThePlatformOneIsLightOthersDark) {
    // Taken before the loop replaces the application's style, to compare with once theme 0 is
    // applied.
    const QString platform = QApplication::style()->name();
    struct Case {
        int theme;
        bool dark;
    } cases[] = {{1, false}, {2, true}, {-1, true}, {99, true}};
    for (const auto& c : cases) {
        applyTheme(c.theme);
        EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion")) << c.theme;
        // Lightness runs from 0 to 255, so 128 splits dark windows from light ones; -1 and 99 must
        // land on the dark side just as 2 does.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 128, c.dark) << c.theme;
    }
    applyTheme(0);
    EXPECT_EQ(QApplication::style()->name(), platform);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              QApplication::style()->standardPalette().color(QPalette::Window));
}

TEST(SharedWidgets, SegmentWithAMenuOnlyShowsTheMenu) {
    SegmentedControlWithMenu control;
    const int add = control.addSegment(QStringLiteral("+"));
    const int remove = control.addSegment(QStringLiteral("-"));
    QMenu menu;
    menu.addAction(QStringLiteral("Script..."));
    control.setMenu(add, &menu);
    QSignalSpy triggered(&control, &SegmentedControlWithMenu::segmentTriggered);

    control.segmentButton(remove)->click();
    ASSERT_EQ(triggered.size(), 1);
    EXPECT_EQ(triggered[0][0].toInt(), remove);
    EXPECT_EQ(control.menu(add), &menu);
    // A click on the menu segment opens its menu instead; nothing is triggered.
    QTimer::singleShot(50, &menu, &QMenu::close);
    // The close is queued before this click, since a menu that runs its own event loop would hold
    // click() until it closes.
    control.segmentButton(add)->click();
    EXPECT_EQ(triggered.size(), 1);
}

TEST(SharedWidgets, StableScrollViewIgnoresScrollingUntilAllowed) {
    StableScrollView view;
    auto* content = new QLabel(QStringLiteral("x"));
    // Far taller than the 200-pixel view, so a scroll to 300 lies within the bar's range and is
    // not clamped once scrolling is allowed.
    content->setFixedSize(400, 2000);
    view.setWidget(content);
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Scrolling is tried through the bar and through ensureVisible(); the content staying at (0,
    // 0) shows that neither got through.
    view.verticalScrollBar()->setValue(300);
    view.ensureVisible(0, 1500);
    EXPECT_EQ(content->pos(), QPoint(0, 0));

    view.setScrollingAllowed(true);
    view.verticalScrollBar()->setValue(300);
    EXPECT_EQ(content->pos().y(), -300);
}

TEST(SharedWidgets, AutoGrowingFieldFollowsItsText) {
    AutoGrowingTextField field;
    EXPECT_EQ(field.sizeHint().width(), 0);
    field.setStringValue(QStringLiteral("a longer text"));
    EXPECT_EQ(field.sizeHint().width(),
              field.fontMetrics().horizontalAdvance(QStringLiteral("a longer text")));

    field.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
    field.activateWindow();
    field.setFocus();
    // Focus can arrive late from the window system, and keys typed before editing starts would not
    // test the editing width.
    QTRY_VERIFY_WITH_TIMEOUT(field.isEditing(), vantor::test::patienceMs);
    QTest::keyClicks(&field, QStringLiteral("!!"));
    // While editing, the hint is the text width plus rightMargin. Measuring field.text() keeps the
    // check valid wherever the typed keys landed.
    EXPECT_EQ(field.sizeHint().width(),
              field.fontMetrics().horizontalAdvance(field.text()) + AutoGrowingTextField::rightMargin);
}

TEST(SharedWidgets, MailLikeButtonTracksHoverAndClicksOnRelease) {
    MailLikeButton button;
    button.setText(QStringLiteral("TTL: 5m 3s"));
    button.resize(button.sizeHint());
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QSignalSpy clicked(&button, &QAbstractButton::clicked);

    // The event is built by hand so that hovering does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), button.mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovered());
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isClicked());
    EXPECT_EQ(clicked.size(), 0);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicked.size(), 1);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHovered());
}

}  // namespace
}  // namespace dravo
