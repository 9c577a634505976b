/*
 * Writes PNG files of the preferences window and the quick-open window, once in the light and once
 * in the dark theme, and skips itself unless an output folder is given. Both tests build their
 * windows anew for each theme, wait until they are exposed and then grab them. The quick-open test
 * also installs a store and a connection manager as process-wide shared objects, and has to take
 * them down again before its local objects go out of scope.
 */
#include "PreferencesFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include "app/FilterWindowController.h"
#include "app/FloatingFilterModule.h"
#include "app/Theme.h"
#include "app/WindowHoldingService.h"
#include "app/preferences/PreferencePanes.h"
#include "app/preferences/PreferencesWindowController.h"
#include "browser/KeyListQuickOpen.h"
#include "browser/KeyListViewController.h"
#include "model/ConfigManager.h"
#include "model/EncoderMenu.h"
#include "platform/InMemoryKeychain.h"
#include "support/Patience.h"

namespace dravo {
namespace {

// Not a check: renders the preferences panes and the quick-open window for
// the documentation when DRAVO_SCREENSHOT_DIR names a folder.
class PreferenceScreenshots : public test::PreferencesFixture {
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (folder.isEmpty())
            GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    }
    // The theme applies to the whole application, so it is set back to 0 for the tests that
    // follow. This also runs after a skip.
    void TearDown() override { applyTheme(0); }

    QString folder;
};

TEST_F(PreferenceScreenshots, EachPaneInLightAndDarkTheme)
{
    // The scripts folder lies inside the fixture's temporary directory and does not exist yet.
    // Calling services() repeatedly is fine, since each bundle names the same folder.
    QDir().mkpath(services().scriptsFolder);
    QStringList scripts;
    for (const char* name : {"encoder_base32.py", "encoder_brotli.sh", "encoder_snappy"}) {
        const QString path = QDir(services().scriptsFolder).filePath(QString::fromLatin1(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.close();
        // The owner's execute permission makes these files runnable scripts and not just text
        // files.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        scripts << path;
    }
    // Enables just the second of the three scripts, so the encoder pane has both enabled and
    // disabled entries to show.
    setEnabledEncoderScripts(*settings, {QUrl::fromLocalFile(scripts[1])});

    for (auto [theme, suffix] : {std::pair{1, "light"}, std::pair{2, "dark"}}) {
        applyTheme(theme);
        PreferencesWindowController window(makePreferencePanes(services()));
        window.resize(620, 400);
        for (const QString& id : window.paneIdentifiers()) {
            window.showWindow(id);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // Exposure means the window is on screen, not that its pane has finished painting, so
            // the event loop runs a little longer before the grab.
            QTest::qWait(100);
            const QString name = QStringLiteral("preferences-%1-%2.png").arg(id, QString::fromLatin1(suffix));
            EXPECT_TRUE(window.grab().save(QDir(folder).filePath(name)));
        }
    }
}

TEST_F(PreferenceScreenshots, QuickOpenWindow)
{
    // The shared manager set up below is built on this local keychain, so it must be reset before
    // this function returns.
    InMemoryKeychain keychain;
    SettingsStore::setStandard(settings);
    ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
    for (auto [id, name, colour] : {std::tuple{"1", "users-primary", "blue"}, std::tuple{"2", "users-replica", "green"},
                                    std::tuple{"3", "orders", "red"}}) {
        auto config = std::make_shared<Config>(QString::fromLatin1(id), QString::fromLatin1(name),
                                               QStringLiteral("127.0.0.1"), 6379, QString(), false, QString(),
                                               SSLMode::disabled);
        config->colorName = QString::fromLatin1(colour);
        ConfigManager::shared().update(config);
    }
    for (auto [theme, suffix] : {std::pair{1, "light"}, std::pair{2, "dark"}}) {
        applyTheme(theme);
        test::PaneAlerts listAlerts;
        KeyListViewController list(listAlerts);
        // The sample mixes key types and places "users" at the start, in the middle and at the end
        // of names, so the phrase typed below finds matches of several kinds.
        list.controller().model().insertKeys({{"users", RedisKeyType::set},
                                              {"users:1001", RedisKeyType::hash},
                                              {"users:1001:sessions", RedisKeyType::zset},
                                              {"users:1002", RedisKeyType::hash},
                                              {"users:recent", RedisKeyType::list},
                                              {"cache:users:top", RedisKeyType::string},
                                              {"events:users", RedisKeyType::stream}},
                                             QStringLiteral(":"), 5);
        auto source = std::make_shared<KeyListQuickOpen>(&list, ConfigManager::shared(), nullptr);
        QWidget backdrop;
        backdrop.resize(900, 600);
        FilterWindowController* window = FloatingFilterModule::show(
            source, QStringLiteral("Search for connections and keys..."), true, true, nullptr, &backdrop);
        window->filterViewController()->insertText(QStringLiteral("users"));
        QTest::keyClick(window->filterViewController()->filterTextField(), Qt::Key_Down);
        // The phrase is looked up after a short pause; wait for the keys it finds.
        const auto showsKeys = [&] {
            // The colon matters: the connections "users-primary" and "users-replica" match the
            // phrase as well, so a title starting with just "users" would not prove that keys have
            // been found.
            for (const auto& item : window->itemsViewController()->items())
                if (item.title.startsWith(QLatin1String("users:")))
                    return true;
            return false;
        };
        ASSERT_TRUE(QTest::qWaitFor(showsKeys, vantor::test::patienceMs));
        QTest::keyClick(window->filterViewController()->filterTextField(), Qt::Key_Down);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(100);
        EXPECT_TRUE(window->grab().save(
            QDir(folder).filePath(QStringLiteral("quick-open-%1.png").arg(QString::fromLatin1(suffix)))));
        // The window's source holds a plain pointer to list, and the window was given backdrop.
        // Releasing it and flushing the deferred delete here destroys it while both still exist;
        // they go at the end of this iteration.
        WindowHoldingService::shared().hold(std::nullopt);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Undone in reverse order of set-up: first the manager, which was built on the store and the
    // keychain, then the standard store.
    ConfigManager::resetShared();
    SettingsStore::setStandard(nullptr);
}

} // namespace
} // namespace dravo
