#pragma once

// What the manager-window benches share: stand-ins for the alerts and
// sheets no one answers, a server with a saved connection to it, and the
// count of keys a window lists.

#include "app/BrowserKeyListPane.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "app/ManagerWindowOpener.h"
#include "browser/TreeFolder.h"
#include "connections/WindowOpener.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "support/RedisServer.h"

#include <QTemporaryDir>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace dravo::bench {

struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

struct NoSheets : ConnectionSheets {
    void newServer(QWidget*) override {}
    void editConnection(const ConfigPtr&, QWidget*, std::function<void()>) override {}
    void exportConnection(const ConfigPtr&, QWidget*) override {}
};

// A server holding `keys` keys ("key:N"), its connection saved in settings
// of their own, and the opener a user's choice of it goes through.
struct SavedConnection {
    static vantor::test::RedisServerOptions serverOptions()
    {
        vantor::test::RedisServerOptions options;
        options.enableDebugCommand = true;
        return options;
    }

    explicit SavedConnection(int keys)
        : server(serverOptions()),
          settings(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")))),
          configs(*settings, keychain),
          opener(ManagerServices{configs, *settings, alerts, keychain, sheets, {}, {}, {}, {}}, {}, [] {}),
          config(std::make_shared<Config>(Config::makeId(), QStringLiteral("bench"), QStringLiteral("127.0.0.1"),
                                          server.port(), QString(), true, QString(), SSLMode::disabled))
    {
        server.cli({"DEBUG", "POPULATE", std::to_string(keys), "key"});
        SettingsStore::setStandard(settings);
        configs.update(config);
    }

    vantor::test::RedisServer server;
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> settings;
    InMemoryKeychain keychain;
    ConfigManager configs;
    NoAlerts alerts;
    NoSheets sheets;
    ManagerWindowOpener opener;
    ConfigPtr config;
};

inline std::size_t listedKeys(ManagerWindow* page)
{
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = main ? dynamic_cast<BrowserKeyListPane*>(main->keyListViewController()) : nullptr;
    return pane ? pane->view()->controller().model().root().keyLeafMap().size() : 0;
}

} // namespace dravo::bench
