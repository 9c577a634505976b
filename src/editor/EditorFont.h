#pragma once

#include <QFont>

namespace dravo {

// The font of the code and value editors from the settings ("editorFontSize",
// "editorFontName"), 12 points when small; the monospaced system font when
// the named family is not installed.
QFont editorQFont(bool small);

// A font at a zoom factor: its point (or pixel) size times scale.
QFont scaledFont(QFont font, qreal scale);

}  // namespace dravo
