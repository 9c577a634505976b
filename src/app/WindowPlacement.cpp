#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace dravo {

namespace {

// A point within this many pixels of a taken top-left counts as taken.
constexpr int nearby = 8;

bool isTaken(QPoint point, const QList<QPoint>& taken)
{
    return std::any_of(taken.begin(), taken.end(),
                       [&](QPoint other) { return (other - point).manhattanLength() <= nearby; });
}

} // namespace

QRect placeWindow(const QRect& available, QSize size, std::optional<QPoint> topLeft, const QMargins& frame,
                  const QList<QPoint>& taken, int step)
{
    // The inner rectangle the frame leaves inside the area.
    const QRect inner = available.marginsRemoved(frame);
    if (inner.isEmpty())
        return QRect(topLeft.value_or(available.topLeft()), size);
    size = size.boundedTo(inner.size());
    QPoint point = topLeft.value_or(inner.center() - QPoint(size.width() / 2, size.height() / 2));
    const auto clamp = [&](QPoint p) {
        return QPoint(std::clamp(p.x(), inner.left(), inner.right() - size.width() + 1),
                      std::clamp(p.y(), inner.top(), inner.bottom() - size.height() + 1));
    };
    point = clamp(point);
    if (step > 0 && isTaken(point, taken)) {
        // A window without the room to step past the others (one that
        // fills the area) is made smaller by the steps it lacks, down to
        // half the area, so that it still stands aside.
        const int needed = int(std::min<qsizetype>(taken.size(), 64)) * step;
        const QSize room = inner.size() - size;
        if (room.width() < needed || room.height() < needed) {
            size = size.boundedTo(inner.size() - QSize(needed, needed))
                       .expandedTo(size.boundedTo(inner.size() / 2));
            point = clamp(point);
        }
        // Bounded: an area full of windows leaves the last try.
        for (int tries = 0; tries < 64 && isTaken(point, taken); ++tries) {
            const QPoint next = point + QPoint(step, step);
            // Past the area's edge the steps start again at its corner.
            point = clamp(next) == next ? next : inner.topLeft();
        }
    }
    return QRect(point, size);
}

QMargins expectedFrameMargins(const QWidget* window)
{
    if (window->isVisible() && window->frameGeometry() != window->geometry()) {
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                        outer.bottom() - inner.bottom());
    }
    return QMargins(4, 32, 4, 4);
}

void fitWindowIntoScreen(QWidget* window, const QList<QWidget*>& others, int step)
{
    if (!window)
        return;
    const bool moved = window->testAttribute(Qt::WA_Moved);
    QScreen* screen = moved ? QGuiApplication::screenAt(window->geometry().center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QList<QPoint> taken;
    for (QWidget* other : others)
        if (other && other != window && other->isVisible())
            taken << other->geometry().topLeft();
    const QRect placed =
        placeWindow(screen->availableGeometry(), window->size(),
                    moved ? std::optional<QPoint>(window->geometry().topLeft()) : std::nullopt,
                    expectedFrameMargins(window), taken, step);
    window->setGeometry(placed);
}

} // namespace dravo
