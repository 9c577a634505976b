#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include "connections/ConnectionConfigViewController.h"
#include "connections/ConnectionFormSheets.h"
#include "connections/ConnectionFormViews.h"
#include "connections/ConnectionSettingViewController.h"
#include "connections/ExportConnectionViewController.h"
#include "connections/FormFixture.h"
#include "connections/ProtectionLevelViewController.h"
#include "connections/ScriptedConfirmer.h"

namespace dravo::test {
namespace {

// Pictures of the sheets for the docs: written only when
// DRAVO_SCREENSHOT_DIR names a folder.
class FormScreenshotTest : public FormFixture {
  protected:
    void SetUp() override {
        out = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (out.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        QDir().mkpath(out);
    }

    void shoot(QWidget* widget, const QString& name) {
        widget->show();
        widget->adjustSize();
        QTest::qWait(50);
        EXPECT_TRUE(widget->grab().save(out + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }

    ConnectionSettingViewController* form(std::optional<QString> id = std::nullopt) {
        ConnectionFormServices services{*manager, keychain, alerts, confirmer, center, {}, {}};
        return new ConnectionSettingViewController(services, std::move(id), nullptr);
    }
    static void set(QWidget* form, const char* name, const QString& text) {
        form->findChild<QLineEdit*>(QString::fromLatin1(name))->setText(text);
    }
    static void choose(QWidget* form, const char* name, int index) {
        auto* box = form->findChild<QComboBox*>(QString::fromLatin1(name));
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    QString out;
    RecordingAlerts alerts;
    ScriptedConfirmer confirmer;
    NotificationCenter center;
};

TEST_F(FormScreenshotTest, ConnectionSheets) {
    std::unique_ptr<ConnectionSettingViewController> tcp(form());
    set(tcp.get(), "nameTextField", QStringLiteral("Local cache"));
    set(tcp.get(), "hostTextField", QStringLiteral("127.0.0.1"));
    set(tcp.get(), "portTextField", QStringLiteral("6379"));
    tcp->findChild<PasswordInputView*>(QStringLiteral("passwordInputView"))->passwordTextField()->setText(
        QStringLiteral("secret"));
    shoot(tcp.get(), QStringLiteral("connection-form-tcp"));

    const QString cert = writeFile(QStringLiteral("client.crt"));
    std::unique_ptr<ConnectionSettingViewController> tls(form());
    set(tls.get(), "nameTextField", QStringLiteral("Production (TLS)"));
    set(tls.get(), "hostTextField", QStringLiteral("cache.example.com"));
    set(tls.get(), "portTextField", QStringLiteral("6380"));
    set(tls.get(), "usernameTextField", QStringLiteral("ops"));
    choose(tls.get(), "sslModePicker", 2);
    choose(tls.get(), "colorPickerButton", 2);
    tls->findChild<PrivateKeyPickView*>(QStringLiteral("sslClientCertificatePickView"))
        ->setBookmark(Bookmark::fromFilePath(cert));
    tls->findChild<PrivateKeyPickView*>(QStringLiteral("sslPrivateKeyPickView"))
        ->setBookmark(Bookmark::fromFilePath(dir.filePath(QStringLiteral("client.key"))));
    shoot(tls.get(), QStringLiteral("connection-form-tls"));

    const QString key = writeFile(QStringLiteral("id_ed25519"));
    std::unique_ptr<ConnectionSettingViewController> ssh(form());
    set(ssh.get(), "nameTextField", QStringLiteral("Behind the bastion"));
    set(ssh.get(), "hostTextField", QStringLiteral("10.0.3.17"));
    choose(ssh.get(), "overSSHButton", 1);
    set(ssh.get(), "sshHostTextField", QStringLiteral("bastion.example.com"));
    set(ssh.get(), "sshPortTextField", QStringLiteral("22"));
    set(ssh.get(), "sshUsernameTextField", QStringLiteral("deploy"));
    ssh->findChild<PrivateKeyPickView*>(QStringLiteral("privateKeyPickView"))->setBookmark(Bookmark::fromFilePath(key));
    shoot(ssh.get(), QStringLiteral("connection-form-ssh"));

    stored(QStringLiteral("C"), QStringLiteral("node-1.cluster.internal"), 7000);
    manager->find(QStringLiteral("C"))->clusterMode = true;
    std::unique_ptr<ConnectionSettingViewController> cluster(form(QStringLiteral("C")));
    shoot(cluster.get(), QStringLiteral("connection-form-cluster-edit"));
}

TEST_F(FormScreenshotTest, SettingsProtectionAndExport) {
    ConfigPtr config = stored(QStringLiteral("A"));
    config->scanCount = 500;
    auto json = std::make_shared<ContentRule>();
    json->keyNamePattern = QStringLiteral("session:*");
    json->keyType = RedisKeyType::string;
    json->preferredViewer = 1;
    auto packed = std::make_shared<ContentRule>();
    packed->keyNamePattern = QStringLiteral("cache:*");
    packed->preferredEncoder = Encoder::builtIn(QStringLiteral("messagePack"));
    config->contentRules = std::vector<ContentRulePtr>{json, packed};
    manager->update(config);

    ConnectionConfigServices services{*manager, *settings, {}, [](const QString&) {},
                                      QUrl::fromLocalFile(QStringLiteral("/usr/share/dravo/help/content-rules.html"))};
    ConnectionConfigViewController general(services, QStringLiteral("A"));
    shoot(&general, QStringLiteral("connection-settings-general"));
    ConnectionConfigViewController rules(services, QStringLiteral("A"), 1);
    rules.findChild<QTableWidget*>(QStringLiteral("tableView"))->selectRow(0);
    shoot(&rules, QStringLiteral("connection-settings-content-rules"));

    // The rule sheet as the Content Rules tab presents it, editing a rule.
    ConnectionFormSheets sheets(
        ConnectionSheetServices{*manager, *settings, keychain, alerts, confirmer, center, {}, {}, {}, {}, {}});
    const std::unique_ptr<QWidget> window(sheets.showSettingsWindow(QStringLiteral("A"), nullptr, 1));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->findChild<QTableWidget*>(QStringLiteral("tableView"))->selectRow(0);
    window->findChild<QPushButton*>(QStringLiteral("editButton"))->click();
    auto* ruleSheet = window->findChild<QDialog*>(QStringLiteral("contentRuleEditor"));
    ASSERT_TRUE(ruleSheet);
    shoot(ruleSheet, QStringLiteral("content-rule-sheet"));

    std::unique_ptr<ProtectionLevelViewController> protection(
        new ProtectionLevelViewController(*manager, alerts, QStringLiteral("A")));
    protection->alertButton()->click();
    shoot(protection.get(), QStringLiteral("protection-level"));

    std::unique_ptr<ExportConnectionViewController> exporter(
        new ExportConnectionViewController(config, keychain, alerts, confirmer, {}));
    exporter->findChild<QLineEdit*>(QStringLiteral("passwordTextField"))->setText(QStringLiteral("short"));
    exporter->findChild<QCheckBox*>(QStringLiteral("includePasswordsButton"))->setChecked(true);
    shoot(exporter.get(), QStringLiteral("export-connection"));
}

}  // namespace
}  // namespace dravo::test
