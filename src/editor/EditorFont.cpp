#include "editor/EditorFont.h"

#include "model/SmallRecords.h"
#include "platform/SettingsStore.h"

#include <QFontDatabase>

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

}  // namespace dravo
