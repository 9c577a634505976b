#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace dravo {

// Help pages installed with the program (share/dravo/help beside its bin
// folder), or, for a program run from its build folder, copied beside it;
// none when the page is in neither place.
std::optional<QUrl> localHelpPage(const QString& fileName);

} // namespace dravo
