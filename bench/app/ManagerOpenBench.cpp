// Opens a saved connection in a manager window again and again, on loopback,
// and times two moments from the call of the opener: the window title that
// names the server version, and the first keys in the key list. Prints
// figures; run on demand (offscreen unless a display is set):
//   manager_open_bench [rounds=30] [keys=10000]

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "ManagerBenchSupport.h"
#include "app/BrowserKeyListPane.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "app/ManagerWindowOpener.h"
#include "browser/TreeFolder.h"
#include "connections/WindowOpener.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "support/RedisServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace dravo;
using dravo::bench::listedKeys;

namespace {

void report(const char* what, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %7.2f ms   min %7.2f ms   p90 %7.2f ms   max %7.2f ms   (%zu rounds)\n", what,
                ms[ms.size() / 2], ms.front(), ms[ms.size() * 9 / 10], ms.back(), ms.size());
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int keys = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    dravo::bench::SavedConnection saved(keys);
    auto& opener = saved.opener;
    const ConfigPtr config = saved.config;

    std::printf("Opening a saved connection on loopback, %d keys in the database\n", keys);
    std::vector<double> toTitle, toKeys;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
        if (!page)
            return 1;
        double titleMs = -1, keysMs = -1;
        QObject::connect(page, &ManagerWindow::titleChanged, page, [&] {
            if (titleMs < 0 && page->title().contains(QStringLiteral("(Redis ")))
                titleMs = double(timer.nsecsElapsed()) / 1e6;
        });
        auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
        auto* pane = dynamic_cast<BrowserKeyListPane*>(main->keyListViewController());
        auto keysShown = [&] {
            if (keysMs < 0 && listedKeys(page) > 0)
                keysMs = double(timer.nsecsElapsed()) / 1e6;
        };
        KeyListModel& model = pane->view()->controller().model();
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, page, keysShown);
        QObject::connect(&model, &QAbstractItemModel::modelReset, page, keysShown);
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, page, keysShown);
        while ((titleMs < 0 || keysMs < 0) && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (titleMs < 0 || keysMs < 0) {
            std::fprintf(stderr, "round %d timed out\n", round);
            return 1;
        }
        toTitle.push_back(titleMs);
        toKeys.push_back(keysMs);
        delete page->tabHost();
        QCoreApplication::processEvents();
    }
    report("to the versioned title", toTitle);
    report("to the first keys shown", toKeys);
    SettingsStore::setStandard(nullptr);
    return 0;
}
