#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>

#include <optional>

class QWidget;

namespace dravo {

// Where a top-level window opens, as a plain function of the screen.
// `available` is the screen's available area (without panels and docks);
// `size` and `topLeft` are what the window asks for (its inner rectangle,
// as QWidget::geometry; no top-left: centred); `frame` the window manager's
// decorations around it. The window is made no larger than the area and
// moved so that it lies inside it, frame and all. When another window
// already opened at that top-left (`taken`), it steps `step` pixels down and
// right past it, starting again at the area's top-left corner once a step
// would leave the area; a window without the room for those steps (one that
// fills the area) is made smaller by them, down to half the area.
QRect placeWindow(const QRect& available, QSize size, std::optional<QPoint> topLeft, const QMargins& frame,
                  const QList<QPoint>& taken = {}, int step = 0);

// The decorations assumed for a window that was never shown (a title bar
// and thin borders): once shown, the window's own are known.
QMargins expectedFrameMargins(const QWidget* window);

// How far down and right a window steps past one that opened at its place.
inline constexpr int windowCascadeStep = 24;

// Places a window about to be shown with placeWindow: on the screen under
// its wanted position (else the primary one), centred unless it was moved
// (a saved frame), stepping past the top-lefts of `others`.
void fitWindowIntoScreen(QWidget* window, const QList<QWidget*>& others = {}, int step = 0);

} // namespace dravo
