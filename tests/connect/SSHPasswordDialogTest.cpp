/*
 * Checks the SSH password question, from the dialog's buttons to the functions that ask it. A
 * question is put through SSHPasswordDialog::ask or askSSHPassword, and the answer comes back
 * through a callback, as text or as no text when the user refuses. Because the callback may run
 * after the click, the tests keep its result in a shared holder and wait for it. The asker and
 * SessionSecrets are shared by the whole process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ConnectTestSupport.h"
#include "connect/SSHPasswordAsker.h"
#include "connect/widgets/SSHPasswordDialog.h"
#include "model/SessionSecrets.h"

namespace dravo {
namespace {

// Shows a dialog through the asker and returns it with the answer's holder.
struct Asked {
    SSHPasswordDialog* dialog = nullptr;
    // Two levels tell three states apart: an empty outer optional means the callback has not run,
    // an empty inner one means cancelled, and a text inside both is the answer.
    std::shared_ptr<std::optional<std::optional<QString>>> answer =
        std::make_shared<std::optional<std::optional<QString>>>();
};

Asked ask(const QString& question) {
    Asked asked;
    // The callback gets its own share of the holder, so it may run after the Asked value is gone.
    auto answer = asked.answer;
    // Assigning an empty std::optional<QString> still fills the outer optional, which is how a
    // cancel ends the wait in the tests.
    asked.dialog = SSHPasswordDialog::ask(question, [answer](std::optional<QString> text) { *answer = text; });
    return asked;
}

TEST(SSHPasswordDialog, OkAnswersTheTypedTextEvenEmpty) {
    for (const QString& typed : {QStringLiteral("s3cret"), QString()}) {
        auto asked = ask(QStringLiteral("Enter passphrase for key '/home/u/.ssh/id_ed25519': "));
        EXPECT_TRUE(asked.dialog->isModal());
        EXPECT_EQ(asked.dialog->windowTitle(), "Input Password");
        EXPECT_EQ(asked.dialog->passwordInput()->echoMode(), QLineEdit::Password);
        asked.dialog->passwordInput()->setText(typed);
        asked.dialog->findChild<QPushButton*>("confirmButton")->click();
        ASSERT_TRUE(test::waitUntil([&] { return asked.answer->has_value(); }));
        ASSERT_TRUE(asked.answer->value().has_value());
        EXPECT_EQ(*asked.answer->value(), typed);
        // A null QString compares equal to an empty one, so the check above would accept either.
        // This one demands an empty text that is not null.
        EXPECT_FALSE(asked.answer->value()->isNull());
    }
}

// The first dialog has text typed into it, to show that Cancel discards it instead of handing it
// over.
TEST(SSHPasswordDialog, CancelAndClosingAnswerNone) {
    auto cancelled = ask(QString());
    cancelled.dialog->passwordInput()->setText("typed");
    cancelled.dialog->findChild<QPushButton*>("cancelButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return cancelled.answer->has_value(); }));
    EXPECT_FALSE(cancelled.answer->value().has_value());

    auto closed = ask(QString());
    closed.dialog->close();
    ASSERT_TRUE(test::waitUntil([&] { return closed.answer->has_value(); }));
    EXPECT_FALSE(closed.answer->value().has_value());
}

// The question comes from ssh, so markup in it must appear literally: "<b>" stays visible as typed
// characters.
TEST(SSHPasswordDialog, ShowsSshsQuestionOrTheDefaultAsPlainText) {
    SSHPasswordDialog plain;
    EXPECT_EQ(plain.titleLabel()->text(), "Please enter the SSH password:");
    SSHPasswordDialog asking(QStringLiteral("<b>deploy@bastion</b>'s password: "));
    EXPECT_EQ(asking.titleLabel()->text(), "<b>deploy@bastion</b>'s password: ");
    EXPECT_EQ(asking.titleLabel()->textFormat(), Qt::PlainText);
    // The program's icon, from the theme or the copy built in.
    const auto* icon = plain.findChild<QLabel*>("dravoIcon");
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
}

// The visible message boxes that say `text`.
std::vector<QMessageBox*> boxesSaying(const QString& text) {
    // Hidden boxes are left out, so one that was closed but not yet deleted does not count. The
    // pointers are borrowed and stay valid only as long as the boxes do.
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == text)
            boxes.push_back(box);
    return boxes;
}

// A passphrase the keyring did not keep is said once per run, in a window
// that asks nothing and blocks nothing: the password question that opens
// with it is the one modal window, and it takes the answer.
TEST(SSHPasswordDialog, APassphraseNotKeptIsSaidOnceBesideTheQuestion) {
    // Clearing also forgets that the notice was said, so it can appear here whatever ran before.
    // The clear at the end does the same for later tests and drops what was kept.
    SessionSecrets::shared().clear();
    const QString notKept = QStringLiteral("Failed to save the SSH key passphrase in the keychain.");
    tellSSHPassphraseNotKept(QStringLiteral("The keyring is locked."));
    auto asked = ask(QStringLiteral("deploy@bastion's password: "));
    ASSERT_TRUE(test::waitUntil([&] { return boxesSaying(notKept).size() == 1; }));
    QMessageBox* notice = boxesSaying(notKept).front();
    EXPECT_EQ(notice->windowModality(), Qt::NonModal);
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("The keyring is locked.")))
        << notice->informativeText().toStdString();
    // Being non-modal, the notice leaves the dialog as the active modal window although both are
    // on screen.
    EXPECT_EQ(QApplication::activeModalWidget(), asked.dialog);

    // Said once: the next refusal of the run shows nothing more.
    tellSSHPassphraseNotKept(QStringLiteral("The keyring is locked."));
    EXPECT_EQ(boxesSaying(notKept).size(), 1u);

    asked.dialog->passwordInput()->setText(QStringLiteral("typed"));
    asked.dialog->findChild<QPushButton*>("confirmButton")->click();
    ASSERT_TRUE(test::waitUntil([&] { return asked.answer->has_value(); }));
    EXPECT_EQ(asked.answer->value(), QStringLiteral("typed"));
    notice->close();
    SessionSecrets::shared().clear();
}

TEST(SSHPasswordDialog, AskerGoesToTheInstalledOneInTests) {
    std::vector<QString> questions;
    setSSHPasswordAsker([&](const QString& question, SSHPasswordAnswer answer) {
        questions.push_back(question);
        answer(QStringLiteral("scripted"));
    });
    std::optional<QString> got;
    askSSHPassword("q?", [&](std::optional<QString> answer) { got = answer; });
    // Removed before questions goes out of scope, since the installed function refers to it.
    setSSHPasswordAsker(nullptr);
    EXPECT_EQ(questions, std::vector<QString>{"q?"});
    EXPECT_EQ(got, QString("scripted"));
}

TEST(SSHPasswordDialog, Screenshot) {
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    // Writes files only on request; an unset variable and an empty one both skip the test.
    if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    QDir().mkpath(folder);
    SSHPasswordDialog passphrase(QStringLiteral("Enter passphrase for key '/home/ada/.ssh/id_ed25519': "));
    passphrase.passwordInput()->setText("secret");
    // Gives the dialog the size its contents ask for before it is drawn into the picture.
    passphrase.adjustSize();
    passphrase.show();
    EXPECT_TRUE(passphrase.grab().save(folder + "/ssh-password-dialog-passphrase.png"));
    SSHPasswordDialog password;
    password.adjustSize();
    password.show();
    EXPECT_TRUE(password.grab().save(folder + "/ssh-password-dialog.png"));
}

}  // namespace
}  // namespace dravo
