/*
 * Asks for an SSH password without blocking the caller. ask() shows the dialog and returns at
 * once; the answer arrives later through the finished signal, whichever way the dialog ends.
 * confirmButtonClick() stores the text in password_ before it accepts, while cancelling leaves
 * password_ unset, and that is how the receiver tells an empty password from none.
 */
#include "connect/widgets/SSHPasswordDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Resources of a static library must be registered by hand.
static void initConnectAssetsResource() { Q_INIT_RESOURCE(ConnectAssets); }

namespace dravo {

namespace {

// The installed theme's program icon, else the copy built into the program.
QIcon programIcon() {
    // Must run before the ":/" path is used, or the fallback icon would not be found. The function
    // stands outside the namespace because Q_INIT_RESOURCE cannot be used within one.
    initConnectAssetsResource();
    return QIcon::fromTheme(QStringLiteral("dravo"), QIcon(QStringLiteral(":/dravo/connect/dravo.svg")));
}

}  // namespace

SSHPasswordDialog::SSHPasswordDialog(const QString& question, QWidget* parent)
    : QDialog(parent),
      titleLabel_(new QLabel(tr("Please enter the SSH password:"), this)),
      passwordInput_(new QLineEdit(this)),
      dravoIcon_(new QLabel(this)),
      confirmButton_(new QPushButton(tr("OK"), this)),
      cancelButton_(new QPushButton(tr("Cancel"), this)) {
    setObjectName(QStringLiteral("sshPasswordDialog"));
    setWindowTitle(tr("Input Password"));

    titleLabel_->setObjectName(QStringLiteral("titleLabel"));
    // An empty question keeps the general title set above.
    if (!question.isEmpty()) titleLabel_->setText(question);
    QFont bold = titleLabel_->font();
    bold.setBold(true);
    titleLabel_->setFont(bold);
    titleLabel_->setWordWrap(true);
    // ssh's question is text, never markup.
    titleLabel_->setTextFormat(Qt::PlainText);

    passwordInput_->setObjectName(QStringLiteral("passwordInput"));
    passwordInput_->setEchoMode(QLineEdit::Password);
    passwordInput_->setMinimumWidth(200);

    dravoIcon_->setObjectName(QStringLiteral("dravoIcon"));
    dravoIcon_->setFixedSize(48, 48);
    dravoIcon_->setPixmap(programIcon().pixmap(48, 48));

    confirmButton_->setObjectName(QStringLiteral("confirmButton"));
    // Return in the password field presses OK.
    confirmButton_->setDefault(true);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // Both buttons get at least the width of the wider one, whatever length the translated texts
    // have: hints of 60 and 75 give 75 for both.
    const int buttonWidth = qMax(confirmButton_->sizeHint().width(), cancelButton_->sizeHint().width());
    confirmButton_->setMinimumWidth(buttonWidth);
    cancelButton_->setMinimumWidth(buttonWidth);
    connect(confirmButton_, &QPushButton::clicked, this, &SSHPasswordDialog::confirmButtonClick);
    connect(cancelButton_, &QPushButton::clicked, this, &SSHPasswordDialog::cancelButtonClick);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setHorizontalSpacing(20);
    layout->setVerticalSpacing(8);
    // The icon spans the rows of the title and the field, which share the second column; that
    // column takes all the extra width.
    layout->addWidget(dravoIcon_, 0, 0, 2, 1, Qt::AlignTop);
    layout->addWidget(titleLabel_, 0, 1);
    layout->addWidget(passwordInput_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(confirmButton_);
    layout->addItem(new QSpacerItem(0, 12), 2, 1);
    layout->addLayout(buttons, 3, 0, 1, 2);
    layout->setColumnStretch(1, 1);
}

// The dialog has no parent and deletes itself once closed, so a caller that keeps the returned
// pointer must expect it to dangle after the answer.
SSHPasswordDialog* SSHPasswordDialog::ask(const QString& question, SSHPasswordAnswer answer) {
    auto* dialog = new SSHPasswordDialog(question);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Closing deletes the dialog only on a later turn of the event loop, so it can still be read
    // here. The exchange empties `answer` before the call, so it runs at most once; an empty one
    // is skipped.
    connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int) mutable {
        if (answer) std::exchange(answer, nullptr)(dialog->password());
    });
    // show(), not open(): open() makes it window-modal to no window.
    dialog->show();
    return dialog;
}

// The order matters: accept() emits finished right away, and the handler from ask() reads the
// password then. Clearing the field beforehand does no harm, since password_ has its own copy of
// the text.
void SSHPasswordDialog::confirmButtonClick() {
    // An empty field answers an empty text (not none, which is Cancel).
    password_ = passwordInput_->text();
    if (password_->isNull()) password_ = QString::fromLatin1("");
    passwordInput_->clear();
    accept();
}

// The title bar's close button ends the dialog as Cancel does.
void SSHPasswordDialog::cancelButtonClick() { reject(); }

}  // namespace dravo
