// A connection through an SSH key with a passphrase, against a real sshd and
// redis-server, where the keyring does not give the key's saved passphrase
// (and the connection's saved password): no keyring at all, the items
// removed behind the program's back, a locked keyring whose unlock is
// dismissed.

#include "KeyringWithoutItem.h"
#include "ManagerFixture.h"
#include "WindowParts.h"

#include "connect/ConnectionStatus.h"
#include "connect/SSHTunnel.h"
#include "connect/widgets/AuthInputViewController.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "connect/widgets/SSHPasswordDialog.h"
#include "model/BookmarkJson.h"
#include "model/SessionSecrets.h"
#include "support/RedisServer.h"
#include "support/SshServer.h"
#include "support/PrivateKeyring.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace dravo {
namespace {

using test::manager::waitFor;
using vantor::test::SshServer;

QString q(const std::string& text) { return QString::fromStdString(text); }

template <class Widget>
Widget* shown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<Widget*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

const QString notKept = QStringLiteral("Failed to save the SSH key passphrase in the keychain.");

// The visible message boxes that say the passphrase was not kept.
std::vector<QMessageBox*> notKeptNotices()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == notKept)
            boxes.push_back(box);
    return boxes;
}

const ConnectionStatus& shownStatus(ManagerWindow* page)
{
    return page->contentViewController()->toolbar()->statusView()->status();
}

class SavedPassphrase : public test::manager::ManagerFixture, public ::testing::WithParamInterface<test::KeyringKind> {
protected:
    static void SetUpTestSuite()
    {
        skipReason_ = vantor::test::sshServerUnavailableReason();
        if (skipReason_.empty() && !vantor::test::redisServerAvailable())
            skipReason_ = "redis-server is not installed";
        if (skipReason_.empty())
            sshd_ = new SshServer();
    }
    static void TearDownTestSuite()
    {
        delete sshd_;
        sshd_ = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        if (!keyring.skipReason().empty())
            GTEST_SKIP() << keyring.skipReason();
        SSHTunnel::setAskpassProgram(QStringLiteral(DRAVO_ASKPASS_PROGRAM));
        QFile::remove(q(sshd_->knownHostsPath()));
        setSshConfigFileBookmark(*settings, Bookmark::fromFilePath(q(sshd_->clientConfigPath())));
        SessionSecrets::shared().clear();
    }
    void TearDown() override
    {
        for (QMessageBox* box : notKeptNotices())
            box->close();
    }

    ManagerWindow* open(const ConfigPtr& config)
    {
        return qobject_cast<ManagerWindow*>(keyringOpener.openConnectionWindow(config, std::nullopt, std::nullopt));
    }

    static inline std::string skipReason_;
    static inline SshServer* sshd_ = nullptr;

    test::KeyringWithoutItem keyring{GetParam()};
    ManagerWindowOpener keyringOpener{
        ManagerServices{configs, *settings, alerts, keyring.keychain(), sheets, {}, {}, {}, {}}, {}, {}};
};

INSTANTIATE_TEST_SUITE_P(Keyrings, SavedPassphrase, test::allKeyringKinds(), test::keyringKindName);

// Cancel on the passphrase question leaves the saved passphrase alone. A
// typed one opens the tunnel; where the keyring does not keep it, that is
// said once, in a window that blocks nothing, while the password question
// opened after it is the one modal window. Another tab of the connection
// then asks for neither.
TEST_P(SavedPassphrase, CancelKeepsTheSavedPassphraseAndATypedOneServesTheRun)
{
    vantor::test::RedisServer redis({.requirePass = "tunnel-secret"});
    const QString keyPath = q(sshd_->passphraseKeyPath());
    const QString item = QStringLiteral("SSH:") + keyPath;
    ConfigPtr config = addConfig(QStringLiteral("tunnel"), redis.port(), q(redis.host()));
    config->overSSH = true;
    config->sshHost = q(sshd_->host());
    config->sshPort = sshd_->port();
    config->sshUsername = q(sshd_->user());
    config->sshPrivateKey = Bookmark::fromFilePath(keyPath);
    config->keepAlive = false;
    config->passwordKeychainId = Config::passwordItemKey(config->id);
    configs.update(config);
    ASSERT_TRUE(keyring.withhold(config->passwordKeychainId, QStringLiteral("tunnel-secret")));
    // A locked keyring is opened to save the second item, then locked again.
    if (keyring.kind() == test::KeyringKind::locked)
        ASSERT_TRUE(keyring.unlock());
    ASSERT_TRUE(keyring.withhold(item, q(SshServer::passphrase())));

    ManagerWindow* page = open(config);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([] { return shown<SSHPasswordDialog>() != nullptr; })) << "no passphrase was asked for";
    SSHPasswordDialog* question = shown<SSHPasswordDialog>();
    const QString words = question->titleLabel()->text();
    EXPECT_TRUE(words.trimmed().endsWith(QStringLiteral("Enter passphrase for key '%1':").arg(keyPath)))
        << words.toStdString();
    // An item removed is nothing saved; a locked keyring says so.
    EXPECT_EQ(words.startsWith(QStringLiteral("The keyring could not be read: ")),
              keyring.kind() != test::KeyringKind::removed)
        << words.toStdString();
    if (keyring.kind() == test::KeyringKind::locked)
        EXPECT_TRUE(words.startsWith(QStringLiteral("The keyring could not be read: The keyring is locked")))
            << words.toStdString();
    question->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(waitFor([&] { return shownStatus(page).kind() == ConnectionStatus::Kind::sshError; }));
    EXPECT_EQ(keyring.writes(), 0) << "the cancelled question changed the keyring";

    // Reconnect: typed this time.
    test::manager::reconnect(page);
    ASSERT_TRUE(waitFor([] { return shown<SSHPasswordDialog>() != nullptr; }));
    question = shown<SSHPasswordDialog>();
    QTest::keyClicks(question->passwordInput(), q(SshServer::passphrase()));
    question->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(waitFor([] { return shown<AuthInputViewController>() != nullptr; })) << "no password was asked for";
    AuthInputViewController* prompt = shown<AuthInputViewController>();
    const bool keeps = keyring.kind() == test::KeyringKind::removed;
    if (!keeps) {
        ASSERT_TRUE(waitFor([] { return !notKeptNotices().empty(); }));
        EXPECT_EQ(notKeptNotices().size(), 1u);
        EXPECT_EQ(notKeptNotices().front()->windowModality(), Qt::NonModal);
    }
    EXPECT_EQ(QApplication::activeModalWidget(), prompt) << "another modal window stands over the question";
    EXPECT_TRUE(alerts.shown.empty());
    QTest::keyClicks(prompt->textField(), QStringLiteral("tunnel-secret"));
    QTest::keyClick(prompt->textField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return shownStatus(page).kind() == ConnectionStatus::Kind::connected; }));
    if (!keeps) {
        // The keyboard went back to the window, never to the notice: the
        // next Escape leaves it open.
        ASSERT_EQ(notKeptNotices().size(), 1u);
        QMessageBox* notice = notKeptNotices().front();
        EXPECT_FALSE(notice->isActiveWindow());
        QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : page->tabHost();
        EXPECT_NE(keys->window(), notice) << "the keyboard went to the notice";
        QTest::keyClick(keys, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_TRUE(notice->isVisible()) << "Escape closed the notice unseen";
    }

    // A new tab of the connection asks nothing.
    page->tabHost()->findChild<QAction*>(QStringLiteral("newTabAction"))->trigger();
    ASSERT_TRUE(waitFor([&] { return page->tabHost()->pageCount() == 2; }));
    ManagerWindow* tab = page->tabHost()->currentPage();
    ASSERT_TRUE(waitFor([&] {
        return shown<SSHPasswordDialog>() || shown<AuthInputViewController>() ||
               shownStatus(tab).kind() == ConnectionStatus::Kind::connected;
    }));
    EXPECT_FALSE(shown<SSHPasswordDialog>()) << "the passphrase was asked for again";
    EXPECT_FALSE(shown<AuthInputViewController>()) << "the password was asked for again";
    EXPECT_LE(notKeptNotices().size(), 1u);

    // The saved passphrase is where it was, never replaced by the typed one.
    if (keyring.kind() == test::KeyringKind::locked) {
        ASSERT_TRUE(keyring.unlock());
        EXPECT_EQ(keyring.stored(item), q(SshServer::passphrase()));
    }
}

// A passphrase ssh refused is never written to the keyring, whatever the
// keyring's state (here a locked one is opened while the question is up, so
// that a write would succeed), and never kept for the run: ssh asks again,
// and so does the next connect. Cancel then leaves the saved passphrase as
// it was. Only the passphrase ssh took is kept: written where the keyring
// answered the read, else used for the run, which is said once.
TEST_P(SavedPassphrase, ARefusedPassphraseIsNeverKept)
{
    const QString keyPath = q(sshd_->passphraseKeyPath());
    const QString item = QStringLiteral("SSH:") + keyPath;
    const QString right = q(SshServer::passphrase());
    vantor::test::RedisServer redis;
    ConfigPtr config = addConfig(QStringLiteral("tunnel"), redis.port(), q(redis.host()));
    config->overSSH = true;
    config->sshHost = q(sshd_->host());
    config->sshPort = sshd_->port();
    config->sshUsername = q(sshd_->user());
    config->sshPrivateKey = Bookmark::fromFilePath(keyPath);
    config->keepAlive = false;
    configs.update(config);
    ASSERT_TRUE(keyring.withhold(item, right));

    // Answers the question shown with `typed` (none: Cancel) and waits until it has gone.
    const auto answer = [](const std::optional<QString>& typed) {
        QPointer<SSHPasswordDialog> question = shown<SSHPasswordDialog>();
        ASSERT_TRUE(question);
        if (typed) {
            QTest::keyClicks(question->passwordInput(), *typed);
            question->findChild<QPushButton*>(QStringLiteral("confirmButton"))->click();
        } else {
            question->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        }
        ASSERT_TRUE(waitFor([&] { return !question || !question->isVisible(); }));
    };
    const auto itemIsAsBefore = [&] {
        if (keyring.kind() == test::KeyringKind::removed)
            EXPECT_FALSE(keyring.stored(item)) << "a refused passphrase was written";
        // Read with the keyring open, as after the user unlocked it.
        if (keyring.kind() == test::KeyringKind::locked) {
            EXPECT_TRUE(keyring.unlock());
            EXPECT_EQ(keyring.stored(item), right) << "the saved passphrase was replaced or removed";
        }
        EXPECT_EQ(keyring.writes(), 0);
        EXPECT_FALSE(SessionSecrets::shared().passphrase(keyPath)) << "a refused passphrase was kept for the run";
        EXPECT_TRUE(notKeptNotices().empty()) << "a refused passphrase was said to be used until Dravo quits";
    };

    ManagerWindow* page = open(config);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([] { return shown<SSHPasswordDialog>() != nullptr; })) << "no passphrase was asked for";
    // The user unlocks the keyring at its prompt.
    if (keyring.kind() == test::KeyringKind::locked)
        ASSERT_TRUE(keyring.unlock());
    answer(QStringLiteral("not the passphrase"));
    ASSERT_TRUE(waitFor([] { return shown<SSHPasswordDialog>() != nullptr; })) << "ssh did not ask again";
    itemIsAsBefore();
    answer(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return shownStatus(page).kind() == ConnectionStatus::Kind::sshError; }));
    itemIsAsBefore();

    // Reconnect asks again; the wrong one typed again is refused again.
    if (keyring.kind() == test::KeyringKind::locked)
        ASSERT_TRUE(test::PrivateKeyring::lock());
    test::manager::reconnect(page);
    ASSERT_TRUE(waitFor([] { return shown<SSHPasswordDialog>() != nullptr; })) << "the refused passphrase was used";
    answer(QStringLiteral("not the passphrase"));
    ASSERT_TRUE(waitFor([] { return shown<SSHPasswordDialog>() != nullptr; })) << "ssh did not ask again";
    itemIsAsBefore();
    answer(right);
    ASSERT_TRUE(waitFor([&] { return shownStatus(page).kind() == ConnectionStatus::Kind::connected; }));
    switch (keyring.kind()) {
    case test::KeyringKind::removed:
        // The keyring answered: nothing was saved, and now this is.
        EXPECT_EQ(keyring.stored(item), right);
        break;
    case test::KeyringKind::locked:
        ASSERT_TRUE(keyring.unlock());
        EXPECT_EQ(keyring.stored(item), right);
        [[fallthrough]];
    case test::KeyringKind::absent:
        EXPECT_EQ(SessionSecrets::shared().passphrase(keyPath), right);
        ASSERT_TRUE(waitFor([] { return !notKeptNotices().empty(); }));
        break;
    }
}

} // namespace
} // namespace dravo
