#include "app/ErrorAlertPresenter.h"
#include "connections/ConnectionImports.h"
#include "connections/ConnectionSidebarViewController.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

// Out of the box the sidebar's "Import from Cloud Provider..." answers with
// a sheet on its window that says the import is not set up and how to set it
// up; nothing opens a browser.
TEST(CloudImportAlert, NotSetUpIsASheetOnTheWindow)
{
    // The settings file where the program keeps it, for a user whose home is
    // /home/alice: the alert (and its picture) shows what a user sees. It is
    // only read; nothing is written there.
    const QByteArray home = qgetenv("HOME"), configHome = qgetenv("XDG_CONFIG_HOME");
    const bool hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/alice");
    qunsetenv("XDG_CONFIG_HOME");
    const QString settingsFile = SettingsStore::defaultFilePath();
    qputenv("HOME", home);
    if (hadConfigHome)
        qputenv("XDG_CONFIG_HOME", configHome);
    ASSERT_EQ(settingsFile, QStringLiteral("/home/alice/.config/Dravo/Dravo.ini"));
    const bool existed = QFile::exists(settingsFile);
    SettingsStore settings(settingsFile);
    InMemoryKeychain keychain;
    ConfigManager configs(settings, keychain);
    NotificationCenter center;
    ErrorAlertPresenter alerts;
    bool signedIn = false;
    ConnectionImports imports(ConnectionImportServices{
        configs, keychain, alerts, center, settings, {}, {},
        [&](const CloudProviderSettings&, QObject*, CloudSignInDone) { signedIn = true; }, {}});
    QWidget window;
    window.resize(640, 420);
    ConnectionSidebarViewController sidebar(QStringLiteral("421"), &imports, &window);
    sidebar.resize(200, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAction* cloud = nullptr;
    for (QAction* action : sidebar.importMenu()->actions())
        if (action->data().toInt() == ConnectionSidebarViewController::importFromCloudProvider)
            cloud = action;
    ASSERT_TRUE(cloud);
    cloud->trigger();

    auto* box = window.findChild<QMessageBox*>(QStringLiteral("errorAlert"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("The cloud import is not set up."));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("/home/alice/.config/Dravo/Dravo.ini")))
        << box->informativeText().toStdString();
    EXPECT_FALSE(signedIn);
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), vantor::test::patienceMs);
    if (const QString out = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !out.isEmpty())
        EXPECT_TRUE(box->grab().save(out + QStringLiteral("/cloud-import-not-set-up.png")));
    box->close();
    EXPECT_EQ(QFile::exists(settingsFile), existed);
}

} // namespace
} // namespace dravo
