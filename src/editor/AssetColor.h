#pragma once

#include "platform/NamedAssets.h"

#include <QColor>

namespace dravo {

// The application's named colour, or `fallback` when it has none.
inline QColor assetColor(const char* name, const QColor& fallback)
{
    const auto c = NamedAssets::color(QString::fromLatin1(name));
    return c ? QColor(c->red, c->green, c->blue, c->alpha) : fallback;
}

}  // namespace dravo
