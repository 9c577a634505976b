#pragma once

#include <QByteArray>
#include <QString>

class QLineEdit;
class QWidget;

namespace dravo {

// Widget counterparts of the shared display helpers.

// A one-line text field with the placeholder; `secure` hides what is typed.
QLineEdit* makeSingleLineTextField(const QString& placeholder, bool secure, QWidget* parent = nullptr);

// Puts the bytes on the clipboard as text when they are valid UTF-8;
// otherwise the clipboard keeps what it had.
void copyToPasteboard(const QByteArray& bytes);

// Shows `content` in a new window titled `title`, above and centred on
// `parent`, and brings it to the front. The window is deleted when closed.
QWidget* presentChildWindow(QWidget* parent, const QString& title, QWidget* content);

} // namespace dravo
