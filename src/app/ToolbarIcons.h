#pragma once

#include <QIcon>
#include <QString>

namespace dravo {

// The toolbar's symbol images by name ("sidebar.left", "chevron.backward",
// "lock.fill", …), drawn in the palette's text colour. Unknown names give
// an empty icon.
QIcon toolbarIcon(const QString& symbolName);

} // namespace dravo
