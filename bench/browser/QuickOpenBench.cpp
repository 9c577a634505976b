// Times the quick-open window's query over a key tree of a million keys:
// from a phrase to its ranked items (the part of a keystroke that grows
// with the tree). Prints figures; run on demand:
//   quick_open_bench [keys=1000000] [rounds=20]

#include "browser/KeyListQuickOpen.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace dravo;

namespace {

// Discards each alert, so the list controller gets the presenter it requires without a window
// opening during the run.
struct NoAlerts : AlertPresenter {
    void present(const Alert&, QObject*) override {}
};

} // namespace

int main(int argc, char* argv[])
{
    // Must come before QApplication is constructed, since Qt picks its platform plugin there;
    // offscreen lets the run work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Both counts need to be at least 1: the middle key and the median are read by index further
    // down.
    const int keyCount = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;

    QTemporaryDir dir;
    auto settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    SettingsStore::setStandard(settings);
    InMemoryKeychain keychain;
    ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
    // Names run from "server 0" to "server 19", so the phrase "server 1" is a prefix of eleven of
    // them: 1 and 10 to 19.
    for (int i = 0; i < 20; ++i) {
        ConfigManager::shared().update(std::make_shared<Config>(QStringLiteral("c%1").arg(i),
                                                                QStringLiteral("server %1").arg(i),
                                                                QStringLiteral("127.0.0.1"), 6379, QString(), false,
                                                                QString(), SSLMode::disabled));
    }

    // Names like the ones people keep: a few prefixes, ids, some deeper.
    NoAlerts alerts;
    KeyListViewController list(alerts);
    // The fixed seed, with a plain modulo below instead of a library distribution, gives the same
    // keys on every run.
    std::mt19937 random(7);
    const char* prefixes[] = {"user", "session", "cache:page", "order", "queue:jobs", "feature"};
    QList<RedisKey> keys;
    keys.reserve(keyCount);
    for (int i = 0; i < keyCount; ++i) {
        const char* prefix = prefixes[random() % 6];
        // The running number keeps names unique whatever prefix is drawn; "cache:page" with 7
        // gives "cache:page:7", one level deeper than "user:7".
        keys.append(RedisKey{QByteArray(prefix) + ':' + QByteArray::number(i), RedisKeyType::string});
    }
    // Started after the names are built, so the figure covers insertKeys alone.
    QElapsedTimer filing;
    filing.start();
    list.controller().model().insertKeys(keys, QStringLiteral(":"), 5);
    std::printf("tree of %d keys filed in %.0f ms\n", keyCount, double(filing.nsecsElapsed()) / 1e6);

    KeyListQuickOpen quickOpen(&list, ConfigManager::shared(), nullptr);
    // With the default million keys this is the key numbered 500000, a full name that occurs once.
    const QString exact = QString::fromLatin1(keys[keyCount / 2].name);
    const QStringList phrases{QStringLiteral("u"),        QStringLiteral("user"),   QStringLiteral("order:42"),
                              QStringLiteral("server 1"), exact,                    QStringLiteral("db3"),
                              QStringLiteral("nothing-matches-this")};
    for (const QString& phrase : phrases) {
        std::vector<double> times;
        qsizetype found = 0;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer timer;
            timer.start();
            found = quickOpen.itemsForPhrase(phrase).size();
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        // Sorting puts the median at the middle index and the maximum last; with 20 rounds, index
        // 10 is the upper of the two middle times.
        std::sort(times.begin(), times.end());
        std::printf("%-24s items %2lld  median %7.3f ms  max %7.3f ms\n", qPrintable(phrase), qlonglong(found),
                    times[times.size() / 2], times.back());
    }
    // The shared manager was built from the local settings and keychain, so it is dropped while
    // both still exist.
    ConfigManager::resetShared();
    SettingsStore::setStandard(nullptr);
    return 0;
}
