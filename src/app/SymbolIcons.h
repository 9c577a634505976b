#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace dravo {

// Small drawings that stand in for the platform's named symbol images used
// by the preference toolbar and the quick-open list: "gearshape",
// "list.bullet.indent", "textformat", "network", "function", "terminal.fill",
// "bookmark.fill", "server.rack". Unknown names give a null icon. Drawn in
// `color`, or in the palette's button text colour when it is invalid.
QIcon symbolIcon(const QString& name, const QColor& color = {});
bool hasSymbolIcon(const QString& name);

} // namespace dravo
