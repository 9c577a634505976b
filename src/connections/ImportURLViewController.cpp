#include "connections/ImportURLViewController.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

namespace dravo {

ImportURLViewController::ImportURLViewController(Keychain& keychain, AlertPresenter& alerts,
                                                 ImportURLSheet::ImportedHandler imported, QWidget* parent)
    : ModalSheet(parent), sheet_(keychain, alerts, std::move(imported)) {
    setObjectName(QStringLiteral("importURLViewController"));
    setWindowTitle(tr("Import from URL"));
    auto* intro = new QLabel(tr("Type or paste the URL of a Redis server, for example "
                                "redis://user:password@host:6379/0 (rediss:// for TLS)."),
                             this);
    intro->setWordWrap(true);
    textField_ = new QLineEdit(this);
    textField_->setObjectName(QStringLiteral("textField"));
    textField_->setPlaceholderText(QStringLiteral("redis://localhost:6379"));
    auto* form = new QFormLayout;
    form->setVerticalSpacing(10);
    // Set here: a form inside the sheet's content would take that layout's
    // spacing of 0 and put its labels against their fields.
    form->setHorizontalSpacing(8);
    form->addRow(intro);
    form->addRow(tr("URL:"), textField_);
    contentLayout()->addLayout(form);
    finishButtons();
    // The sheet takes its content's size, so its width is set by a strut
    // there: wrapped texts then break at that width.
    contentLayout()->addSpacerItem(new QSpacerItem(420, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    saveButton()->setEnabled(false);
    connect(textField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { saveButton()->setEnabled(ImportURLSheet::importEnabled(text)); });
}

QString ImportURLViewController::saveButtonTitle() const { return tr("Import"); }

void ImportURLViewController::save() {
    const QString text = textField_->text();
    if (!ImportURLSheet::importEnabled(text)) return;
    if (sheet_.importURL(text, this)) dismiss();
}

}  // namespace dravo
