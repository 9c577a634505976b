/*
 * Small widget helpers: a text field factory, a clipboard copy that does nothing when the bytes
 * give no text, and a self-deleting window around a given widget.
 */
#include "app/ViewHelpers.h"

#include "model/DisplayHelpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace dravo {

QLineEdit* makeSingleLineTextField(const QString& placeholder, bool secure, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    if (!placeholder.isEmpty())
        field->setPlaceholderText(placeholder);
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

void copyToPasteboard(const QByteArray& bytes)
{
    if (auto text = pasteboardText(bytes))
        QGuiApplication::clipboard()->setText(*text);
}

QWidget* presentChildWindow(QWidget* parent, const QString& title, QWidget* content)
{
    // A tool window stays above its parent, like a child window.
    auto* window = new QWidget(parent, parent ? Qt::Tool : Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the window the parent of the content, so closing the window deletes the
    // content too.
    layout->addWidget(content);
    window->adjustSize();
    if (parent) {
        // Needs the size set by adjustSize(). A parent frame at x 100, 800 wide, puts a 300 wide
        // window at 100 + 400 - 150 = 350.
        const QRect frame = parent->window()->frameGeometry();
        window->move(frame.x() + frame.width() / 2 - window->width() / 2,
                     frame.y() + frame.height() / 2 - window->height() / 2);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace dravo
