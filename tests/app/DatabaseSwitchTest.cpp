#include "ManagerFixture.h"
#include "WindowParts.h"

#include "app/AppKeyActionServices.h"
#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/KeyMenuItems.h"
#include "browser/TreeFolder.h"
#include "connections/Confirmer.h"
#include "dialogs/AddRowViewControllers.h"
#include "dialogs/CollectionSheetsInstaller.h"
#include "dialogs/CopyToViewController.h"
#include "dialogs/CreateKeyViewController.h"
#include "dialogs/DuplicateKeyViewController.h"
#include "dialogs/ExpireKeyViewController.h"
#include "dialogs/ModalSheet.h"
#include "model/ConnectionItem.h"
#include "dialogs/RenameKeyViewController.h"
#include "editor/CotTextView.h"
#include "platform/NestedLoopGuard.h"
#include "support/RedisServer.h"
#include "support/ReplyHoldingProxy.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>
#include <QToolButton>

#include <functional>

namespace dravo {
namespace {

using test::manager::click;
using test::manager::openBox;
using test::manager::waitFor;
using test::manager::addHashRow;
using test::manager::keyListOf;
using test::manager::rowOf;
using test::manager::contentOf;
using test::manager::readyText;
using test::manager::typeAtEnd;

// What the server ran, as MONITOR shows it: "<db> <COMMAND> <args…>" with
// the client's address.
class Monitor {
public:
    explicit Monitor(int port)
    {
        process_.start(QStringLiteral("redis-cli"),
                       {QStringLiteral("-p"), QString::number(port), QStringLiteral("monitor")});
        EXPECT_TRUE(process_.waitForStarted());
        EXPECT_TRUE(waitFor([&] { return read().contains("OK"); }));
    }
    ~Monitor()
    {
        process_.kill();
        process_.waitForFinished();
    }
    struct Command {
        QString address;
        QStringList words; // the database first, then the command upper-cased and its arguments
    };
    // Where what the server runs from now on begins.
    qsizetype mark() { return commands().size(); }
    std::vector<Command> commands()
    {
        static const QRegularExpression line(QStringLiteral(R"(^\S+ \[(\d+) ([^\]]+)\] (.*)$)"));
        static const QRegularExpression word(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
        std::vector<Command> all;
        for (const QString& text : QString::fromUtf8(read()).split(u'\n')) {
            const auto match = line.match(text.trimmed());
            if (!match.hasMatch())
                continue;
            Command command{match.captured(2), {match.captured(1)}};
            for (auto it = word.globalMatch(match.captured(3)); it.hasNext();)
                command.words << it.next().captured(1);
            if (command.words.size() > 1)
                command.words[1] = command.words[1].toUpper();
            all.push_back(std::move(command));
        }
        return all;
    }
    // The commands of the clients at `addresses` from `from` on, each as
    // "<db> <COMMAND> <args…>".
    QStringList of(const QStringList& addresses, qsizetype from = 0)
    {
        QStringList found;
        const std::vector<Command> all = commands();
        for (std::size_t i = std::size_t(from); i < all.size(); ++i)
            if (addresses.contains(all[i].address))
                found << all[i].words.join(u' ');
        return found;
    }

private:
    const QByteArray& read()
    {
        output_ += process_.readAllStandardOutput();
        return output_;
    }
    QProcess process_;
    QByteArray output_;
};

// Answers the delete question with Delete, after running `whileAsked` in
// the question's nested loop (as a message box's would run).
class ScriptedConfirmer : public Confirmer {
public:
    bool confirm(const Confirmation& question, QObject*) override
    {
        asked << question.messageText;
        NestedLoopScope nested;
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        return true;
    }
    std::function<void()> whileAsked;
    QStringList asked;
};

// The file panel of an export answers with a file of the test's folder,
// and that of an import with the file the test wrote.
class KeyActions : public AppKeyActionServices {
public:
    using AppKeyActionServices::AppKeyActionServices;
    std::optional<QString> chooseSaveFile(const QString&, QWidget*) override
    {
        ++filesChosen;
        return path;
    }
    std::optional<QString> chooseOpenFile(QWidget*) override { return importPath; }
    QString path;
    QString importPath;
    int filesChosen = 0;
};

// Databases 0 and 1 both hold `k` with the same value, and the server is
// slow to answer (a relay holds its replies back). The user chooses DB 1 in
// the selector: until the server answers the SELECT, the key list and the
// open key's view go on showing database 0's `k`. Whatever they do with it
// then runs in database 0 or is not sent, and the user is told; nothing of
// database 1 is touched.
class DatabaseSwitch : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        proxy = std::make_unique<vantor::test::ReplyHoldingProxy>(server->port());
        monitor = std::make_unique<Monitor>(server->port());
        config = addConfig(QStringLiteral("switch"), proxy->port());
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
        keyActions = std::make_unique<KeyActions>(opener, alerts, keychain, confirmer);
        keyActions->path = dir.filePath(QStringLiteral("export.dump"));
        KeyActionServices::setShared(keyActions.get());
        installCollectionSheets();
        ModalSheet::setAlertPresenter([this](QWidget*, const Alert& alert) { alerts.shown.push_back(alert); });
    }
    void TearDown() override
    {
        if (proxy)
            proxy->releaseReplies();
        ModalSheet::setAlertPresenter(ModalSheet::messageBoxPresenter());
        KeyActionServices::setShared(nullptr);
        keyActions.reset();
        ConfigManager::resetShared();
    }

    ManagerWindow* openWindow(const QByteArray& name)
    {
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        page->tabHost()->resize(1100, 700);
        EXPECT_TRUE(waitFor([&] { return keyListOf(page) && rowOf(page, name).isValid(); }));
        return page;
    }
    // Clicks the key's row: the key opens, its value read and its bar filled.
    static KeyContentView* openKey(ManagerWindow* page, const QByteArray& name)
    {
        KeyListOutlineView* outline = keyListOf(page)->outlineView();
        const QModelIndex row = rowOf(page, name);
        outline->scrollTo(row);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(row).center());
        KeyContentView* content = nullptr;
        EXPECT_TRUE(waitFor([&] {
            content = qobject_cast<KeyContentView*>(contentOf(page));
            return content && content->context().name == name && content->valueView() &&
                   !content->ttlButton()->text().isEmpty();
        }));
        return content;
    }
    // The addresses the server knows the window's connections by.
    QStringList windowAddresses()
    {
        QStringList addresses;
        EXPECT_TRUE(waitFor([&] {
            static const QRegularExpression named(QStringLiteral(R"(\baddr=(\S+) .*\bname=Dravo\b)"));
            addresses.clear();
            for (const QString& line : QString::fromStdString(cli({"CLIENT", "LIST"})).split(u'\n'))
                if (const auto match = named.match(line); match.hasMatch())
                    addresses << match.captured(1);
            return !addresses.isEmpty();
        }));
        return addresses;
    }
    // The user picks DB 1 in the selector (the server holding its replies
    // when `slow`).
    void chooseDatabaseOne(ManagerWindow* page, bool slow)
    {
        QComboBox* databases = keyListOf(page)->findChild<QComboBox*>(QStringLiteral("dbSelector"));
        ASSERT_TRUE(waitFor([&] { return databases->count() > 1; }));
        if (slow)
            proxy->holdReplies();
        since = monitor->mark();
        databases->setFocus();
        QTest::keyClick(databases, Qt::Key_Down);
    }
    // The SELECT ran on the server and its answer waits.
    void selectOnItsWay(ManagerWindow* page)
    {
        QComboBox* databases = keyListOf(page)->findChild<QComboBox*>(QStringLiteral("dbSelector"));
        ASSERT_TRUE(waitFor([&] {
            const QStringList commands = ran();
            return std::any_of(commands.begin(), commands.end(), [](const QString& c) { return c.endsWith(" SELECT 1"); });
        })) << ran().join(u'\n').toStdString();
        // The selector names DB 1; the list shows database 0's keys.
        EXPECT_EQ(databases->currentIndex(), 1);
        EXPECT_EQ(keyListOf(page)->controller().listedDB(), 0);
        EXPECT_TRUE(rowOf(page, "k").isValid());
    }
    // The server's answers reach the window, which now shows database 1.
    void answer(ManagerWindow* page)
    {
        proxy->releaseReplies();
        ASSERT_TRUE(waitFor([&] { return keyListOf(page)->controller().listedDB() == 1; }));
    }
    // What the window had the server run since the user chose DB 1.
    QStringList ran() { return monitor->of(addresses, since); }
    // Those of them that name `key`, but for the key list's type lookups.
    QStringList ranOn(const QString& key)
    {
        QStringList found;
        for (const QString& command : ran()) {
            const QStringList words = command.split(u' ');
            if (words.size() > 1 && words[1] != QLatin1String("TYPE") && words.mid(2).contains(key))
                found << command;
        }
        return found;
    }
    // Every command the window sent before its scan of database 1 has run.
    void settled()
    {
        EXPECT_TRUE(waitFor([&] {
            const QStringList commands = ran();
            return std::any_of(commands.begin(), commands.end(), [](const QString& c) { return c.startsWith("1 SCAN"); });
        })) << ran().join(u'\n').toStdString();
    }
    bool told(const QString& message) const
    {
        return std::any_of(alerts.shown.begin(), alerts.shown.end(), [&](const Alert& alert) {
            return alert.messageText == message && alert.informativeText.contains(QStringLiteral("database 0"));
        });
    }
    QString shownAlerts() const
    {
        QString all;
        for (const Alert& alert : alerts.shown)
            all += alert.messageText + QStringLiteral(" / ") + alert.informativeText + u'\n';
        return all;
    }
    std::string cli(const std::vector<std::string>& args) { return server->cli(args); }
    std::string in(int db, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"-n", std::to_string(db)});
        return cli(args);
    }

    std::unique_ptr<vantor::test::RedisServer> server;
    std::unique_ptr<vantor::test::ReplyHoldingProxy> proxy;
    std::unique_ptr<Monitor> monitor;
    ConfigPtr config;
    ScriptedConfirmer confirmer;
    std::unique_ptr<KeyActions> keyActions;
    QStringList addresses;
    qsizetype since = 0;
};

// Delete, rename, duplicate, export's DUMP, the expiry sheet and Refresh, from
// the key list and from the open key's view, and the key list's Create,
// Import and Copy To, sent before the server answers the SELECT or confirmed
// after it did (the SELECT answered while the question or the sheet was
// open): database 1's `k` is untouched and so is database 0's (nothing was
// sent), no key is made in either (nor copied to the other connection), and
// the user is told where the key is.
TEST_F(DatabaseSwitch, KeyActionsRunOnlyInTheDatabaseTheyShow)
{
    enum class Action { remove, rename, duplicate, dump, expire, refresh, create, import, copyTo };
    enum class From { list, view };
    enum class Moment { beforeTheAnswer, answeredWhileAsked };
    const struct Case {
        const char* name;
        Action action;
        From from;
        Moment moment;
        // The alert's title; none: the view that asked goes with the
        // switch, and what it asked for with it.
        std::optional<QString> told;
    } cases[] = {
        {"list: delete", Action::remove, From::list, Moment::beforeTheAnswer, QStringLiteral("Nothing was written")},
        {"list: delete, answered while asked", Action::remove, From::list, Moment::answeredWhileAsked,
         QStringLiteral("Nothing was written")},
        {"view: delete", Action::remove, From::view, Moment::beforeTheAnswer, QStringLiteral("Nothing was written")},
        {"view: delete, answered while asked", Action::remove, From::view, Moment::answeredWhileAsked,
         QStringLiteral("Nothing was written")},
        {"list: rename", Action::rename, From::list, Moment::beforeTheAnswer, QStringLiteral("Nothing was written")},
        {"list: rename, answered while the sheet is open", Action::rename, From::list, Moment::answeredWhileAsked,
         QStringLiteral("Nothing was written")},
        {"list: duplicate", Action::duplicate, From::list, Moment::beforeTheAnswer,
         QStringLiteral("Nothing was written")},
        {"list: duplicate, answered while the sheet is open", Action::duplicate, From::list,
         Moment::answeredWhileAsked, QStringLiteral("Nothing was written")},
        {"list: export's dump", Action::dump, From::list, Moment::beforeTheAnswer, QStringLiteral("Nothing was read")},
        {"view: export's dump", Action::dump, From::view, Moment::beforeTheAnswer, QStringLiteral("Nothing was read")},
        {"view: expiry sheet", Action::expire, From::view, Moment::beforeTheAnswer,
         QStringLiteral("Nothing was written")},
        {"view: refresh", Action::refresh, From::view, Moment::beforeTheAnswer, std::nullopt},
        {"list: create", Action::create, From::list, Moment::beforeTheAnswer, QStringLiteral("Nothing was written")},
        {"list: create, answered while the sheet is open", Action::create, From::list, Moment::answeredWhileAsked,
         QStringLiteral("Nothing was written")},
        {"list: import", Action::import, From::list, Moment::beforeTheAnswer, QStringLiteral("Nothing was written")},
        {"list: import, answered while the sheet is open", Action::import, From::list, Moment::answeredWhileAsked,
         QStringLiteral("Nothing was written")},
        // The copy sheet asks whether to go on, and says why.
        {"list: copy to", Action::copyTo, From::list, Moment::beforeTheAnswer,
         QStringLiteral("Failed to copy \"k\"")},
        {"list: copy to, answered while the sheet is open", Action::copyTo, From::list, Moment::answeredWhileAsked,
         QStringLiteral("Failed to copy \"k\"")},
    };
    // Where Copy To copies: database 2 of another saved connection to the
    // same server.
    ConfigPtr target = addConfig(QStringLiteral("copy target"), server->port());
    ConfigManager::shared().update(target);
    ASSERT_TRUE(
        ConnectionItem::store(*settings, {ConnectionItem::config(config->id), ConnectionItem::config(target->id)}));
    keyActions->importPath = dir.filePath(QStringLiteral("import.raw"));
    {
        QFile file(keyActions->importPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("imported");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        keyActions->filesChosen = 0;
        QFile::remove(keyActions->path);
        cli({"FLUSHALL"});
        in(0, {"SET", "k", "same"});
        in(1, {"SET", "k", "same"});
        ManagerWindow* page = openWindow("k");
        ASSERT_TRUE(page);
        const auto closeWindow = qScopeGuard([&] {
            proxy->releaseReplies();
            delete page->tabHost();
        });
        addresses = windowAddresses();
        const QPointer<KeyContentView> content = openKey(page, "k");
        ASSERT_TRUE(content);
        ASSERT_TRUE(readyText(content->valueView()));
        KeyListActions* list = keyListOf(page)->actions();
        KeyMenuItems& menu = c.from == From::list ? list->keyMenuItems() : content->keyMenuItems();

        chooseDatabaseOne(page, true);
        selectOnItsWay(page);
        ASSERT_FALSE(HasFatalFailure());
        const bool whileAsked = c.moment == Moment::answeredWhileAsked;
        // A sheet of the key list, once it shows; with the SELECT answered
        // meanwhile when the case says so.
        const auto sheet = [&]<class Sheet>(Sheet*) {
            Sheet* shown = nullptr;
            EXPECT_TRUE(waitFor([&] { return (shown = page->tabHost()->findChild<Sheet*>()) != nullptr; }));
            if (shown && whileAsked)
                answer(page);
            return shown;
        };
        switch (c.action) {
        case Action::remove:
            if (whileAsked)
                confirmer.whileAsked = [&] { answer(page); };
            c.from == From::list ? list->deleteSelected() : menu.deleteMenuItem()->trigger();
            EXPECT_EQ(confirmer.asked, QStringList{QStringLiteral("Are you sure you want to delete the key?")});
            confirmer.asked.clear();
            break;
        case Action::rename: {
            menu.renameMenuItem()->trigger();
            auto* rename = sheet(static_cast<RenameKeyViewController*>(nullptr));
            ASSERT_TRUE(rename);
            auto* field = rename->findChild<QLineEdit*>(QStringLiteral("newName"));
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("k2"));
            rename->saveButton()->click();
            break;
        }
        case Action::duplicate: {
            menu.duplicateMenuItem()->trigger();
            auto* duplicate = sheet(static_cast<DuplicateKeyViewController*>(nullptr));
            ASSERT_TRUE(duplicate);
            QTest::keyClicks(duplicate->findChild<QLineEdit*>(QStringLiteral("duplicateName")), QStringLiteral("-copy"));
            duplicate->saveButton()->click();
            break;
        }
        case Action::dump: menu.dumpFileMenuItem()->trigger(); break;
        case Action::expire: {
            content->ttlButton()->click();
            ExpireKeyViewController* expiry = nullptr;
            ASSERT_TRUE(waitFor([&] { return (expiry = content->findChild<ExpireKeyViewController*>()); }));
            expiry->findChild<QLineEdit*>(QStringLiteral("ttl"))->setText(QStringLiteral("1000"));
            expiry->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
            break;
        }
        case Action::refresh: menu.refreshMenuItem()->trigger(); break;
        case Action::create:
        case Action::import: {
            // The create button's menu: a string, or a raw file imported.
            QToolButton* create = keyListOf(page)->createButton();
            ASSERT_TRUE(create->isEnabled());
            QMenu* from = create->menu();
            if (c.action == Action::import) {
                const QList<QAction*> items = from->actions();
                const auto it = std::find_if(items.begin(), items.end(),
                                             [](QAction* a) { return a->text() == QStringLiteral("Import"); });
                ASSERT_NE(it, items.end());
                from = (*it)->menu();
            }
            const QString title = c.action == Action::import ? QStringLiteral("Raw File...") : QStringLiteral("String");
            const QList<QAction*> items = from->actions();
            const auto item = std::find_if(items.begin(), items.end(), [&](QAction* a) { return a->text() == title; });
            ASSERT_NE(item, items.end());
            (*item)->trigger();
            auto* creation = sheet(static_cast<CreateKeyViewController*>(nullptr));
            ASSERT_TRUE(creation);
            QTest::keyClicks(creation->textField(), QStringLiteral("new"));
            creation->saveButton()->click();
            break;
        }
        case Action::copyTo: {
            // The key's context menu: Copy to, the other connection.
            QMenu context;
            list->menuNeedsUpdate(&context, rowOf(page, "k"));
            const QList<QAction*> targets = list->keyMenuItems().copyToMenuItem()->menu()->actions();
            const auto item = std::find_if(targets.begin(), targets.end(),
                                           [](QAction* a) { return a->text() == QStringLiteral("copy target"); });
            ASSERT_NE(item, targets.end()) << targets.size() << " connections, the first "
                                           << targets.value(0)->text().toStdString();
            (*item)->trigger();
            auto* copy = sheet(static_cast<CopyToViewController*>(nullptr));
            ASSERT_TRUE(copy);
            copy->dbSelectorButton()->setCurrentIndex(2);
            copy->startButton()->click();
            break;
        }
        }
        if (!whileAsked)
            answer(page);
        ASSERT_FALSE(HasFatalFailure());
        if (c.told && c.action == Action::copyTo) {
            if (QMessageBox* box = openBox(*c.told)) {
                EXPECT_TRUE(box->informativeText().contains(QStringLiteral("Nothing was read")) &&
                            box->informativeText().contains(QStringLiteral("database 0")))
                    << box->informativeText().toStdString();
                click(box, QStringLiteral("OK"));
            } else {
                ADD_FAILURE() << "the copy went on";
            }
        } else if (c.told) {
            EXPECT_TRUE(waitFor([&] { return told(*c.told); })) << shownAlerts().toStdString();
            if (c.action == Action::create || c.action == Action::import) {
                // Of a key that does not exist yet: it was not created, and
                // there is no key to open again.
                for (const Alert& alert : alerts.shown) {
                    EXPECT_FALSE(alert.informativeText.contains(QStringLiteral("Open the key again")))
                        << alert.informativeText.toStdString();
                    if (alert.messageText == *c.told) {
                        EXPECT_TRUE(alert.informativeText.contains(QStringLiteral(
                            "\u201Cnew\u201D was to be created in database 0, but the window is now showing another "
                            "database, so it was not created.")))
                            << alert.informativeText.toStdString();
                    }
                }
            }
        }
        settled();

        EXPECT_TRUE(ranOn(QStringLiteral("k")).isEmpty()) << ran().join(u'\n').toStdString();
        EXPECT_TRUE(ranOn(QStringLiteral("new")).isEmpty()) << ran().join(u'\n').toStdString();
        for (int db : {0, 1}) {
            SCOPED_TRACE(db);
            EXPECT_EQ(in(db, {"GET", "k"}), "same\n");
            EXPECT_EQ(in(db, {"TTL", "k"}), "-1\n");
            EXPECT_EQ(in(db, {"DBSIZE"}), "1\n");
        }
        EXPECT_EQ(in(2, {"DBSIZE"}), "0\n") << "nothing was copied";
        EXPECT_EQ(keyActions->filesChosen, 0) << "no file of another database's key";
        EXPECT_FALSE(QFile::exists(keyActions->path));
        // The view of database 0's key does not stay on database 1.
        EXPECT_TRUE(waitFor([&] { return content.isNull() || contentOf(page) != content.data(); }));
    }
}

// The writes of an open key's view and of the sheets opened from it, made
// while the window moves to another database (the server slow to answer
// the SELECT): a row deletion (a hash field, a list element as a
// transaction, a stream entry), Set Expiry, Rename and Add Row. Nothing is
// written in either database. The view closes with the switch, and the
// sheet with it, before the write is refused: the window then says that
// nothing was written, naming the key and its database.
TEST_F(DatabaseSwitch, AWriteRefusedAfterItsViewClosedIsToldOverTheWindow)
{
    enum class Write { deleteRow, setExpiry, rename, addRow };
    const struct Case {
        const char* name;
        const char* key;
        Write write;
        bool scripts;
    } cases[] = {
        {"hash row deletion", "h", Write::deleteRow, true},
        {"list element deletion, as a transaction", "l", Write::deleteRow, false},
        {"stream entry deletion", "x", Write::deleteRow, true},
        {"Set Expiry", "h", Write::setExpiry, true},
        {"Rename", "h", Write::rename, true},
        {"Add Row", "h", Write::addRow, true},
    };
    const auto rightsAgain = qScopeGuard([&] { cli({"ACL", "SETUSER", "default", "+@all"}); });
    const auto seeded = [&](int db) {
        return in(db, {"HGETALL", "h"}) + in(db, {"LRANGE", "l", "0", "-1"}) + in(db, {"XLEN", "x"}) +
               in(db, {"TTL", "h"}) + in(db, {"DBSIZE"});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        cli({"FLUSHALL"});
        cli({"ACL", "SETUSER", "default", c.scripts ? "+@all" : "-@scripting"});
        for (int db : {0, 1}) {
            in(db, {"SET", "k", "same"});
            in(db, {"HSET", "h", "f1", "same", "f2", "same"});
            in(db, {"RPUSH", "l", "a", "b"});
            in(db, {"XADD", "x", "1-1", "f", "same"});
            in(db, {"XADD", "x", "2-1", "f", "same"});
        }
        const std::string before = seeded(1);
        in(0, {"SET", "p", "primer"});
        const std::string beforeInZero = seeded(0);
        ManagerWindow* page = openWindow(c.key);
        ASSERT_TRUE(page);
        const auto closeWindow = qScopeGuard([&] {
            proxy->releaseReplies();
            delete page->tabHost();
        });
        page->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
        addresses = windowAddresses();
        if (!c.scripts) {
            // A save the server refuses as a script: the window's writes
            // are transactions from then on.
            const QPointer<KeyContentView> primer = openKey(page, "p");
            ASSERT_TRUE(primer);
            typeAtEnd(readyText(primer->valueView()), QStringLiteral("-primed"));
            auto* save = primer->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
            ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
            save->click();
            ASSERT_TRUE(waitFor([&] { return in(0, {"GET", "p"}) == "primer-primed\n"; }));
        }
        const QPointer<KeyContentView> content = openKey(page, c.key);
        ASSERT_TRUE(content);
        auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
        ASSERT_TRUE(paged);
        QTableView* table = paged->tableView();
        ASSERT_TRUE(waitFor([&] { return !paged->model()->busy() && table->model()->rowCount() == 2; }));

        chooseDatabaseOne(page, true);
        selectOnItsWay(page);
        ASSERT_FALSE(HasFatalFailure());
        // The old view still shows: the user acts in it.
        ASSERT_EQ(contentOf(page), content.data());
        switch (c.write) {
        case Write::deleteRow: {
            table->selectRow(0);
            table->setFocus();
            QTest::keyClick(table, Qt::Key_Delete);
            QMessageBox* question = nullptr;
            ASSERT_TRUE(waitFor([&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* box = qobject_cast<QMessageBox*>(widget);
                        box && box->isVisible() && box->windowTitle() == QStringLiteral("Delete Row"))
                        question = box;
                return question != nullptr;
            }));
            click(question, QStringLiteral("Delete"));
            break;
        }
        case Write::setExpiry: {
            content->ttlButton()->click();
            ExpireKeyViewController* sheet = nullptr;
            ASSERT_TRUE(waitFor([&] { return (sheet = content->findChild<ExpireKeyViewController*>()); }));
            sheet->findChild<QLineEdit*>(QStringLiteral("ttl"))->setText(QStringLiteral("1000"));
            sheet->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
            break;
        }
        case Write::rename: {
            content->keyMenuItems().renameMenuItem()->trigger();
            RenameKeyViewController* sheet = nullptr;
            ASSERT_TRUE(waitFor([&] { return (sheet = content->findChild<RenameKeyViewController*>()); }));
            auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("newName"));
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("h2"));
            sheet->saveButton()->click();
            break;
        }
        case Write::addRow:
            addHashRow(content, QStringLiteral("added"), QStringLiteral("new"));
            break;
        }
        answer(page);
        ASSERT_FALSE(HasFatalFailure());
        // The view (and a sheet of it) went with the switch; the window says it.
        EXPECT_TRUE(waitFor([&] { return content.isNull() || contentOf(page) != content.data(); }));
        const QString where = QChar(0x201C) + QString::fromLatin1(c.key) + QChar(0x201D) + QStringLiteral(" is in database 0");
        EXPECT_TRUE(waitFor([&] {
            return std::any_of(alerts.shown.begin(), alerts.shown.end(), [&](const Alert& alert) {
                return alert.messageText == QStringLiteral("Nothing was written") && alert.informativeText.contains(where);
            });
        })) << shownAlerts().toStdString();
        settled();

        // Not one step of a write, its WATCH and reads included.
        static const QRegularExpression write(QStringLiteral(
            "^\\d+ (EVAL|EVALSHA|WATCH|LINDEX|MULTI|EXEC|HDEL|HSET|HSETNX|LREM|LSET|XDEL|EXPIRE|RENAME|RENAMENX)\\b"));
        EXPECT_TRUE(ran().filter(write).isEmpty()) << ran().join(u'\n').toStdString();
        EXPECT_EQ(seeded(0), beforeInZero);
        EXPECT_EQ(seeded(1), before);
    }
}

// Discard answered to the unsaved-changes question of a database switch:
// until the server answers the SELECT the view stays, its typing shown, and
// takes no Save (its button is disabled, Ctrl+S does nothing); nothing is
// written in either database. When the server refuses the SELECT, the view
// stays on database 0 and is read again, its typing gone and Save usable.
TEST_F(DatabaseSwitch, DiscardedTypingTakesNoSave)
{
    const struct Case {
        const char* name;
        bool row;
        bool selectRefused;
    } cases[] = {
        {"string", false, false},
        {"hash row", true, false},
        {"string, SELECT refused", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        cli({"FLUSHALL"});
        for (int db : {0, 1}) {
            in(db, {"SET", "k", "same"});
            in(db, {"HSET", "h", "f1", "same"});
        }
        ManagerWindow* page = openWindow(c.row ? "h" : "k");
        ASSERT_TRUE(page);
        const auto closeWindow = qScopeGuard([&] {
            proxy->releaseReplies();
            cli({"ACL", "SETUSER", "default", "+select"});
            delete page->tabHost();
        });
        addresses = windowAddresses();
        const QPointer<KeyContentView> content = openKey(page, c.row ? "h" : "k");
        ASSERT_TRUE(content);
        QTableView* table = c.row ? content->valueView()->findChild<QTableView*>() : nullptr;
        if (c.row) {
            ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 1)).center());
        }
        const auto editor = [&]() -> QWidget* {
            if (!c.row)
                return content->valueView();
            auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
            return sidebar ? sidebar->editor() : nullptr;
        };
        const auto typedInto = [&]() -> QWidget* {
            if (!c.row)
                return content->valueView();
            auto* rowEditor = qobject_cast<SidebarEditorViewController*>(editor());
            return rowEditor ? rowEditor->valueSelector() : nullptr;
        };
        const auto saveButton = [&] {
            return editor()->findChild<QPushButton*>(c.row ? QStringLiteral("sidebarSaveButton")
                                                           : QStringLiteral("saveChangeButton"));
        };
        ASSERT_TRUE(waitFor([&] { return editor() && readyText(typedInto()); }));
        const QPointer<CotTextView> text = readyText(typedInto());
        ASSERT_TRUE(text);
        text->setFocus();
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(text, QStringLiteral("_WRONGDB"));
        ASSERT_TRUE(waitFor([&] { return saveButton()->isEnabled(); }));

        if (c.selectRefused)
            cli({"ACL", "SETUSER", "default", "-select"});
        chooseDatabaseOne(page, !c.selectRefused);
        QMessageBox* box = openBox(QStringLiteral("You have unsaved changes. Are you sure you want to discard them?"));
        ASSERT_TRUE(box);
        click(box, QStringLiteral("Discard"));
        if (!c.selectRefused) {
            selectOnItsWay(page);
            ASSERT_FALSE(HasFatalFailure());
        }

        if (c.selectRefused) {
            ASSERT_TRUE(waitFor([&] {
                return std::any_of(alerts.shown.begin(), alerts.shown.end(), [](const Alert& alert) {
                    return alert.messageText == QStringLiteral("Unable to Select DB 1");
                });
            })) << shownAlerts().toStdString();
            // The view stays on database 0, read again: the typing is gone
            // and what is typed now saves there.
            ASSERT_TRUE(content);
            EXPECT_EQ(keyListOf(page)->controller().listedDB(), 0);
            ASSERT_TRUE(waitFor([&] {
                CotTextView* now = editor() ? typedInto()->findChild<CotTextView*>() : nullptr;
                return now && now != text.data() && now->isVisible() && !now->isLoading() && now->isEnabled() &&
                       !saveButton()->isEnabled();
            }));
            CotTextView* again = readyText(typedInto());
            again->setFocus();
            QTest::keyClick(again, Qt::Key_End, Qt::ControlModifier);
            QTest::keyClicks(again, QStringLiteral(" mine"));
            ASSERT_TRUE(waitFor([&] { return saveButton()->isEnabled(); }));
            saveButton()->click();
            EXPECT_TRUE(waitFor([&] { return in(0, {"GET", "k"}) == "same mine\n"; })) << in(0, {"GET", "k"});
            cli({"ACL", "SETUSER", "default", "+select"});
            EXPECT_EQ(in(1, {"GET", "k"}), "same\n");
            continue;
        }

        // Still shown until the server answers, typing and all: no Save.
        ASSERT_TRUE(content);
        EXPECT_EQ(contentOf(page), content.data());
        EXPECT_FALSE(saveButton()->isEnabled());
        saveButton()->click();
        QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
        answer(page);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitFor([&] { return content.isNull() || contentOf(page) != content.data(); }));
        settled();
        EXPECT_TRUE(ranOn(QString::fromLatin1(c.row ? "h" : "k")).isEmpty()) << ran().join(u'\n').toStdString();
        for (const QString& command : ran())
            EXPECT_FALSE(command.contains(QStringLiteral("_WRONGDB"))) << command.toStdString();
        for (int db : {0, 1}) {
            SCOPED_TRACE(db);
            EXPECT_EQ(in(db, {"GET", "k"}), "same\n");
            EXPECT_EQ(in(db, {"HGET", "h", "f1"}), "same\n");
        }
        EXPECT_EQ(shownAlerts(), QString());
    }
}

} // namespace
} // namespace dravo
