/*
 * Starts a redis-server for the test, saves a connection to it in a fresh shared ConfigManager and
 * drives a key browser window on one of its databases. openWindow comes first: it waits until the
 * key list has loaded the database and the named keys, which the lookups and clicks on the page
 * depend on. Changes from outside go in through other and line, while sent reads back what the
 * window itself asked and expectBarOfServer compares the key's bar with the server's own answers.
 */
#pragma once

#include "ManagerFixture.h"

#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "connect/AuditRedis.h"
#include "support/RedisServer.h"
#include "values/KeyContentView.h"
#include "values/KeyMetadataModel.h"

namespace dravo::test::manager {

// A connection window on database 3 of a server of the test's own; another
// client changes the keys under it, and the window is used as a user does
// (F5, the Refresh button, clicks in the key list).
class KeyWindowFixture : public ManagerFixture {
protected:
    static constexpr qint64 db = 3;

    void SetUp() override
    {
        // A skip leaves server and config null; the test body does not run then, but TearDown
        // still does.
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        config = addConfig(QStringLiteral("types"), server->port());
        // The shared manager is replaced before update, or the connection would be saved in the
        // previous one.
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
    }
    void TearDown() override { ConfigManager::resetShared(); }

    // The other client, in the window's database.
    std::string other(std::vector<std::string> args)
    {
        // The database option has to stand before the command: {"GET", "a"} becomes -n 3 GET a.
        args.insert(args.begin(), {"-n", std::to_string(db)});
        return server->cli(args);
    }
    std::string line(std::vector<std::string> args)
    {
        std::string text = other(std::move(args));
        // Strips the line ends of the reply so that it can be compared or parsed; a value that
        // itself ends in line feeds loses those too.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    static MainSplitViewController* mainOf(ManagerWindow* page)
    {
        return qobject_cast<MainSplitViewController*>(page->contentViewController());
    }
    // Null while the window has no BrowserKeyListPane; openWindow polls on that. The other helpers
    // use the result unchecked, so they need a page that openWindow has finished waiting for.
    static KeyListViewController* keyListOf(ManagerWindow* page)
    {
        auto* pane = dynamic_cast<BrowserKeyListPane*>(mainOf(page)->keyListViewController());
        return pane ? pane->view() : nullptr;
    }
    static TreeLeaf* leafOf(ManagerWindow* page, const QByteArray& name)
    {
        return keyListOf(page)->controller().model().root().keyLeafMap().find(name);
    }
    static KeyContentView* contentOf(ManagerWindow* page)
    {
        return qobject_cast<KeyContentView*>(mainOf(page)->contentContainer()->contentViewController());
    }
    ManagerWindow* openWindow(std::initializer_list<QByteArray> names)
    {
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, db, std::nullopt));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        page->tabHost()->resize(1100, 700);
        // The order of the conditions matters: leafOf goes through keyListOf, so the null check
        // comes first. With no names, the wait is for the database alone. A timeout is recorded as
        // a failure, yet the page is still returned.
        EXPECT_TRUE(waitFor([&] {
            return keyListOf(page) && keyListOf(page)->controller().currentDB() == db &&
                   std::all_of(names.begin(), names.end(), [&](const QByteArray& n) { return leafOf(page, n); });
        }));
        return page;
    }
    static void clickKey(ManagerWindow* page, const QByteArray& name)
    {
        KeyListOutlineView* outline = keyListOf(page)->outlineView();
        KeyListModel& model = keyListOf(page)->controller().model();
        const QModelIndex row = model.indexOf(KeyListItem(model.root().keyLeafMap().find(name)));
        // visualRect is in viewport coordinates and depends on the scroll position, so the row is
        // scrolled into view before its centre is taken.
        outline->scrollTo(row);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(row).center());
    }
    // The commands the window's connection sent, upper-cased, with their
    // first two arguments ("OBJECT ENCODING h8").
    static QStringList sent(ManagerWindow* page)
    {
        QStringList lines;
        const auto audit = AuditRedis::lookup(*keyListOf(page)->controller().redis());
        // A connection without an audit gives an empty list, just like one that has sent nothing.
        if (!audit)
            return lines;
        for (const CommandHistoryItem& item : audit->history()) {
            QString text = item.command.toUpper();
            // Further arguments are dropped: SET a b EX 10 is listed as "SET a b". The arguments
            // keep their case.
            for (std::size_t i = 0; i < std::min<std::size_t>(2, item.args.size()); ++i) {
                const RedisArg& arg = item.args[i];
                text += u' ' + (arg.bytes() ? QString::fromUtf8(*arg.bytes()) : arg.text() ? *arg.text() : QString());
            }
            lines << text;
        }
        return lines;
    }
    // The bar shows the server's figures for the key as it is now.
    void expectBarOfServer(KeyContentView* content, const char* key)
    {
        const QString encoding = QString::fromStdString(line({"OBJECT", "ENCODING", key}));
        // stoll throws on a reply that is not a number, so the key has to exist on the server.
        // Both figures are read once, before the wait, so the key must not change during it.
        const QString memory = KeyMetadataModel::memoryText(std::stoll(line({"MEMORY", "USAGE", key})));
        EXPECT_TRUE(waitFor([&] {
            return content->metadata()->value().encoding == encoding && content->metadata()->value().memory == memory;
        })) << "shows " << content->metadata()->value().encoding.value_or("nothing").toStdString() << ", "
            << content->metadata()->value().memory.value_or("nothing").toStdString() << " for "
            << encoding.toStdString() << ", " << memory.toStdString();
    }

    std::unique_ptr<vantor::test::RedisServer> server;
    ConfigPtr config;
};

} // namespace dravo::test::manager
