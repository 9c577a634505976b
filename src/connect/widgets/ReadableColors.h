#pragma once

#include <QColor>
#include <QPalette>

#include <functional>

class QWidget;

namespace dravo {

// Colours a reader can tell apart from their background, worked out from the
// palette in force (a light or a dark one) rather than fixed once.
namespace ReadableColors {

// Contrast of text and graphics as accessibility guidelines measure it.
constexpr double textContrast = 4.5;     // text of normal size against its background
constexpr double graphicContrast = 3.0;  // a control's parts (a ring, a dot) against theirs

// The relative luminance of an opaque colour, 0 (black) to 1 (white).
double luminance(const QColor& color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on
// white. Both colours are taken as opaque.
double contrastRatio(const QColor& a, const QColor& b);
// `over` (with its alpha) painted on `under` (taken as opaque).
QColor composite(const QColor& over, const QColor& under);
// The colour `fade` of the way from `color` to `background` (0: color,
// 1: background), moved back towards `color` until it has `minimum` contrast
// with the background; when even `color` lacks it, black or white,
// whichever stands out more.
QColor readable(const QColor& color, const QColor& background, double minimum, double fade = 0);
// `color` moved towards black or white, whichever stands out more from the
// background, just far enough to have `minimum` contrast with it: a red
// stays a red, lighter on a dark background and darker on a light one.
QColor strengthened(const QColor& color, const QColor& background, double minimum);

// Runs `apply` now and, on a later turn of the event loop, after every
// change of the widget's palette or of the application's (a theme switch),
// with the palette the widget would have of its own (its parent's, or the
// application's for a window) and the widget. `apply` may set the widget's
// palette; what it sets itself does not run it again.
void follow(QWidget* widget, std::function<void(QWidget* widget, const QPalette& inherited)> apply);

}  // namespace ReadableColors
}  // namespace dravo
