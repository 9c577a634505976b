#include "app/ErrorAlertPresenter.h"
#include "connections/ConnectionImports.h"
#include "connections/ConnectionSidebarViewController.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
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
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.ini")));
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
    EXPECT_TRUE(box->informativeText().contains(settings.filePath()));
    EXPECT_FALSE(signedIn);
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), vantor::test::patienceMs);
    if (const QString out = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !out.isEmpty())
        EXPECT_TRUE(box->grab().save(out + QStringLiteral("/cloud-import-not-set-up.png")));
    box->close();
}

} // namespace
} // namespace dravo
