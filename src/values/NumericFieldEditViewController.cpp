/*
 * Shows a window-modal sheet for editing one value as text and hands the result to a callback.
 * configure fills the field and keeps the original bytes, which updateSaveButton compares with the
 * text after each edit. save passes the text on as UTF-8, blocks a second save through saving_,
 * and handles the reply on the main thread. Success closes the sheet; an ordinary failure leaves
 * it open with the typed text, so the user can try again.
 */
#include "values/NumericFieldEditViewController.h"

#include "connect/WatchedTransaction.h"
#include "model/DisplayHelpers.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "values/SheetWrite.h"
#include "values/WriteRefusal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

NumericFieldEditViewController::NumericFieldEditViewController(ValuePrompts prompts, QWidget* parent)
    : QDialog(parent), prompts_(std::move(prompts))
{
    setObjectName(QStringLiteral("numericFieldEditSheet"));
    // The sheet deletes itself on close, so it must live on the heap, and a write can outlast it;
    // hence the QPointer in save.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* row = new QHBoxLayout;
    label_ = new QLabel(this);
    textField_ = new QLineEdit(this);
    textField_->setObjectName(QStringLiteral("numericTextField"));
    textField_->setMinimumWidth(220);
    row->addWidget(label_);
    row->addWidget(textField_, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    loadingIndicator_ = new QProgressBar(this);
    loadingIndicator_->setRange(0, 0); // a spinner: no known progress
    loadingIndicator_->setMaximumWidth(64);
    loadingIndicator_->setTextVisible(false);
    loadingIndicator_->hide();
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setAutoDefault(false);
    saveButton_ = new QPushButton(tr("Save"), this);
    saveButton_->setObjectName(QStringLiteral("saveChangeButton"));
    saveButton_->setDefault(true);
    saveButton_->setEnabled(false);
    buttons->addStretch(1);
    buttons->addWidget(loadingIndicator_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton_, &QPushButton::clicked, this, &NumericFieldEditViewController::save);
    // textEdited fires for the user's typing only, not for setText, so configure has to update the
    // button itself.
    connect(textField_, &QLineEdit::textEdited, this, &NumericFieldEditViewController::updateSaveButton);
}

void NumericFieldEditViewController::configure(const QString& label, const QByteArray& bytes)
{
    label_->setText(label);
    // Bytes that are not UTF-8 cannot be shown faithfully, so the field starts empty. Save is then
    // enabled at once, since updateSaveButton counts such bytes as different from any text.
    textField_->setText(isValidUtf8(bytes) ? QString::fromUtf8(bytes) : QString());
    originalData_ = bytes;
    updateSaveButton();
}

void NumericFieldEditViewController::updateSaveButton()
{
    const bool differs = !originalData_ || !isValidUtf8(*originalData_) ||
                         textField_->text() != QString::fromUtf8(*originalData_);
    saveButton_->setEnabled(differs && !saving_);
}

void NumericFieldEditViewController::setSaving(bool saving)
{
    saving_ = saving;
    loadingIndicator_->setVisible(saving);
    saveButton_->setVisible(!saving);
    updateSaveButton();
}

void NumericFieldEditViewController::save()
{
    if (!callback || saving_)
        return;
    const QByteArray bytes = textField_->text().toUtf8();
    setSaving(true);
    const SheetFuture future = callback(bytes);
    if (!future)
        return; // only Cancel ends the sheet now
    QPointer<NumericFieldEditViewController> self(this);
    // The key is copied into the callback because self may already be null when the reply comes.
    hopToMainThread(*future).whenComplete([self, key = writtenKey](const vantor::Result<void>& result) {
        if (self)
            self->setSaving(false);
        // Cancelled while the write was on its way, or gone with the view
        // that opened it: the window tells what became of it.
        if (tellGoneSheetWrite(self, SheetWrite{key}, result))
            return;
        if (!self)
            return;
        // WriteSettled arrives as an error but closes the sheet just as success does.
        if (result.ok() || result.error().is<WriteSettled>()) {
            self->accept();
            return;
        }
        if (const auto alert = valueWriteAlert(result.error()); alert && self->prompts_.alert)
            self->prompts_.alert(self, *alert);
    });
}

} // namespace dravo
