/*
 * Builds the name dialog and reports its result through the callback alone. Create ends in
 * close(), not accept(), so the dialog's result code does not tell it from Cancel.
 */
#include "connections/GroupEditDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace dravo {

GroupEditDialog::GroupEditDialog(std::optional<QString> defaultName,
                                 std::function<void(const QString&)> callback, QWidget* parent)
    : QDialog(parent), callback_(std::move(callback)) {
    setObjectName(QStringLiteral("groupEditDialog"));
    setWindowTitle(tr("Group"));
    // Both buttons end up deleting the dialog, so it must be created with new and not on the
    // stack.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QFormLayout(this);
    textField_ = new QLineEdit(defaultName.value_or(QString()), this);
    textField_->setObjectName(QStringLiteral("textField"));
    textField_->setMinimumWidth(240);
    layout->addRow(tr("Name:"), textField_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* create = buttons->addButton(tr("Create"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("createButton"));
    create->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    layout->addRow(buttons);
    connect(create, &QPushButton::clicked, this, [this] {
        // Read before closing. The deletion that close() triggers is deferred, so callback_ can
        // still be called afterwards.
        const QString text = textField_->text();
        close();
        if (callback_) callback_(text);
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace dravo
