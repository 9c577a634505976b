/*
 * Asks for a password in a modal dialog and hands the result to the shared PasswordPrompt: the
 * field's text on Connect, none on a refusal. Both paths answer before the dialog closes, and each
 * ends in its own QDialog call, so one closing gives one answer.
 */
#include "connect/widgets/AuthInputViewController.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

AuthInputViewController::AuthInputViewController(std::shared_ptr<PasswordPrompt> prompt, QWidget* parent)
    : QDialog(parent), prompt_(std::move(prompt)), textField_(new QLineEdit(this)) {
    setObjectName(QStringLiteral("authInputViewController"));
    setWindowTitle(prompt_->title());
    setModal(true);

    auto* title = new QLabel(prompt_->title(), this);
    title->setObjectName(QStringLiteral("titleLabel"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* message = new QLabel(prompt_->message(), this);
    message->setObjectName(QStringLiteral("messageLabel"));
    message->setWordWrap(true);
    // Characters such as < or & in the message are shown as they are, not read as rich text.
    message->setTextFormat(Qt::PlainText);
    message->setMaximumWidth(420);
    // A hidden label takes no room in the layout, so an empty message leaves no gap.
    message->setVisible(!prompt_->message().isEmpty());

    textField_->setObjectName(QStringLiteral("textField"));
    textField_->setEchoMode(QLineEdit::Password);
    textField_->setPlaceholderText(tr("Password"));
    textField_->setMinimumWidth(260);

    auto* buttons = new QDialogButtonBox(this);
    auto* authButton = buttons->addButton(tr("Connect"), QDialogButtonBox::AcceptRole);
    authButton->setObjectName(QStringLiteral("authButton"));
    // Enter in the password field presses this button.
    authButton->setDefault(true);
    auto* cancelButton = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(authButton, &QPushButton::clicked, this, &AuthInputViewController::authButtonClick);
    connect(cancelButton, &QPushButton::clicked, this, &AuthInputViewController::cancelButtonClick);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addWidget(textField_);
    layout->addWidget(buttons);
}

void AuthInputViewController::authButtonClick() {
    // Must come before the clear below. An empty field answers with an empty string, which is
    // distinct from the none of a cancel.
    prompt_->answer(textField_->text());
    // The field's copy of the password is not kept once answered.
    textField_->clear();
    QDialog::accept();
}

void AuthInputViewController::cancelButtonClick() { reject(); }

// Escape and the window's close button arrive here too, since QDialog routes both to reject(), so
// the prompt still gets its answer. authButtonClick ends in accept() and does not pass through
// here, which would answer a second time.
void AuthInputViewController::reject() {
    prompt_->answer(std::nullopt);
    QDialog::reject();
}

}  // namespace dravo
