#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace dravo {

// An open dialog for a key or certificate file: hidden files shown, public
// keys and ssh's "config" and "known_hosts" left out. None when cancelled.
std::optional<QString> askKeyFile(QWidget* parent, const QString& title, const QString& startFolder);

// A save dialog proposing a file name. None when cancelled.
std::optional<QString> askSaveFile(QWidget* parent, const QString& title, const QString& proposedName);

}  // namespace dravo
