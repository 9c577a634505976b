#include "connections/ModalSheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace dravo {

ModalSheet::ModalSheet(QWidget* parent) : QDialog(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    // A sheet always fits its content: rows shown or hidden resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setSpacing(20);
    content_ = new QVBoxLayout;
    content_->setSpacing(0);
    layout->addLayout(content_);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    layout->addLayout(buttons_);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setAutoDefault(false);
    saveButton_ = new QPushButton(this);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setAutoDefault(false);
    saveButton_->setDefault(true);
    connect(cancelButton_, &QPushButton::clicked, this, &ModalSheet::dismiss);
    connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    auto* saveShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(saveShortcut, &QShortcut::activated, saveButton_, &QPushButton::click);
}

QString ModalSheet::saveButtonTitle() const { return tr("Save"); }

void ModalSheet::finishButtons() {
    saveButton_->setText(saveButtonTitle());
    buttons_->addStretch(1);
    buttons_->addWidget(cancelButton_);
    buttons_->addWidget(saveButton_);
}

void ModalSheet::present() {
    if (parentWidget()) setWindowModality(Qt::WindowModal);
    open();
}

void ModalSheet::dismiss() { close(); }

}  // namespace dravo
