#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "connections/AppNotifications.h"
#include "connections/ConnectionFormViews.h"
#include "connections/ConnectionSettingViewController.h"
#include "connections/FormFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

using Row = ConnectionSettingViewController::Row;

class ConnectionFormWidgetTest : public FormFixture {
  protected:
    // The form as the program shows it, answered through the test's seams.
    QPointer<ConnectionSettingViewController> open(std::optional<QString> id = std::nullopt) {
        ConnectionFormServices services{*manager, keychain, alerts, confirmer, center, {}, {}};
        services.pickFile = [this](QWidget*, const QString& title, const QString& folder) {
            pickTitles << title;
            pickFolders << folder;
            return nextPick;
        };
        services.showMoreSettings = [this](const QString& configId) { moreShown << configId; };
        auto* form = new ConnectionSettingViewController(services, std::move(id),
                                                         [this](const QString& configId) { callbacks << configId; });
        form->show();
        return form;
    }
    template <class T>
    static T* child(QWidget* form, const char* name) {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    static QLineEdit* secretField(QWidget* form, const char* view) {
        return child<PasswordInputView>(form, view)->passwordTextField();
    }
    static void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    RecordingAlerts alerts;
    ScriptedConfirmer confirmer;
    NotificationCenter center;
    std::optional<QString> nextPick;
    QStringList pickTitles, pickFolders, moreShown, callbacks;
};

TEST_F(ConnectionFormWidgetTest, RowsFollowTheTLSAndModeChoices) {
    auto form = open();
    EXPECT_EQ(form->saveButton()->text(), QStringLiteral("Create"));
    EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("deleteButton")));
    EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("moreButton")));
    EXPECT_FALSE(form->isRowShown(Row::sslClientCertificateRow));
    EXPECT_FALSE(form->isRowShown(Row::sshHostRow));
    EXPECT_FALSE(form->isRowShown(Row::passphraseRow));

    auto* ssl = child<QComboBox>(form, "sslModePicker");
    auto* mode = child<QComboBox>(form, "overSSHButton");
    EXPECT_EQ(ssl->count(), 3);
    choose(ssl, 2);
    EXPECT_TRUE(form->isRowShown(Row::sslClientCertificateRow));
    EXPECT_TRUE(form->isRowShown(Row::sslPrivateKeyRow));
    const struct {
        int mode;
        bool ssh;
    } modes[] = {{1, true}, {2, false}, {3, true}, {0, false}};
    for (const auto& row : modes) {
        choose(mode, row.mode);
        for (Row r : {Row::sshHostRow, Row::sshUserRow, Row::sshPasswordRow, Row::sshPrivateKeyRow})
            EXPECT_EQ(form->isRowShown(r), row.ssh) << row.mode;
        EXPECT_FALSE(form->isRowShown(Row::passphraseRow));
    }
    delete form;
}

TEST_F(ConnectionFormWidgetTest, CreatingAnnouncesTheNewConnection) {
    SavedConnectionList list(*manager, *settings, center);
    auto form = open();
    QTest::keyClicks(child<QLineEdit>(form, "nameTextField"), QStringLiteral("Cache"));
    auto* host = child<QLineEdit>(form, "hostTextField");
    QTest::keyClicks(host, QStringLiteral(" rediss://ops:pw1@cache.example.com:6390 "));
    emit host->editingFinished();
    EXPECT_EQ(host->text(), QStringLiteral("cache.example.com"));
    EXPECT_EQ(child<QLineEdit>(form, "portTextField")->text(), QStringLiteral("6390"));
    EXPECT_EQ(child<QLineEdit>(form, "usernameTextField")->text(), QStringLiteral("ops"));
    EXPECT_EQ(secretField(form, "passwordInputView")->text(), QStringLiteral("pw1"));
    EXPECT_EQ(child<QComboBox>(form, "sslModePicker")->currentIndex(), int(SSLMode::insecure));
    EXPECT_TRUE(form->isRowShown(Row::sslClientCertificateRow));
    choose(child<ColorPickerView>(form, "colorPickerView")->button(), 2);

    form->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!form); }, vantor::test::patienceMs));
    ASSERT_EQ(manager->configs().size(), 1u);
    const ConfigPtr saved = manager->configs().front();
    EXPECT_EQ(saved->name, QStringLiteral("Cache"));
    EXPECT_EQ(saved->colorName, QStringLiteral("red"));
    EXPECT_EQ(saved->sslMode, SSLMode::insecure);
    EXPECT_EQ(keychain.get(Config::passwordItemKey(saved->id)), QStringLiteral("pw1"));
    // Announced, so every open list shows it; no edit callback.
    EXPECT_TRUE(list.rowOfConfig(saved->id));
    EXPECT_TRUE(callbacks.isEmpty());
}

TEST_F(ConnectionFormWidgetTest, EditShowsTheStoredConnectionAndSavesBack) {
    ConfigPtr config = stored(QStringLiteral("A"), QStringLiteral("db.local"), 6400);
    config->storePassword = false;
    config->clusterMode = true;
    config->colorName = QStringLiteral("purple");
    config->sslMode = SSLMode::enabled;
    config->sshPrivateKey = Bookmark::fromFilePath(dir.filePath(QStringLiteral("moved")));
    manager->update(config);

    auto form = open(QStringLiteral("A"));
    EXPECT_EQ(form->saveButton()->text(), QStringLiteral("Save"));
    EXPECT_EQ(child<QLineEdit>(form, "hostTextField")->text(), QStringLiteral("db.local"));
    EXPECT_EQ(child<QComboBox>(form, "overSSHButton")->currentIndex(), 2);
    EXPECT_FALSE(form->isRowShown(Row::sshHostRow));
    EXPECT_EQ(child<ColorPickerView>(form, "colorPickerView")->button()->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(form, "sslModePicker")->currentIndex(), int(SSLMode::enabled));
    EXPECT_FALSE(secretField(form, "passwordInputView")->isEnabled());
    auto* keyView = child<PrivateKeyPickView>(form, "privateKeyPickView");
    EXPECT_EQ(keyView->filePathLabel()->text(), QStringLiteral("Failed to locate the file"));
    EXPECT_EQ(keyView->pickButton()->text(), QStringLiteral("Change..."));
    EXPECT_FALSE(keyView->clearButton()->isHidden());

    form->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!form); }, vantor::test::patienceMs));
    EXPECT_EQ(callbacks, QStringList{QStringLiteral("A")});
    const ConfigPtr saved = manager->find(QStringLiteral("A"));
    EXPECT_EQ(saved->sslMode, SSLMode::enabled);
    EXPECT_FALSE(saved->colorName);
    EXPECT_EQ(saved->sshPrivateKey, config->sshPrivateKey);
}

TEST_F(ConnectionFormWidgetTest, FailedKeychainWriteIsShownAndTheFormStays) {
    auto form = open();
    QTest::keyClicks(secretField(form, "passwordInputView"), QStringLiteral("pw"));
    keychain.setWritesFail(true);
    form->saveButton()->click();
    QTest::qWait(0);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown.front().messageText, QStringLiteral("Failed to save the password in the keychain."));
    EXPECT_TRUE(manager->configs().empty());

    // A refused port too.
    keychain.setWritesFail(false);
    auto* port = child<QLineEdit>(form, "portTextField");
    QTest::keyClicks(port, QStringLiteral("99999"));
    form->saveButton()->click();
    ASSERT_EQ(alerts.shown.size(), 2);
    EXPECT_TRUE(alerts.shown.back().informativeText.contains(QStringLiteral("1 to 65535")));
    EXPECT_TRUE(manager->configs().empty());
    delete form;
}

TEST_F(ConnectionFormWidgetTest, FilePickersRefuseWhatCannotBeUsed) {
    auto form = open();
    const QString key = writeFile(QStringLiteral("id_ed25519"));
    const QString pub = writeFile(QStringLiteral("id_ed25519.pub"));
    choose(child<QComboBox>(form, "overSSHButton"), 1);
    auto* keyView = child<PrivateKeyPickView>(form, "privateKeyPickView");
    EXPECT_EQ(keyView->pickButton()->text(), QStringLiteral("Select..."));
    EXPECT_TRUE(keyView->clearButton()->isHidden());

    nextPick = pub;
    keyView->pickButton()->click();
    EXPECT_EQ(pickFolders.last(), QDir::homePath() + QStringLiteral("/.ssh"));
    EXPECT_EQ(pickTitles.last(), QStringLiteral("Choose the private key you would like to use for connecting:"));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown.front().messageText, QStringLiteral("Failed to open the file."));
    EXPECT_FALSE(keyView->bookmark());

    nextPick = key;
    keyView->pickButton()->click();
    EXPECT_EQ(keyView->filePathLabel()->text(), key);
    EXPECT_EQ(keyView->pickButton()->text(), QStringLiteral("Change..."));
    EXPECT_FALSE(keyView->clearButton()->isHidden());

    // Cancelling the dialog keeps the file; Clear removes it.
    nextPick.reset();
    keyView->pickButton()->click();
    EXPECT_EQ(keyView->bookmark(), Bookmark::fromFilePath(key));
    keyView->clearButton()->click();
    EXPECT_FALSE(keyView->bookmark());
    EXPECT_TRUE(keyView->clearButton()->isHidden());

    choose(child<QComboBox>(form, "sslModePicker"), 1);
    nextPick = key;
    child<PrivateKeyPickView>(form, "sslClientCertificatePickView")->pickButton()->click();
    EXPECT_EQ(pickTitles.last(), QStringLiteral("Choose SSL client certificate:"));
    EXPECT_EQ(pickFolders.last(), QString());
    delete form;
}

TEST_F(ConnectionFormWidgetTest, DeleteAsksFirstAndMoreClosesWithoutSaving) {
    stored(QStringLiteral("A"));
    auto form = open(QStringLiteral("A"));
    child<QLineEdit>(form, "hostTextField")->setText(QStringLiteral("changed"));
    child<QPushButton>(form, "moreButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!form); }, vantor::test::patienceMs));
    EXPECT_EQ(moreShown, QStringList{QStringLiteral("A")});
    EXPECT_EQ(manager->find(QStringLiteral("A"))->host, QStringLiteral("127.0.0.1"));

    form = open(QStringLiteral("A"));
    confirmer.answers = {false, true};
    child<QPushButton>(form, "deleteButton")->click();
    ASSERT_EQ(confirmer.asked.size(), 1);
    EXPECT_TRUE(confirmer.asked.front().messageText.contains(QStringLiteral("\"A\"")));
    EXPECT_TRUE(manager->find(QStringLiteral("A")));
    EXPECT_TRUE(form);
    child<QPushButton>(form, "deleteButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!form); }, vantor::test::patienceMs));
    EXPECT_FALSE(manager->find(QStringLiteral("A")));
    EXPECT_EQ(callbacks, QStringList{QStringLiteral("A")});
}

TEST_F(ConnectionFormWidgetTest, PasswordStrategyEnablesTheField) {
    auto form = open();
    auto* view = child<PasswordInputView>(form, "passwordInputView");
    choose(view->passwordStrategyPicker(), 1);
    EXPECT_FALSE(view->passwordTextField()->isEnabled());
    choose(view->passwordStrategyPicker(), 0);
    EXPECT_TRUE(view->passwordTextField()->isEnabled());

    // Cancel changes nothing.
    form->cancelButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!form); }, vantor::test::patienceMs));
    EXPECT_TRUE(manager->configs().empty());
}

}  // namespace
}  // namespace dravo::test
