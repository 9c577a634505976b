#pragma once

#include "platform/NamedAssets.h"

#include <QColor>
#include <QEvent>
#include <QPalette>

namespace dravo {

// Whether text is drawn on a dark background with this palette: its text
// background's lightness is below the middle (the rule the other views that
// change with the theme follow).
inline bool isDarkText(const QPalette& palette) { return palette.color(QPalette::Base).lightness() < 128; }

// Whether a widget's colours may have changed with this event. The widget
// takes its new palette after its event filters see the event: colours are
// read again on the next turn.
inline bool changesPalette(const QEvent& event)
{
    const QEvent::Type type = event.type();
    return type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange || type == QEvent::StyleChange;
}

// The application's named colour, or `fallback` when it has none.
inline QColor assetColor(const char* name, const QColor& fallback,
                         NamedAssets::Appearance appearance = NamedAssets::Appearance::light)
{
    const auto c = NamedAssets::color(QString::fromLatin1(name), appearance);
    return c ? QColor(c->red, c->green, c->blue, c->alpha) : fallback;
}

// The named colour for text drawn on the palette's text background: its dark
// value when that background is dark.
inline QColor assetColor(const QString& name, const QColor& fallback, const QPalette& palette)
{
    const auto c = NamedAssets::color(name, isDarkText(palette) ? NamedAssets::Appearance::dark
                                                                : NamedAssets::Appearance::light);
    return c ? QColor(c->red, c->green, c->blue, c->alpha) : fallback;
}

inline QColor assetColor(const char* name, const QColor& fallback, const QPalette& palette)
{
    return assetColor(QString::fromLatin1(name), fallback, palette);
}

}  // namespace dravo
