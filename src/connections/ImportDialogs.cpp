/*
 * Asks for a connection file and for its password, each returning none on cancel. The password
 * prompt is built by one function and run by another, which finds the field again by its object
 * name.
 */
#include "connections/ImportDialogs.h"

#include "platform/NestedLoopGuard.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "model/ConnectionFile.h"

namespace dravo {

std::optional<QString> askConnectionFile(QWidget* parent) {
    const QString path = QFileDialog::getOpenFileName(
        parent, QObject::tr("Import from File"), QString(),
        QObject::tr("Connection files (*.%1)").arg(connectionfile::kExtension));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// Only builds the prompt; the caller shows it and, when parent is null, must also delete it.
QDialog* makeFilePasswordPrompt(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("filePasswordPrompt"));
    dialog->setWindowTitle(QStringLiteral("Dravo"));
    auto* layout = new QVBoxLayout(dialog);
    auto* message = new QLabel(QStringLiteral("Enter your password"), dialog);
    QFont font = message->font();
    font.setBold(true);
    message->setFont(font);
    auto* field = new QLineEdit(dialog);
    // askFilePassword looks the field up by this name and uses the result unchecked, so both
    // strings must stay the same.
    field->setObjectName(QStringLiteral("passwordField"));
    field->setEchoMode(QLineEdit::Password);
    field->setFixedSize(200, 24);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(message);
    layout->addWidget(field);
    layout->addWidget(buttons);
    return dialog;
}

std::optional<QString> askFilePassword(QObject* window) {
    // An object that is not a widget casts to null, which leaves the prompt without a parent. The
    // pointer deletes the dialog on return, even when a parent lives on.
    std::unique_ptr<QDialog> dialog(makeFilePasswordPrompt(qobject_cast<QWidget*>(window)));
    NestedLoopScope nested;
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    // OK with nothing typed gives an empty string, which differs from the none of a cancel.
    return dialog->findChild<QLineEdit*>(QStringLiteral("passwordField"))->text();
}

}  // namespace dravo
