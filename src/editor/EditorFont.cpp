/*
 * Builds the editors' font from the stored settings and scales fonts for zooming.
 */
#include "editor/EditorFont.h"

#include "model/SmallRecords.h"
#include "platform/SettingsStore.h"

#include <QFontDatabase>

#include <algorithm>

namespace dravo {

QFont editorQFont(bool small)
{
    const EditorFont described = editorFont(SettingsStore::standard(), small, [](const QString& family) {
        return QFontDatabase::families().contains(family);
    });
    QFont font = described.family ? QFont(*described.family) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(described.pointSize);
    return font;
}

QFont scaledFont(QFont font, qreal scale)
{
    // A QFont sized in pixels reports a point size of -1, so whichever unit is set gets scaled: 10
    // points at 1.5 become 15. Pixels never fall below 1.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * scale);
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * scale)));
    return font;
}

}  // namespace dravo
