#include "connect/SSHPasswordAsker.h"

#include <QCoreApplication>
#include <QAbstractButton>
#include <QMessageBox>

#include "connect/widgets/SSHPasswordDialog.h"
#include "model/SessionSecrets.h"

namespace dravo {

namespace {

SSHPasswordAsker& installed() {
    static SSHPasswordAsker asker;
    return asker;
}

SSHNoticeTeller& installedTeller() {
    static SSHNoticeTeller teller;
    return teller;
}

}  // namespace

void askSSHPassword(const QString& question, SSHPasswordAnswer answer) {
    if (installed()) {
        installed()(question, std::move(answer));
        return;
    }
    SSHPasswordDialog::ask(question, std::move(answer));
}

void setSSHPasswordAsker(SSHPasswordAsker asker) { installed() = std::move(asker); }

void tellSSHPassphraseNotKept(const QString& reason) {
    if (!SessionSecrets::shared().firstKeychainWriteFailure()) return;
    const QString message =
        QCoreApplication::translate("SSHTunnel", "Failed to save the SSH key passphrase in the keychain.");
    if (installedTeller()) {
        installedTeller()(message, reason);
        return;
    }
    // Non-modal: a password question that opens next keeps the keyboard.
    auto* box = new QMessageBox(QMessageBox::Information, QCoreApplication::applicationName(), message,
                                QMessageBox::Ok);
    box->setInformativeText(
        QCoreApplication::translate("SSHTunnel", "The passphrase you typed is used until Dravo quits.") +
        (reason.isEmpty() ? QString() : QStringLiteral("\n\n") + reason));
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // It never takes the keyboard, neither when it opens nor when a window
    // over it closes: keys typed for another window never close it unread.
    // Its button is for the mouse.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    box->setFocusPolicy(Qt::NoFocus);
    for (QAbstractButton* button : box->buttons()) button->setFocusPolicy(Qt::NoFocus);
    box->show();
}

void setSSHNoticeTeller(SSHNoticeTeller teller) { installedTeller() = std::move(teller); }

}  // namespace dravo
