#pragma once

#include <QString>
#include <optional>

class QDialog;
class QObject;
class QWidget;

namespace dravo {

// An open dialog for a connection file (".dravoconnection"). None when cancelled.
std::optional<QString> askConnectionFile(QWidget* parent);

// "Enter your password" with a masked field, OK and Cancel. The text as
// typed (possibly empty), or none when cancelled.
std::optional<QString> askFilePassword(QObject* window);
// The prompt itself, not yet shown; its field is named "passwordField".
QDialog* makeFilePasswordPrompt(QWidget* parent);

}  // namespace dravo
