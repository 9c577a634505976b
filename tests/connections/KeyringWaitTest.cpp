// Sheets whose keyring call waits (the keyring's unlock prompt is up) while
// the window they belong to closes.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "connections/ConnectionFormViews.h"
#include "connections/ConnectionSettingViewController.h"
#include "connections/ExportConnectionViewController.h"
#include "connections/ImportURLViewController.h"
#include "connections/ScriptedConfirmer.h"
#include "model/ConfigManager.h"
#include "model/ConnectionFile.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "support/Patience.h"
#include "support/WaitingKeyring.h"

namespace dravo::test {
namespace {

using Call = WaitingKeyring::Call;

// Holds what the three sheets need, in an order that matters: settings takes its path from dir,
// and manager is built from *settings and keyring, so those must already be constructed when
// manager is.
class KeyringWaitTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings =
        std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    WaitingKeyring keyring;
    ConfigManager manager{*settings, keyring};
    RecordingAlerts alerts;
    ScriptedConfirmer confirmer;
    NotificationCenter center;
};

// The sheet's save runs its keyring call to its end on a sheet that still
// stands, and what it saves is all there once the window has gone.
TEST_F(KeyringWaitTest, AWindowClosedWhileTheKeyringWaitsTakesItsSheetAfterTheCall) {
    const QString exported = dir.filePath(QStringLiteral("A.dravoconnection"));
    struct Case {
        const char* name;
        // The kind of keyring call during which the window gets closed. It has to be one that the
        // sheet's save really makes, or the window stays open and the case fails.
        Call call;
        // Opens the sheet over the window, fills it in; gives its save button.
        std::function<QPushButton*(QWidget* window)> open;
        // What the save left behind.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"the new connection form writes the typed password", Call::write,
         [&](QWidget* window) {
             // The window is passed as the form's last argument and nothing here deletes the form,
             // so it is meant to go when the window goes.
             ConnectionFormServices services{manager, keyring, alerts, confirmer, center, {}, {}};
             auto* form = new ConnectionSettingViewController(services, std::nullopt, {}, window);
             form->show();
             QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("hostTextField")), QStringLiteral("db.local"));
             QTest::keyClicks(form->findChild<PasswordInputView*>(QStringLiteral("passwordInputView"))->passwordTextField(),
                              QStringLiteral("typed"));
             return form->saveButton();
         },
         [&] {
             // ASSERT_EQ leaves the enclosing function, here the lambda, so front() is not reached
             // on an empty list. The macro needs a function that returns void, which is why check
             // has that type.
             ASSERT_EQ(manager.configs().size(), 1u);
             EXPECT_EQ(keyring.get(manager.configs().front()->passwordKeychainId), QStringLiteral("typed"));
         }},
        {"the export sheet reads the passwords it includes", Call::read,
         [&](QWidget* window) {
             // The connection is stored with a password item key, and the next lines put "saved"
             // under that key, so the export has a password to read.
             auto config = std::make_shared<Config>(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("h"), 1,
                                                    Config::passwordItemKey(QStringLiteral("A")), true, QString(),
                                                    SSLMode::disabled);
             manager.update(config);
             keyring.set(config->passwordKeychainId, QStringLiteral("saved"));
             // The callback answers at once with the fixed path, so no file dialog has to be
             // operated, and check knows where to look.
             auto* sheet = new ExportConnectionViewController(
                 config, keyring, alerts, confirmer,
                 [&](QWidget*, const QString&, const QString&) { return std::optional<QString>(exported); }, window);
             sheet->show();
             QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("passwordTextField")), QStringLiteral("seal"));
             // Including passwords is what makes the save read the keyring; the case waits for
             // exactly that read.
             sheet->findChild<QCheckBox*>(QStringLiteral("includePasswordsButton"))->click();
             return sheet->saveButton();
         },
         [&] {
             const auto bytes = connectionfile::readFile(exported);
             ASSERT_TRUE(std::holds_alternative<QByteArray>(bytes));
             // The file opens with the password typed into the sheet, "seal". Finding "saved"
             // inside shows that the keyring's answer still reached the file although the window
             // was closed during the read.
             const auto opened = connectionfile::open(std::get<QByteArray>(bytes), QStringLiteral("seal"));
             ASSERT_TRUE(std::holds_alternative<QByteArray>(opened));
             EXPECT_TRUE(std::get<QByteArray>(opened).contains("saved"));
         }},
        {"the import sheet writes the link's password", Call::write,
         [&](QWidget* window) {
             auto* sheet = new ImportURLViewController(
                 keyring, alerts,
                 [&](const ConfigPtr& config) {
                     // The connection made from the link is stored here, and the empty optional
                     // reports that no error occurred.
                     manager.update(config);
                     return std::optional<DravoError>();
                 },
                 window);
             sheet->show();
             // The user name before the colon is left empty, so "linked", between the colon and
             // the @, is the password that check expects in the keyring.
             QTest::keyClicks(sheet->textField(), QStringLiteral("redis://:linked@db.local:6400"));
             return sheet->saveButton();
         },
         [&] {
             ASSERT_EQ(manager.configs().size(), 1u);
             EXPECT_EQ(keyring.get(manager.configs().front()->passwordKeychainId), QStringLiteral("linked"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because remove() changes the manager's list while the loop runs. Connections of
        // the case before must go, since two of the checks expect exactly one.
        const std::vector<ConfigPtr> earlier = manager.configs();
        for (const ConfigPtr& config : earlier) manager.remove(config->id);
        // The QPointer becomes null when the window is destroyed, which is how the wait below
        // notices it. Without WA_DeleteOnClose, close() would just hide the window.
        QPointer<QWidget> window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        QPushButton* save = c.open(window);
        // Must be set up before the click, because the save makes its keyring call from there.
        keyring.during(c.call, [&] { window->close(); });
        save->click();
        // Proves that the expected keyring call took place and closed the window midway; otherwise
        // the checks after it would say nothing about waiting.
        EXPECT_TRUE(keyring.acted());
        // Qt deletes a window closed this way from the event loop, not inside close(), so the loop
        // has to run before the pointer can become null.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.isNull(); }, vantor::test::patienceMs));
        EXPECT_TRUE(alerts.shown.empty());
        c.check();
    }
}

}  // namespace
}  // namespace dravo::test
