#include "ManagerFixture.h"
#include "WindowParts.h"

#include "app/AppKeyActionServices.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/KeyMenuItems.h"
#include "connections/Confirmer.h"
#include "dialogs/AddRowViewControllers.h"
#include "dialogs/CollectionSheetsInstaller.h"
#include "dialogs/CopyToViewController.h"
#include "dialogs/CreateKeyViewController.h"
#include "dialogs/DuplicateKeyViewController.h"
#include "dialogs/ExpireKeyViewController.h"
#include "dialogs/ModalSheet.h"
#include "dialogs/RenameKeyViewController.h"
#include "model/ConnectionItem.h"
#include "support/RedisServer.h"
#include "support/ReplyHoldingProxy.h"
#include "support/ServerMonitor.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/NumericFieldEditViewController.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

namespace dravo {
namespace {

using test::manager::click;
using test::manager::clickRow;
using test::manager::contentOf;
using test::manager::keyListOf;
using test::manager::openBox;
using test::manager::openKey;
using test::manager::pickDatabase;
using test::manager::readyText;
using test::manager::reconnect;
using test::manager::rowOf;
using test::manager::typeAtEnd;
using test::manager::waitFor;

class Yes : public Confirmer {
public:
    bool confirm(const Confirmation&, QObject*) override { return true; }
};

// The file panel of an import answers with the file the test wrote.
class KeyActions : public AppKeyActionServices {
public:
    using AppKeyActionServices::AppKeyActionServices;
    std::optional<QString> chooseOpenFile(QWidget*) override { return importPath; }
    QString importPath;
};

// A window whose server is slow to answer (a relay that keeps replies back
// from a request on, until the test lets them go), its sheets and views
// used as a user does. The window's alerts are recorded apart from those
// shown on a sheet.
class SheetWrites : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        proxy = std::make_unique<vantor::test::ReplyHoldingProxy>(server->port());
        monitor = std::make_unique<vantor::test::ServerMonitor>(server->port());
        ASSERT_TRUE(monitor->started());
        config = addConfig(QStringLiteral("slow"), proxy->port());
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*settings, keychain));
        ConfigManager::shared().update(config);
        keyActions = std::make_unique<KeyActions>(opener, alerts, keychain, yes);
        keyActions->importPath = dir.filePath(QStringLiteral("imported"));
        QFile file(keyActions->importPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("from the file");
        file.close();
        KeyActionServices::setShared(keyActions.get());
        installCollectionSheets();
        ModalSheet::setAlertPresenter([this](QWidget* sheet, const Alert& alert) {
            (sheet ? onSheet : alerts.shown).push_back(alert);
        });
    }
    void TearDown() override
    {
        if (proxy)
            proxy->releaseReplies();
        if (server)
            cli({"ACL", "SETUSER", "default", "+@all"});
        ModalSheet::setAlertPresenter(ModalSheet::messageBoxPresenter());
        KeyActionServices::setShared(nullptr);
        keyActions.reset();
        ConfigManager::resetShared();
    }

    ManagerWindow* openWindow(int db, std::initializer_list<QByteArray> names)
    {
        auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
        EXPECT_TRUE(page);
        if (!page)
            return nullptr;
        page->tabHost()->resize(1100, 700);
        KeyListController& list = keyListOf(page)->controller();
        if (db != 0) {
            EXPECT_TRUE(waitFor([&] { return list.currentDB() == 0; }));
            pickDatabase(page, db);
        }
        EXPECT_TRUE(waitFor([&] {
            return list.currentDB() == db && std::all_of(names.begin(), names.end(), [&](const QByteArray& n) {
                       return rowOf(page, n).isValid();
                   });
        }));
        return page;
    }
    // From the request `request` on (its bytes as sent) the window's
    // replies are kept back; true once the window has sent it (the server
    // has run it, its answer waits).
    std::function<bool()> holdFrom(const char* request)
    {
        const std::uint64_t before = proxy->heldFromRequest();
        proxy->holdRepliesFrom(std::string("\r\n") + request + "\r\n");
        return [this, before] { return waitFor([&] { return proxy->heldFromRequest() > before; }); };
    }
    // The alert over the window whose title is `title`; none when none shows.
    std::optional<Alert> toldOverWindow(const QString& title)
    {
        std::optional<Alert> found;
        waitFor([&] {
            for (const Alert& alert : alerts.shown)
                if (alert.messageText == title)
                    found = alert;
            return found.has_value();
        });
        return found;
    }
    QString everythingTold() const
    {
        QString all;
        for (const Alert& alert : alerts.shown)
            all += QStringLiteral("window: ") + alert.messageText + QStringLiteral(" / ") + alert.informativeText + u'\n';
        for (const Alert& alert : onSheet)
            all += QStringLiteral("sheet: ") + alert.messageText + QStringLiteral(" / ") + alert.informativeText + u'\n';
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
    std::unique_ptr<vantor::test::ServerMonitor> monitor;
    ConfigPtr config;
    Yes yes;
    std::unique_ptr<KeyActions> keyActions;
    std::vector<Alert> onSheet;
};

// The key list's create menu: a string, or a raw file imported.
void startCreate(ManagerWindow* page, bool import)
{
    QToolButton* create = keyListOf(page)->createButton();
    ASSERT_TRUE(create->isEnabled());
    QMenu* from = create->menu();
    if (import) {
        const QList<QAction*> items = from->actions();
        const auto it = std::find_if(items.begin(), items.end(),
                                     [](QAction* a) { return a->text() == QStringLiteral("Import"); });
        ASSERT_NE(it, items.end());
        from = (*it)->menu();
    }
    const QString title = import ? QStringLiteral("Raw File...") : QStringLiteral("String");
    const QList<QAction*> items = from->actions();
    const auto item = std::find_if(items.begin(), items.end(), [&](QAction* a) { return a->text() == title; });
    ASSERT_NE(item, items.end());
    (*item)->trigger();
}

// Set Expiry, Rename and Add Row of an open hash's view, and the key list's
// Create and Import: the user presses Save, then Cancel (Escape) while the
// write is on its way. The sheet closes at once; when the server answers,
// the window says what became of the write in words of its own: made
// (what was done, with the key and its database), or refused (the
// server's reason, an ACL rule here, and that nothing was changed). A
// made write is followed by the key list and the open view (the expiry
// shown, the new name, the new row, the new key listed); a refused one
// changes nothing. Nothing is said on the closed sheet.
TEST_F(SheetWrites, CancelWhileTheWriteIsOnItsWayLeavesItToBeToldOverTheWindow)
{
    enum class Sheet { setExpiry, rename, addRow, create, import };
    const struct Case {
        const char* name;
        Sheet sheet;
        bool made;
        int db;
        const char* request;  // the write, as sent
        const char* refused;  // the command the ACL rule refuses
        QString told;         // the window's words
    } cases[] = {
        {"Set Expiry, made", Sheet::setExpiry, true, 2, "EXPIRE", "", QStringLiteral("now expires in 100 seconds")},
        {"Set Expiry, refused", Sheet::setExpiry, false, 0, "EXPIRE", "expire",
         QStringLiteral("permissions to run the 'expire' command")},
        {"Rename, made", Sheet::rename, true, 0, "RENAMENX", "", QStringLiteral("is now named \u201Ch2\u201D")},
        {"Rename, refused", Sheet::rename, false, 2, "RENAMENX", "renamenx",
         QStringLiteral("permissions to run the 'renamenx' command")},
        {"Add Row, made", Sheet::addRow, true, 2, "HSETNX", "", QStringLiteral("Your change to \u201Ch\u201D")},
        {"Add Row, refused", Sheet::addRow, false, 0, "HSETNX", "hsetnx",
         QStringLiteral("permissions to run the 'hsetnx' command")},
        {"Create, made", Sheet::create, true, 0, "SET", "", QStringLiteral("The string \u201Cnew\u201D was created")},
        {"Create, refused", Sheet::create, false, 2, "SET", "set", QStringLiteral("permissions to run the 'set' command")},
        {"Import, made", Sheet::import, true, 2, "SET", "",
         QStringLiteral("\u201Cnew\u201D was created in database 2 from the file")},
        {"Import, refused", Sheet::import, false, 0, "SET", "set", QStringLiteral("permissions to run the 'set' command")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        onSheet.clear();
        proxy->releaseReplies();
        cli({"ACL", "SETUSER", "default", "+@all"});
        cli({"FLUSHALL"});
        in(c.db, {"HSET", "h", "f1", "v1"});
        if (*c.refused)
            cli({"ACL", "SETUSER", "default", std::string("-") + c.refused});
        ManagerWindow* page = openWindow(c.db, {"h"});
        ASSERT_TRUE(page);
        const auto closeWindow = qScopeGuard([&] {
            proxy->releaseReplies();
            delete page->tabHost();
        });
        const bool ofTheList = c.sheet == Sheet::create || c.sheet == Sheet::import;
        const QPointer<KeyContentView> content = ofTheList ? nullptr : openKey(page, "h");
        auto* paged = content ? dynamic_cast<PagedCollectionView*>(content->keyValueView()) : nullptr;
        if (!ofTheList) {
            ASSERT_TRUE(paged);
            ASSERT_TRUE(waitFor([&] { return !paged->model()->busy() && paged->tableView()->model()->rowCount() == 1; }));
            ASSERT_TRUE(waitFor([&] { return !content->ttlButton()->text().isEmpty(); }));
        }
        const QString ttlBefore = content ? content->ttlButton()->text() : QString();

        const auto sent = holdFrom(c.request);
        QPointer<QWidget> sheet;
        switch (c.sheet) {
        case Sheet::setExpiry: {
            content->ttlButton()->click();
            ExpireKeyViewController* expiry = nullptr;
            ASSERT_TRUE(waitFor([&] { return (expiry = content->findChild<ExpireKeyViewController*>()); }));
            QTest::keyClicks(expiry->textField(), QStringLiteral("100"));
            expiry->saveButton()->click();
            sheet = expiry;
            break;
        }
        case Sheet::rename: {
            content->keyMenuItems().renameMenuItem()->trigger();
            RenameKeyViewController* rename = nullptr;
            ASSERT_TRUE(waitFor([&] { return (rename = content->findChild<RenameKeyViewController*>()); }));
            rename->textField()->selectAll();
            QTest::keyClicks(rename->textField(), QStringLiteral("h2"));
            rename->saveButton()->click();
            sheet = rename;
            break;
        }
        case Sheet::addRow:
            test::manager::addHashRow(content, QStringLiteral("f9"), QStringLiteral("v9"));
            sheet = content->findChild<HashAddRowViewController*>();
            break;
        case Sheet::create:
        case Sheet::import: {
            startCreate(page, c.sheet == Sheet::import);
            CreateKeyViewController* creation = nullptr;
            ASSERT_TRUE(waitFor([&] { return (creation = page->tabHost()->findChild<CreateKeyViewController*>()); }));
            QTest::keyClicks(creation->textField(), QStringLiteral("new"));
            creation->saveButton()->click();
            sheet = creation;
            break;
        }
        }
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sent()) << "the write went out";
        // Cancel: the sheet closes while the write is on its way.
        QTest::keyClick(sheet.data(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return sheet.isNull() || !sheet->isVisible(); })) << "the sheet closed";
        proxy->releaseReplies();

        const std::optional<Alert> told =
            toldOverWindow(c.made ? QStringLiteral("Your change was made") : QStringLiteral("No Permission"));
        ASSERT_TRUE(told) << everythingTold().toStdString();
        const QString key = QString::fromUtf8(ofTheList ? "\u201Cnew\u201D" : "\u201Ch\u201D");
        EXPECT_TRUE(told->informativeText.contains(c.told)) << told->informativeText.toStdString();
        EXPECT_TRUE(told->informativeText.contains(key + QStringLiteral(" in database %1").arg(c.db)) ||
                    told->informativeText.contains(key + QStringLiteral(" was created in database %1").arg(c.db)))
            << told->informativeText.toStdString();
        if (!c.made && ofTheList) {
            EXPECT_TRUE(told->informativeText.contains(QStringLiteral("This was the creation of")))
                << told->informativeText.toStdString();
        }
        EXPECT_TRUE(onSheet.empty()) << everythingTold().toStdString();
        // What the key list and the open view show follows the server.
        switch (c.sheet) {
        case Sheet::setExpiry:
            EXPECT_EQ(in(c.db, {"TTL", "h"}) == "-1\n", !c.made);
            if (c.made) {
                EXPECT_TRUE(waitFor([&] { return content && content->ttlButton()->text() != ttlBefore; }))
                    << content->ttlButton()->text().toStdString();
            }
            break;
        case Sheet::rename:
            EXPECT_EQ(in(c.db, {"EXISTS", "h2"}), c.made ? "1\n" : "0\n");
            if (c.made) {
                EXPECT_TRUE(waitFor([&] { return rowOf(page, "h2").isValid() && !rowOf(page, "h").isValid(); }));
                // The open view shows the key under its new name.
                EXPECT_TRUE(waitFor([&] {
                    auto* shown = qobject_cast<KeyContentView*>(contentOf(page));
                    return shown && shown->context().name == "h2";
                }));
            }
            break;
        case Sheet::addRow:
            EXPECT_EQ(in(c.db, {"HLEN", "h"}), c.made ? "2\n" : "1\n");
            if (c.made) {
                EXPECT_TRUE(waitFor([&] { return content && paged->tableView()->model()->rowCount() == 2; }));
            }
            break;
        case Sheet::create:
        case Sheet::import:
            EXPECT_EQ(in(c.db, {"EXISTS", "new"}), c.made ? "1\n" : "0\n");
            if (c.made) {
                EXPECT_TRUE(waitFor([&] { return rowOf(page, "new").isValid(); }));
            }
            if (c.made && c.sheet == Sheet::import) {
                EXPECT_EQ(in(c.db, {"GET", "new"}), "from the file\n");
            }
            break;
        }
        EXPECT_EQ(in(c.db == 0 ? 2 : 0, {"DBSIZE"}), "0\n") << "nothing in another database";
    }
}


// The user leaves a key while a write of its view is on its way: a sorted
// set's score edited in its sheet (the sheet cancelled first), the string's
// own Save, a hash row deleted. The server refuses the write (an ACL rule
// refuses the command inside it) after the view has gone: the window says
// so in the words of the refusal, naming the key and its database.
TEST_F(SheetWrites, ARefusalAfterTheViewWentIsToldOverTheWindow)
{
    enum class Write { scoreSheet, stringSave, rowDeletion };
    const struct Case {
        const char* name;
        Write write;
        const char* key;
        const char* refused;
        int db;
        const char* request;  // the write, as sent
        // The window's words: a refusal inside a checked write (a script) is
        // named in words as a permission refusal, whichever way the server
        // words it; a plain command's is the server's own. The title begins so.
        QString title;
        QString words;
    } cases[] = {
        {"sorted set score, in its sheet", Write::scoreSheet, "z", "zadd", 0, "EVAL",
         QStringLiteral("The server refused the change: this user may not run "), QStringLiteral("Nothing was changed.")},
        {"string save", Write::stringSave, "s", "set", 3, "EVAL",
         QStringLiteral("The server refused the change: this user may not run "), QStringLiteral("Nothing was changed.")},
        {"hash row deletion", Write::rowDeletion, "h", "hdel", 0, "HDEL", QStringLiteral("No Permission"),
         QStringLiteral("permissions to run the 'hdel' command")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        onSheet.clear();
        proxy->releaseReplies();
        cli({"ACL", "SETUSER", "default", "+@all"});
        cli({"FLUSHALL"});
        in(c.db, {"ZADD", "z", "1", "m"});
        in(c.db, {"SET", "s", "one"});
        in(c.db, {"HSET", "h", "f1", "v1", "f2", "v2"});
        in(c.db, {"SET", "other", "x"});
        const std::string before = in(c.db, {"ZSCORE", "z", "m"}) + in(c.db, {"GET", "s"}) + in(c.db, {"HLEN", "h"});
        cli({"ACL", "SETUSER", "default", std::string("-") + c.refused});
        ManagerWindow* page = openWindow(c.db, {"z", "s", "h", "other"});
        ASSERT_TRUE(page);
        const auto closeWindow = qScopeGuard([&] {
            proxy->releaseReplies();
            delete page->tabHost();
        });
        const QPointer<KeyContentView> content = openKey(page, c.key);
        ASSERT_TRUE(content);
        auto* paged = dynamic_cast<PagedCollectionView*>(content->keyValueView());
        if (c.write != Write::stringSave) {
            ASSERT_TRUE(paged);
            ASSERT_TRUE(waitFor([&] { return !paged->model()->busy() && paged->tableView()->model()->rowCount() > 0; }));
        }
        const auto sent = holdFrom(c.request);
        switch (c.write) {
        case Write::scoreSheet: {
            // The row selected, then its score double-clicked.
            QTableView* table = paged->tableView();
            const QModelIndex score = table->model()->index(0, 0);
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(score).center());
            ASSERT_TRUE(waitFor([&] { return table->selectionModel()->isRowSelected(0, {}); }));
            QTest::qWait(0);
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(score).center());
            NumericFieldEditViewController* sheet = nullptr;
            ASSERT_TRUE(waitFor([&] { return (sheet = content->findChild<NumericFieldEditViewController*>()); }));
            sheet->textField()->selectAll();
            QTest::keyClicks(sheet->textField(), QStringLiteral("5"));
            ASSERT_TRUE(waitFor([&] { return sheet->saveChangeButton()->isEnabled(); }));
            sheet->saveChangeButton()->click();
            ASSERT_TRUE(sent()) << "the write went out";
            const QPointer<NumericFieldEditViewController> shown(sheet);
            QTest::keyClick(sheet, Qt::Key_Escape);
            ASSERT_TRUE(waitFor([&] { return shown.isNull() || !shown->isVisible(); }));
            break;
        }
        case Write::stringSave: {
            typeAtEnd(readyText(content->valueView()), QStringLiteral(" two"));
            auto* save = content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
            ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
            save->click();
            ASSERT_TRUE(sent()) << "the write went out";
            break;
        }
        case Write::rowDeletion: {
            QTableView* table = paged->tableView();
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
            ASSERT_TRUE(sent()) << "the write went out";
            break;
        }
        }
        ASSERT_FALSE(HasFatalFailure());
        // The user leaves the key: nothing unsaved is left, so no question.
        clickRow(page, rowOf(page, "other"));
        ASSERT_TRUE(waitFor([&] { return content.isNull() || contentOf(page) != content.data(); }));
        proxy->releaseReplies();

        const QString key = QChar(0x201C) + QString::fromLatin1(c.key) + QChar(0x201D);
        ASSERT_TRUE(waitFor([&] {
            return std::any_of(alerts.shown.begin(), alerts.shown.end(), [&](const Alert& alert) {
                return alert.messageText.startsWith(c.title) && alert.informativeText.contains(c.words) &&
                       alert.informativeText.contains(key + QStringLiteral(" in database %1").arg(c.db));
            });
        })) << everythingTold().toStdString();
        EXPECT_TRUE(onSheet.empty()) << everythingTold().toStdString();
        cli({"ACL", "SETUSER", "default", "+@all"});
        EXPECT_EQ(in(c.db, {"ZSCORE", "z", "m"}) + in(c.db, {"GET", "s"}) + in(c.db, {"HLEN", "h"}), before);
    }
}

// A save sent and not answered (the user reconnected meanwhile) was made;
// the user saves the same typing again, of a string and of a hash row, and
// leaves the key while that save is on its way. It finds the key holding
// exactly the typing: the window says that the earlier save was made,
// naming the key and its database, never that nothing was written.
TEST_F(SheetWrites, AnEarlierSaveFoundMadeAfterTheViewWentIsToldSo)
{
    const struct Case {
        const char* name;
        bool row;
        int db;
    } cases[] = {
        {"string", false, 0},
        {"hash row", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        onSheet.clear();
        proxy->releaseReplies();
        cli({"FLUSHALL"});
        in(c.db, {"SET", "s", "one"});
        in(c.db, {"HSET", "h", "f1", "one"});
        in(c.db, {"SET", "other", "x"});
        const auto stored = [&] { return c.row ? in(c.db, {"HGET", "h", "f1"}) : in(c.db, {"GET", "s"}); };
        ManagerWindow* page = openWindow(c.db, {"s", "h", "other"});
        ASSERT_TRUE(page);
        const auto closeWindow = qScopeGuard([&] {
            proxy->releaseReplies();
            delete page->tabHost();
        });
        const QPointer<KeyContentView> content = openKey(page, c.row ? "h" : "s");
        ASSERT_TRUE(content);
        QWidget* typedInto = content->valueView();
        QPushButton* save = nullptr;
        if (c.row) {
            auto* table = content->valueView()->findChild<QTableView*>();
            ASSERT_TRUE(waitFor([&] { return table->model()->rowCount() == 1; }));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                              table->visualRect(table->model()->index(0, 1)).center());
            SidebarEditorViewController* rowEditor = nullptr;
            ASSERT_TRUE(waitFor([&] {
                auto* sidebar = content->valueView()->findChild<PagedKeyContentSidebarViewController*>();
                rowEditor = sidebar ? qobject_cast<SidebarEditorViewController*>(sidebar->editor()) : nullptr;
                return rowEditor != nullptr;
            }));
            typedInto = rowEditor->valueSelector();
            save = rowEditor->findChild<QPushButton*>(QStringLiteral("sidebarSaveButton"));
        } else {
            save = content->valueView()->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        }
        typeAtEnd(readyText(typedInto), QStringLiteral(" two"));
        ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
        proxy->holdReplies();
        save->click();
        ASSERT_TRUE(waitFor([&] { return stored() == "one two\n"; })) << "the server ran it";
        const auto scans = [&] {
            return monitor->commands().filter(QRegularExpression(QStringLiteral("^\\d+ SCAN\\b"))).size();
        };
        const qsizetype scansBefore = scans();
        reconnect(page);
        // The failed save says why, and Reconnect asks about the kept
        // typing (Cancel keeps it), in either order.
        bool kept = false, failed = false;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible())
                    continue;
                if (box->windowTitle() == QStringLiteral("Refresh Content")) {
                    click(box, QStringLiteral("Cancel"));
                    kept = true;
                } else if (box->windowTitle() == QStringLiteral("The connection to the server is closed")) {
                    box->button(QMessageBox::Ok)->click();
                    failed = true;
                }
            }
            return kept && failed;
        }));
        ASSERT_TRUE(content);
        ASSERT_TRUE(waitFor([&] { return save->isEnabled(); })) << "the typing stays";
        const auto saves = [&] {
            return monitor->commands().filter(QRegularExpression(QStringLiteral("^\\d+ EVAL\\b"))).size();
        };
        const qsizetype savesBefore = saves();
        // The key list read again on the new connection.
        ASSERT_TRUE(waitFor([&] { return scans() > scansBefore && rowOf(page, "other").isValid(); }));
        const auto sent = holdFrom("EVAL");
        save->click();
        ASSERT_TRUE(sent()) << "the save went out again";
        EXPECT_TRUE(waitFor([&] { return saves() > savesBefore; }));
        clickRow(page, rowOf(page, "other"));
        ASSERT_TRUE(waitFor([&] { return content.isNull() || contentOf(page) != content.data(); })) << [] {
            std::string boxes;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                    boxes += box->windowTitle().toStdString() + " / " + box->text().toStdString() + '\n';
            return boxes;
        }();
        proxy->releaseReplies();

        const QString key = QChar(0x201C) + QString::fromLatin1(c.row ? "h" : "s") + QChar(0x201D);
        ASSERT_TRUE(waitFor([&] {
            return std::any_of(alerts.shown.begin(), alerts.shown.end(), [&](const Alert& alert) {
                return alert.messageText == QStringLiteral("Your earlier save was made") &&
                       alert.informativeText.contains(key + QStringLiteral(" in database %1").arg(c.db));
            });
        })) << everythingTold().toStdString();
        for (const Alert& alert : alerts.shown)
            EXPECT_NE(alert.messageText, QStringLiteral("Nothing was written")) << everythingTold().toStdString();
        EXPECT_EQ(stored(), "one two\n");
    }
}

// Create, Duplicate and Rename read before they write (whether the name is
// free, the key to copy). The user presses Save, then Cancel while that read
// is on its way, and the server refuses the read (an ACL rule): the window
// says that the key read could not be read and nothing was written, naming
// the key that was read, never as a refused write of another key.
TEST_F(SheetWrites, AReadThatFailedAfterCancelIsToldAsARead)
{
    enum class Sheet { create, duplicate, rename };
    const struct Case {
        const char* name;
        Sheet sheet;
        const char* request; // the read, as sent
        const char* refused; // the command the ACL rule refuses
        const char* read;    // the key it reads
    } cases[] = {
        {"Create", Sheet::create, "EXISTS", "exists", "new"},
        {"Duplicate", Sheet::duplicate, "DUMP", "dump", "h"},
        {"Rename", Sheet::rename, "EXISTS", "exists", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        onSheet.clear();
        proxy->releaseReplies();
        cli({"ACL", "SETUSER", "default", "+@all"});
        cli({"FLUSHALL"});
        in(2, {"HSET", "h", "f1", "v1"});
        cli({"ACL", "SETUSER", "default", std::string("-") + c.refused});
        ManagerWindow* page = openWindow(2, {"h"});
        ASSERT_TRUE(page);
        const auto closeWindow = qScopeGuard([&] {
            proxy->releaseReplies();
            delete page->tabHost();
        });
        KeyContentView* content = c.sheet == Sheet::create ? nullptr : openKey(page, "h");
        const auto sent = holdFrom(c.request);
        ModalSheet* sheet = nullptr;
        QLineEdit* name = nullptr;
        switch (c.sheet) {
        case Sheet::create: {
            startCreate(page, false);
            CreateKeyViewController* creation = nullptr;
            ASSERT_TRUE(waitFor([&] { return (creation = page->tabHost()->findChild<CreateKeyViewController*>()); }));
            sheet = creation;
            name = creation->textField();
            break;
        }
        case Sheet::duplicate: {
            ASSERT_TRUE(content);
            content->keyMenuItems().duplicateMenuItem()->trigger();
            DuplicateKeyViewController* duplicate = nullptr;
            ASSERT_TRUE(waitFor([&] { return (duplicate = page->tabHost()->findChild<DuplicateKeyViewController*>()); }));
            sheet = duplicate;
            name = duplicate->textField();
            break;
        }
        case Sheet::rename: {
            ASSERT_TRUE(content);
            content->keyMenuItems().renameMenuItem()->trigger();
            RenameKeyViewController* rename = nullptr;
            ASSERT_TRUE(waitFor([&] { return (rename = content->findChild<RenameKeyViewController*>()); }));
            sheet = rename;
            name = rename->textField();
            break;
        }
        }
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("new"));
        const QPointer<ModalSheet> shown = sheet;
        sheet->saveButton()->click();
        ASSERT_TRUE(sent()) << "the read went out";
        QTest::keyClick(shown.data(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return shown.isNull() || !shown->isVisible(); })) << "the sheet closed";
        proxy->releaseReplies();

        const std::optional<Alert> told = toldOverWindow(QStringLiteral("Nothing was written"));
        ASSERT_TRUE(told) << everythingTold().toStdString();
        EXPECT_TRUE(told->informativeText.startsWith(
            QStringLiteral("\u201C%1\u201D in database 2 could not be read, so nothing was written.\n")
                .arg(QString::fromLatin1(c.read))))
            << told->informativeText.toStdString();
        EXPECT_TRUE(told->informativeText.contains(QStringLiteral("'%1' command").arg(QString::fromLatin1(c.refused))))
            << told->informativeText.toStdString();
        EXPECT_EQ(alerts.shown.size(), 1u) << everythingTold().toStdString();
        EXPECT_TRUE(onSheet.empty()) << everythingTold().toStdString();
        cli({"ACL", "SETUSER", "default", "+@all"});
        EXPECT_EQ(in(2, {"KEYS", "*"}), "h\n") << "nothing was written";
    }
}

// Copy To, from the key list with keys selected, to database 1 of another
// saved connection whose server is slow. The user presses Escape while a
// key's RESTORE is on its way: the sheet closes, the copy stops after that
// key, and once its outcome is read the window says what became of the
// copy: what was copied, what was refused and why (the target holds the key
// and replacing was not chosen), and how many keys were not copied because
// the copy was stopped. The target holds just what was copied.
TEST_F(SheetWrites, CopyToClosedWhileAKeyIsOnItsWayTellsWhatBecameOfTheCopy)
{
    auto targetServer = std::make_unique<vantor::test::RedisServer>();
    auto targetProxy = std::make_unique<vantor::test::ReplyHoldingProxy>(targetServer->port());
    const auto releaseTarget = qScopeGuard([&] { targetProxy->releaseReplies(); });
    ConfigPtr target = addConfig(QStringLiteral("copy target"), targetProxy->port());
    ConfigManager::shared().update(target);
    ASSERT_TRUE(
        ConnectionItem::store(*settings, {ConnectionItem::config(config->id), ConnectionItem::config(target->id)}));
    const struct Case {
        const char* name;
        std::vector<QByteArray> keys; // selected and copied
        bool targetHasThem;           // with other values, replacing not chosen
        QString title;
        QStringList lines;            // what the window says, line by line
    } cases[] = {
        {"the only key, made", {"a"}, false, QStringLiteral("The copy to \u201Ccopy target\u201D was made"),
         {QStringLiteral("1 key was copied to database 1 of \u201Ccopy target\u201D."),
          QStringLiteral("Its sheet was closed before the copy had ended.")}},
        {"one of three, made", {"a", "b", "c"}, false,
         QStringLiteral("The copy to \u201Ccopy target\u201D was stopped"),
         {QStringLiteral("1 key was copied to database 1 of \u201Ccopy target\u201D."),
          QStringLiteral("2 keys were not copied because the copy was stopped."),
          QStringLiteral("Its sheet was closed before the copy had ended.")}},
        {"one of three, refused", {"a", "b", "c"}, true,
         QStringLiteral("The copy to \u201Ccopy target\u201D was stopped"),
         {QStringLiteral("No key was copied to database 1 of \u201Ccopy target\u201D."),
          QStringLiteral("%1 was refused: a key of that name exists there, and replacing it was not chosen."),
          QStringLiteral("2 keys were not copied because the copy was stopped."),
          QStringLiteral("Its sheet was closed before the copy had ended.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        onSheet.clear();
        targetProxy->releaseReplies();
        cli({"FLUSHALL"});
        targetServer->cli({"FLUSHALL"});
        for (const QByteArray& key : c.keys) {
            cli({"SET", key.toStdString(), "from the source"});
            if (c.targetHasThem)
                targetServer->cli({"-n", "1", "SET", key.toStdString(), "kept"});
        }
        ManagerWindow* page = openWindow(0, {});
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitFor([&] {
            return std::all_of(c.keys.begin(), c.keys.end(), [&](const QByteArray& key) { return rowOf(page, key).isValid(); });
        }));
        const auto closeWindow = qScopeGuard([&] {
            targetProxy->releaseReplies();
            delete page->tabHost();
        });
        // The keys selected as the user does, the last one clicked with Ctrl.
        KeyListOutlineView* outline = keyListOf(page)->outlineView();
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const QModelIndex row = rowOf(page, c.keys[i]);
            outline->scrollTo(row);
            QTest::mouseClick(outline->viewport(), Qt::LeftButton, i == 0 ? Qt::KeyboardModifiers{} : Qt::ControlModifier,
                              outline->visualRect(row).center());
        }
        KeyListActions* list = keyListOf(page)->actions();
        QMenu context;
        list->menuNeedsUpdate(&context, rowOf(page, c.keys.back()));
        const QList<QAction*> targets = list->keyMenuItems().copyToMenuItem()->menu()->actions();
        const auto item = std::find_if(targets.begin(), targets.end(),
                                       [](QAction* a) { return a->text() == QStringLiteral("copy target"); });
        ASSERT_NE(item, targets.end());
        (*item)->trigger();
        CopyToViewController* copy = nullptr;
        ASSERT_TRUE(waitFor([&] { return (copy = page->tabHost()->findChild<CopyToViewController*>()); }));
        ASSERT_EQ(copy->findChild<QLabel*>(QStringLiteral("title"))->text(),
                  c.keys.size() == 1 ? QStringLiteral("Copy 1 key to copy target")
                                     : QStringLiteral("Copy %1 keys to copy target").arg(c.keys.size()));
        copy->dbSelectorButton()->setCurrentIndex(1);
        const std::uint64_t before = targetProxy->heldFromRequest();
        targetProxy->holdRepliesFrom("\r\nRESTORE\r\n");
        const QPointer<CopyToViewController> sheet = copy;
        copy->startButton()->click();
        ASSERT_TRUE(waitFor([&] { return targetProxy->heldFromRequest() > before; })) << "a key went out";
        QTest::keyClick(sheet.data(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return sheet.isNull() || !sheet->isVisible(); })) << "the sheet closed";
        targetProxy->releaseReplies();

        const std::optional<Alert> told = toldOverWindow(c.title);
        ASSERT_TRUE(told) << everythingTold().toStdString();
        // The key on its way: the one the target now holds, or the refused one.
        QStringList lines = told->informativeText.split(u'\n');
        std::string copied;
        for (const QByteArray& key : c.keys)
            if (targetServer->cli({"-n", "1", "GET", key.toStdString()}) == "from the source\n")
                copied += key.toStdString();
        if (c.targetHasThem) {
            EXPECT_EQ(copied, "");
            const auto refused = std::find_if(c.keys.begin(), c.keys.end(), [&](const QByteArray& key) {
                return lines.size() > 1 && lines[1].startsWith(QStringLiteral("\u201C%1\u201D ").arg(QString::fromUtf8(key)));
            });
            ASSERT_NE(refused, c.keys.end()) << told->informativeText.toStdString();
            QStringList expected = c.lines;
            expected[1] = expected[1].arg(QStringLiteral("\u201C%1\u201D").arg(QString::fromUtf8(*refused)));
            EXPECT_EQ(lines, expected);
            for (const QByteArray& key : c.keys)
                EXPECT_EQ(targetServer->cli({"-n", "1", "GET", key.toStdString()}), "kept\n");
        } else {
            EXPECT_EQ(copied.size(), 1u) << "one key, the one on its way";
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(targetServer->cli({"-n", "1", "DBSIZE"}), "1\n");
        }
        EXPECT_EQ(targetServer->cli({"-n", "0", "DBSIZE"}), "0\n");
        EXPECT_EQ(alerts.shown.size(), 1u) << everythingTold().toStdString();
        EXPECT_TRUE(onSheet.empty()) << everythingTold().toStdString();
    }
}

// The open key's Actions → Copy to lists the saved connections as they are
// when it opens: a connection saved after the view was built is there, and
// choosing it opens the copy sheet for it.
TEST_F(SheetWrites, TheViewsCopyToListsConnectionsSavedSinceItWasBuilt)
{
    cli({"SET", "k", "v"});
    ManagerWindow* page = openWindow(0, {"k"});
    ASSERT_TRUE(page);
    const auto closeWindow = qScopeGuard([&] { delete page->tabHost(); });
    KeyContentView* content = openKey(page, "k");
    ASSERT_TRUE(content);
    // Saved now, after the view and its menu were built.
    ConfigPtr target = addConfig(QStringLiteral("saved since"), server->port());
    ConfigManager::shared().update(target);
    ASSERT_TRUE(
        ConnectionItem::store(*settings, {ConnectionItem::config(config->id), ConnectionItem::config(target->id)}));

    auto* actions = content->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    ASSERT_TRUE(actions);
    QStringList listed;
    // The menu runs its own loop while it shows: the user's keys go to it from there.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        QAction* copyTo = content->keyMenuItems().copyToMenuItem();
        menu->setActiveAction(copyTo);
        QTest::keyClick(menu, Qt::Key_Right);
        QTimer::singleShot(0, [&, menu, copyTo] {
            QMenu* submenu = copyTo->menu();
            if (submenu && submenu->isVisible()) {
                for (QAction* action : submenu->actions()) {
                    listed << action->text();
                    if (action->text() == QStringLiteral("saved since")) {
                        submenu->setActiveAction(action);
                        QTest::keyClick(submenu, Qt::Key_Return);
                        return;
                    }
                }
            }
            menu->close();
        });
    });
    QTest::mouseClick(actions, Qt::LeftButton);
    EXPECT_TRUE(listed.contains(QStringLiteral("saved since"))) << listed.join(u',').toStdString();
    CopyToViewController* copy = nullptr;
    EXPECT_TRUE(waitFor([&] { return (copy = page->tabHost()->findChild<CopyToViewController*>()) != nullptr; }));
    if (copy)
        copy->close();
}


// The user has typed into a string, sets its expiry and cancels the sheet
// while the EXPIRE is on its way, then picks another key: the question of
// the unsaved typing opens. The server makes the change meanwhile (the view
// shows the expiry), but the box that tells it waits: one box at a time.
// Escape answers the question (Cancel, the key stays), and only then does
// the box show.
TEST_F(SheetWrites, AnOutcomeThatComesWhileAQuestionIsOpenWaitsForItsAnswer)
{
    alerts.asBoxes = true;
    cli({"SET", "k", "same"});
    cli({"SET", "other", "x"});
    ManagerWindow* page = openWindow(0, {"k", "other"});
    ASSERT_TRUE(page);
    const auto closeWindow = qScopeGuard([&] {
        proxy->releaseReplies();
        delete page->tabHost();
    });
    const QPointer<KeyContentView> content = openKey(page, "k");
    ASSERT_TRUE(content);
    typeAtEnd(readyText(content->valueView()), QStringLiteral("X"));
    ASSERT_TRUE(waitFor([&] { return content->holdsUnsavedTyping(); }));
    ASSERT_TRUE(waitFor([&] { return !content->ttlButton()->text().isEmpty(); }));
    const QString ttlBefore = content->ttlButton()->text();

    const auto sent = holdFrom("EXPIRE");
    content->ttlButton()->click();
    QPointer<ExpireKeyViewController> expiry;
    ASSERT_TRUE(waitFor([&] { return (expiry = content->findChild<ExpireKeyViewController*>()); }));
    QTest::keyClicks(expiry->textField(), QStringLiteral("100"));
    expiry->saveButton()->click();
    ASSERT_TRUE(sent()) << "the EXPIRE went out";
    QTest::keyClick(expiry.data(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return expiry.isNull() || !expiry->isVisible(); })) << "the sheet closed";

    clickRow(page, rowOf(page, "other"));
    const QPointer<QMessageBox> question =
        openBox(QStringLiteral("You have unsaved changes. Are you sure you want to discard them?"));
    ASSERT_TRUE(question);
    proxy->releaseReplies();
    ASSERT_TRUE(waitFor([&] { return content && content->ttlButton()->text() != ttlBefore; })) << "made";
    EXPECT_NE(in(0, {"TTL", "k"}), "-1\n");
    EXPECT_TRUE(alerts.shown.empty()) << "told over the open question: " << everythingTold().toStdString();

    // The user's Escape goes to the box on top: the question.
    QWidget* top = QApplication::activeModalWidget();
    ASSERT_EQ(top, question.data());
    QTest::keyClick(top, Qt::Key_Escape);
    QMessageBox* told = openBox(QStringLiteral("Your change was made"));
    ASSERT_TRUE(told) << everythingTold().toStdString();
    EXPECT_TRUE(question.isNull() || !question->isVisible());
    EXPECT_EQ(contentOf(page), content.data()) << "Escape is Cancel: the key stays";
    EXPECT_TRUE(content->holdsUnsavedTyping());
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(alerts.shown[0].informativeText.contains(QStringLiteral("now expires in 100 seconds")))
        << alerts.shown[0].informativeText.toStdString();
    told->button(QMessageBox::Ok)->click();
}

} // namespace
} // namespace dravo
