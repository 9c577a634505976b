/*
 * Drives the key sheets and the add-row sheets against a real Redis server that has been made to
 * refuse writes, and checks the message box that follows. A table holds one case per write: each
 * seeds its key through a second connection, opens the sheet, turns the refusal on and presses the
 * button. One loop then waits for the box, lifts the refusal, checks the wording, dismisses the
 * box and deletes the widgets. The refusal is a setting of the whole server, so it must be lifted
 * before the next case can clear and seed its keys.
 */
#include "SheetTestSupport.h"

#include "values/ValuesTestSupport.h"

#include "dialogs/AddRowViewControllers.h"
#include "dialogs/CollectionSheetsInstaller.h"
#include "dialogs/CopyToViewController.h"
#include "dialogs/CreateKeyViewController.h"
#include "dialogs/DuplicateKeyViewController.h"
#include "dialogs/ExpireKeyViewController.h"
#include "dialogs/KeySheetSupport.h"
#include "dialogs/RenameKeyViewController.h"
#include "dialogs/StreamAddRowViewController.h"
#include "platform/InMemoryKeychain.h"
#include "values/CollectionSheets.h"
#include "values/HashKeyView.h"
#include "values/PagedCollectionModel.h"
#include "values/ListKeyView.h"
#include "values/SetKeyView.h"
#include "values/StreamKeyView.h"
#include "values/ZSetKeyView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <memory>

#include "support/Patience.h"

namespace dravo {
namespace {

// How the server refuses the writes of a row: out of memory (maxmemory 1
// refuses every command that adds data) or as a read-only replica (which
// refuses the writes that add nothing, RENAME and EXPIRE among them).
enum class Refusal { outOfMemory, readOnlyReplica };

// Every write of the key sheets and the add-row sheets, refused by a real
// server, shows an alert (or, on the copy sheet, a question) whose body says
// why in words; the window title, cut short or not shown at all, holds none
// of it.
class SheetRefusals : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        // The base class may skip the test, but a skip only returns from the function that asked
        // for it, so it has to be checked for again here.
        test::SharedServerTest::SetUp();
        if (IsSkipped())
            return;
        // The program's own message boxes, not a recorder.
        ModalSheet::setAlertPresenter(ModalSheet::messageBoxPresenter());
        setSheetQuestioner(nullptr);
        // Copied before the installer runs, so that TearDown can put back the sheets that were
        // there before this test.
        savedSheets = CollectionSheets::shared();
        installCollectionSheets();
    }
    void TearDown() override
    {
        // A test that ended early could otherwise leave the server refusing writes.
        refuse(std::nullopt);
        CollectionSheets::shared() = savedSheets;
        ModalSheet::setAlertPresenter(ModalSheet::messageBoxPresenter());
    }

    // A command of another client, on a connection of its own (a redis-cli
    // process for each would be most of the test's time).
    void other(const std::vector<std::string>& command)
    {
        // Connects on first use and keeps the connection for the rest of the test.
        if (!otherClient)
            otherClient = test::connectTo(*server);
        // A failed assertion returns from this helper only; the calling case carries on.
        ASSERT_TRUE(otherClient);
        RedisArgs args;
        for (std::size_t i = 1; i < command.size(); ++i)
            args.emplace_back(QByteArray::fromStdString(command[i]));
        auto reply = test::sendNow(*otherClient, QString::fromStdString(command.front()), std::move(args));
        // Two kinds of failure count here: no reply at all, and a reply that is itself a Redis
        // error. A failed seed is thus reported where it happens, under the name of its command.
        EXPECT_TRUE(reply.ok() && !reply.value().redisError()) << command.front();
    }
    // Sets both the memory limit and the replica role on every call, so that one refusal never
    // lingers under another. With std::nullopt both comparisons are false, which sends maxmemory 0
    // (no limit) and REPLICAOF NO ONE, and so lifts either refusal.
    void refuse(std::optional<Refusal> refusal)
    {
        // TearDown calls this even when SetUp was skipped, and then there may be no server.
        if (!server)
            return;
        other({"CONFIG", "SET", "maxmemory", refusal == Refusal::outOfMemory ? "1" : "0"});
        // Nothing listens on port 1: the replica never syncs, so it keeps
        // what it holds and refuses writes until it is a master again.
        if (refusal == Refusal::readOnlyReplica)
            other({"REPLICAOF", "127.0.0.1", "1"});
        else
            other({"REPLICAOF", "NO", "ONE"});
    }

    // The message box that shows now, wherever it is.
    static QMessageBox* shownMessageBox()
    {
        // A box can be a top-level widget itself or a descendant of one, so both are searched.
        // Hidden boxes are passed over, because a closed one may still exist for a while.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                return box;
            for (QMessageBox* box : top->findChildren<QMessageBox*>())
                if (box->isVisible())
                    return box;
        }
        return nullptr;
    }

    // The sheet that a view opened.
    template <class Sheet>
    Sheet* openedSheet(QWidget& parent)
    {
        // Stays null if no such sheet appears in time; that is recorded as a failure, and callers
        // must cope with the null.
        Sheet* sheet = nullptr;
        EXPECT_TRUE(test::waitUntil([&] { return (sheet = parent.findChild<Sheet*>()) != nullptr; }));
        return sheet;
    }
    // Types the value into a sheet's value editor and presses Save.
    template <class Sheet>
    void typeValueAndSave(Sheet* sheet, const QString& value)
    {
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(test::typeInto(*sheet, value));
        // A click on a disabled button does nothing, so pressing Save too early would lose the
        // write and the case would end with no alert.
        ASSERT_TRUE(test::waitUntil([&] { return sheet->saveButton()->isEnabled(); }));
        sheet->saveButton()->click();
    }
    static void clickAdd(QWidget& view)
    {
        auto* add = view.findChild<QAbstractButton*>(QStringLiteral("addRowButton"));
        ASSERT_TRUE(add);
        add->click();
    }

    CollectionSheets savedSheets;
    test::RecordingPrompts prompts;
    test::RecordingAlerts connectorAlerts;
    // Keeps the copy sheet away from the real keychain of the machine.
    InMemoryKeychain keychain;
    std::shared_ptr<test::RecordingRedis> otherClient;
};

TEST_F(SheetRefusals, EveryRefusedWriteSaysWhyInTheAlertsBody)
{
    // The refusal named here only selects the wording that the loop expects. The write function
    // turns the refusal on itself, so the two must name the same one.
    struct Row {
        const char* sheet;
        Refusal refusal;
        // Opens the sheet on what the server holds, refuses, presses the
        // button that writes; returns what must stay open until the answer.
        std::function<std::vector<QPointer<QWidget>>()> write;
    };
    const auto keyContext = [this](const char* name, RedisKeyType type) {
        return KeyContentContext{redis, name, type, QStringLiteral("config-1"), 0};
    };
    // Views of the collection types, loaded before the server refuses.
    const auto openView = [](auto* view) {
        view->resize(700, 400);
        view->show();
        view->start();
        // Both conditions are needed: a model that has not begun to load is not busy either, but
        // has no rows yet. A case must therefore seed at least one row before it opens its view.
        EXPECT_TRUE(test::waitUntil([&] { return !view->model()->busy() && !view->model()->rows().empty(); }));
        return view;
    };
    const Row rows[] = {
        {"create a hash (a server script)", Refusal::outOfMemory,
         [this] {
             auto* sheet = new CreateKeyViewController(redis, CreateKeyType::ofType(RedisKeyType::hash), {});
             sheet->show();
             sheet->textField()->setText(QStringLiteral("new hash"));
             // Turned on only once the sheet is open and filled in, so that the write behind Save
             // is what meets the refusal.
             refuse(Refusal::outOfMemory);
             sheet->saveButton()->click();
             // The sheet has to come first in the list, since the loop checks the first widget for
             // still being open.
             return std::vector<QPointer<QWidget>>{sheet};
         }},
        {"create a string", Refusal::outOfMemory,
         [this] {
             auto* sheet = new CreateKeyViewController(redis, CreateKeyType::ofType(RedisKeyType::string), {});
             sheet->show();
             sheet->textField()->setText(QStringLiteral("new string"));
             refuse(Refusal::outOfMemory);
             sheet->saveButton()->click();
             return std::vector<QPointer<QWidget>>{sheet};
         }},
        {"rename", Refusal::readOnlyReplica,
         [this, keyContext] {
             other({"SET", "k", "v"});
             auto* sheet = new RenameKeyViewController(keyContext("k", RedisKeyType::string), {});
             sheet->show();
             QTest::keyClicks(sheet->textField(), QStringLiteral("2"));
             // Has to follow the seeding of k, because a read-only replica would refuse that SET
             // as well.
             refuse(Refusal::readOnlyReplica);
             sheet->saveButton()->click();
             return std::vector<QPointer<QWidget>>{sheet};
         }},
        {"set an expiry", Refusal::readOnlyReplica,
         [this, keyContext] {
             other({"SET", "k", "v"});
             auto* sheet = new ExpireKeyViewController(keyContext("k", RedisKeyType::string), -1, nullptr);
             sheet->show();
             sheet->textField()->setText(QStringLiteral("100"));
             refuse(Refusal::readOnlyReplica);
             sheet->saveButton()->click();
             return std::vector<QPointer<QWidget>>{sheet};
         }},
        {"remove an expiry", Refusal::readOnlyReplica,
         [this, keyContext] {
             // Seeded with an expiry of 1000 seconds, so that there is one to remove.
             other({"SET", "k", "v", "EX", "1000"});
             auto* sheet = new ExpireKeyViewController(keyContext("k", RedisKeyType::string), std::nullopt, nullptr);
             sheet->show();
             refuse(Refusal::readOnlyReplica);
             sheet->persistButton()->click();
             return std::vector<QPointer<QWidget>>{sheet};
         }},
        {"duplicate", Refusal::outOfMemory,
         [this, keyContext] {
             other({"SET", "k", "v"});
             auto* sheet = new DuplicateKeyViewController(keyContext("k", RedisKeyType::string), {});
             sheet->show();
             sheet->textField()->setText(QStringLiteral("copy of k"));
             refuse(Refusal::outOfMemory);
             sheet->saveButton()->click();
             return std::vector<QPointer<QWidget>>{sheet};
         }},
        {"copy to another connection", Refusal::outOfMemory,
         [this] {
             other({"SET", "k", "v"});
             // The target is database 1 of the same server.
             auto target = std::make_shared<Config>(Config::makeId(), QStringLiteral("Target"),
                                                    QString::fromStdString(server->host()), server->port(),
                                                    QString(), true, QString(), SSLMode::disabled);
             auto* sheet = new CopyToViewController(target, {"k"}, redis, connectorAlerts, keychain);
             sheet->show();
             sheet->findChild<QComboBox*>(QStringLiteral("database"))->setCurrentIndex(1);
             // At maxmemory 1 the server still answers reads, so k stays readable and only
             // commands that add data are refused. Source and target share the server, so this one
             // setting covers both.
             refuse(Refusal::outOfMemory);
             sheet->startButtonClick();
             return std::vector<QPointer<QWidget>>{sheet};
         }},
        {"add a hash field", Refusal::outOfMemory,
         [this, keyContext, openView] {
             other({"HSET", "h", "a", "1"});
             auto* view = openView(new HashKeyView(keyContext("h", RedisKeyType::hash), prompts.prompts()));
             // The view has its rows by now; the add sheet is opened and filled in while the
             // server already refuses.
             refuse(Refusal::outOfMemory);
             clickAdd(*view);
             auto* sheet = openedSheet<HashAddRowViewController>(*view);
             // The sheet is null if it never opened. The helper below then fails its own assertion
             // and returns, and the case still hands its view back for deletion.
             if (sheet)
                 sheet->fieldTextField()->setText(QStringLiteral("b"));
             typeValueAndSave(sheet, QStringLiteral("2"));
             // The sheet is a child of the view, so it is listed first: the loop checks it, then
             // deletes it ahead of its parent.
             return std::vector<QPointer<QWidget>>{sheet, view};
         }},
        {"add a list element", Refusal::outOfMemory,
         [this, keyContext, openView] {
             other({"RPUSH", "l", "a"});
             auto* view = openView(new ListKeyView(keyContext("l", RedisKeyType::list), prompts.prompts()));
             refuse(Refusal::outOfMemory);
             clickAdd(*view);
             auto* sheet = openedSheet<ListAddRowViewController>(*view);
             typeValueAndSave(sheet, QStringLiteral("b"));
             return std::vector<QPointer<QWidget>>{sheet, view};
         }},
        {"add a set member", Refusal::outOfMemory,
         [this, keyContext, openView] {
             other({"SADD", "s", "a"});
             auto* view = openView(new SetKeyView(keyContext("s", RedisKeyType::set), prompts.prompts()));
             refuse(Refusal::outOfMemory);
             clickAdd(*view);
             // Sets have no add-row class of their own in this test; the sheet to look for is the
             // single-value editor.
             auto* sheet = openedSheet<SingleContentEditViewController>(*view);
             typeValueAndSave(sheet, QStringLiteral("b"));
             return std::vector<QPointer<QWidget>>{sheet, view};
         }},
        {"add a sorted-set member", Refusal::outOfMemory,
         [this, keyContext, openView] {
             other({"ZADD", "z", "1", "a"});
             auto* view = openView(new ZSetKeyView(keyContext("z", RedisKeyType::zset), prompts.prompts()));
             refuse(Refusal::outOfMemory);
             clickAdd(*view);
             auto* sheet = openedSheet<ZSetAddRowViewController>(*view);
             if (sheet)
                 sheet->scoreTextField()->setText(QStringLiteral("2"));
             typeValueAndSave(sheet, QStringLiteral("b"));
             return std::vector<QPointer<QWidget>>{sheet, view};
         }},
        {"add a stream entry", Refusal::outOfMemory,
         [this, keyContext, openView] {
             other({"XADD", "x", "1-0", "a", "1"});
             auto* view = openView(new StreamKeyView(keyContext("x", RedisKeyType::stream), prompts.prompts()));
             refuse(Refusal::outOfMemory);
             clickAdd(*view);
             auto* sheet = openedSheet<StreamAddRowViewController>(*view);
             if (sheet) {
                 // This sheet takes its entry as one block of plain text, so the case fills it
                 // directly and presses Save itself, inside the null check that the shared helper
                 // would otherwise make.
                 sheet->contentField()->setPlainText(QStringLiteral("f\nv"));
                 sheet->saveButton()->click();
             }
             return std::vector<QPointer<QWidget>>{sheet, view};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sheet);
        // Several cases reuse the key k, so each starts from an empty server. This is itself a
        // write, and works only because the previous round lifted its refusal.
        other({"FLUSHALL"});
        const auto opened = row.write();
        QPointer<QMessageBox> box;
        // An expectation and not an assertion, so that a missing alert still lets the loop lift
        // the refusal, delete the widgets and go on to the next case.
        EXPECT_TRUE(test::waitUntil([&] { return (box = shownMessageBox()) != nullptr; })) << "no alert";
        // Lifted as soon as the box is up, before the checks; they read only the widgets and no
        // longer need the refusal.
        refuse(std::nullopt);
        if (box) {
            // The reason may stand in either part of the box, so both are searched together, while
            // the main text on its own must not be empty.
            const QString body = box->text() + QLatin1Char('\n') + box->informativeText();
            EXPECT_FALSE(box->text().trimmed().isEmpty()) << "an empty body";
            const QString reason = row.refusal == Refusal::outOfMemory ? QStringLiteral("it is out of memory")
                                                                       : QStringLiteral("it is a read-only replica");
            EXPECT_TRUE(body.contains(reason)) << body.toStdString();
            EXPECT_TRUE(body.contains(QStringLiteral("Nothing was changed."))) << body.toStdString();
            // OOM and READONLY are the codes that begin Redis's own error replies; the raw reply
            // must not end up in the title.
            EXPECT_FALSE(box->windowTitle().contains(QStringLiteral("OOM")) ||
                         box->windowTitle().contains(QStringLiteral("READONLY")))
                << box->windowTitle().toStdString();
            // Dismisses the box without accepting it, which also answers the question of the copy
            // sheet. The box may be deleted on closing, so the wait below accepts a null pointer
            // as well as a hidden box.
            box->reject();
            EXPECT_TRUE(test::waitUntil([&] { return !box || !box->isVisible(); }));
        }
        // The sheet stays open with what the user typed; nothing was written.
        EXPECT_TRUE(opened.front() && opened.front()->isVisible()) << "the sheet closed";
        // Deleting a view also deletes its child sheets. The QPointers turn null when that
        // happens, so no widget is deleted twice whatever the order.
        for (const QPointer<QWidget>& widget : opened)
            delete widget.data();
        // The search takes any visible box, so one left over from this case would be mistaken for
        // the alert of the next.
        EXPECT_TRUE(test::waitUntil([] { return shownMessageBox() == nullptr; }));
    }
}

} // namespace
} // namespace dravo
