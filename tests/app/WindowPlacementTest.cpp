#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>

#include "app/WindowPlacement.h"

namespace dravo {
namespace {

// A 1280×1000 screen, frames with a 32-pixel title bar and 4-pixel borders:
// the inner rectangles may reach from (4, 32) to (1275, 995).
TEST(WindowPlacement, InsideTheAvailableAreaFrameAndAll)
{
    const QRect screen(0, 0, 1280, 1000);
    const QMargins frame(4, 32, 4, 4);
    const struct {
        const char* name;
        QRect available;
        QSize size;
        std::optional<QPoint> topLeft;
        QRect placed;
    } cases[] = {
        {"centred", screen, {860, 560}, std::nullopt, {209, 233, 860, 560}},
        {"taller than the screen", screen, {1100, 1200}, std::nullopt, {89, 32, 1100, 964}},
        {"wider and taller", screen, {2000, 1200}, std::nullopt, {4, 32, 1272, 964}},
        {"saved below the bottom edge", screen, {860, 560}, QPoint(100, 700), {100, 436, 860, 560}},
        {"saved past the right edge", screen, {480, 360}, QPoint(1200, 40), {796, 40, 480, 360}},
        {"saved above the top", screen, {480, 360}, QPoint(-50, 0), {4, 32, 480, 360}},
        {"below a top panel", QRect(0, 28, 1280, 972), {860, 980}, std::nullopt, {209, 60, 860, 936}},
        {"on a second screen", QRect(1280, 0, 1920, 1080), {860, 560}, QPoint(100, 100), {1284, 100, 860, 560}},
        {"fits as asked", screen, {480, 360}, QPoint(300, 200), {300, 200, 480, 360}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = placeWindow(c.available, c.size, c.topLeft, frame);
        EXPECT_EQ(placed, c.placed);
        EXPECT_TRUE(c.available.contains(placed.marginsAdded(frame)));
    }
}

TEST(WindowPlacement, ASecondWindowStepsAsideFromTheFirst)
{
    const QRect screen(0, 0, 1280, 1000);
    const QMargins frame(4, 32, 4, 4);
    const QRect first = placeWindow(screen, {860, 560}, std::nullopt, frame);
    // Another window asking for the same place steps past it, and past the one after.
    const QRect second = placeWindow(screen, {860, 560}, std::nullopt, frame, {first.topLeft()}, 24);
    EXPECT_EQ(second.topLeft(), first.topLeft() + QPoint(24, 24));
    const QRect third =
        placeWindow(screen, {860, 560}, std::nullopt, frame, {first.topLeft(), second.topLeft()}, 24);
    EXPECT_EQ(third.topLeft(), first.topLeft() + QPoint(48, 48));
    // A window a few pixels off (a window manager's adjustment) still counts as there.
    EXPECT_EQ(placeWindow(screen, {860, 560}, std::nullopt, frame, {first.topLeft() + QPoint(2, 3)}, 24).topLeft(),
              first.topLeft() + QPoint(24, 24));
    // At the bottom right the steps start again at the top left corner.
    const QRect corner = placeWindow(screen, {860, 560}, QPoint(415, 436), frame, {QPoint(415, 436)}, 24);
    EXPECT_EQ(corner.topLeft(), QPoint(4, 32));
    EXPECT_TRUE(screen.contains(corner.marginsAdded(frame)));
    // Nothing in the way: no step.
    EXPECT_EQ(placeWindow(screen, {860, 560}, std::nullopt, frame, {QPoint(0, 0)}, 24), first);
}

} // namespace
} // namespace dravo
