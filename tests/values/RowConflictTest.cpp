#include "CollectionViewsTestSupport.h"

#include "editor/CotTextView.h"
#include "values/CollectionSheets.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/HashKeyView.h"
#include "values/NumericFieldEditViewController.h"
#include "values/SetKeyView.h"
#include "values/WriteRefusal.h"
#include "values/ZSetKeyView.h"

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QTableView>

#include <gtest/gtest.h>

namespace dravo {
namespace {

enum Answer { overwrite = 0, reload = 1, cancel = 2 };

// A row edit of a hash, a sorted set or a set that another client got to
// first: the edit writes nothing and asks what strings ask.
class RowConflict : public test::SharedServerTest {
protected:
    struct Kind {
        const char* name;
        RedisKeyType type;
        std::vector<std::string> seed;
        // What the other client does between the load and the save.
        std::vector<std::string> peer;
        // A further change by another client while the question is open.
        std::vector<std::string> third;
        bool editName; // the score: the sidebar's name editor
        const char* typed;
        // What the key holds, as one line of the command below.
        std::vector<std::string> read;
        const char* mine;
        const char* theirs;
    };
    static std::vector<Kind> kinds()
    {
        return {
            {"hash", RedisKeyType::hash, {"HSET", "k", "f", "v"}, {"HSET", "k", "f", "theirs"},
             {"HSET", "k", "f", "third"}, false, "mine", {"HGET", "k", "f"}, "vmine", "theirs"},
            {"zset", RedisKeyType::zset, {"ZADD", "k", "1", "m"}, {"ZADD", "k", "5", "m"},
             {"ZADD", "k", "6", "m"}, true, "2", {"ZSCORE", "k", "m"}, "12", "5"},
            {"set", RedisKeyType::set, {"SADD", "k", "a"}, {"SREM", "k", "a"},
             {"SADD", "k", "a"}, false, "x", {"SMEMBERS", "k"}, "ax", ""},
        };
    }
    // A command of another client, on a connection of its own (a redis-cli
    // process for each would be most of the test's time); its reply.
    vantor::RESPValue other(const std::vector<std::string>& command)
    {
        if (!otherClient)
            otherClient = test::connectTo(*server);
        RedisArgs args;
        for (std::size_t i = 1; i < command.size(); ++i)
            args.emplace_back(QByteArray::fromStdString(command[i]));
        auto reply = test::sendNow(*otherClient, QString::fromStdString(command.front()), std::move(args));
        EXPECT_TRUE(reply.ok() && !reply.value().redisError()) << command.front();
        return reply.ok() ? reply.value() : vantor::RESPValue::null();
    }
    // The reply to `kind.read`: a string, or members joined by line ends.
    std::string read(const Kind& kind)
    {
        const vantor::RESPValue reply = other(kind.read);
        const auto* members = reply.array();
        if (!members)
            return reply.string().value_or("");
        std::string text;
        for (std::size_t i = 0; i < members->size(); ++i)
            text += (i ? "\n" : "") + (*members)[i].string().value_or("");
        return text;
    }
    PagedCollectionView* makeView(const Kind& kind, const ValuePrompts& prompts)
    {
        const KeyContentContext ctx = context("k", kind.type);
        if (kind.type == RedisKeyType::hash)
            return new HashKeyView(ctx, prompts);
        if (kind.type == RedisKeyType::zset)
            return new ZSetKeyView(ctx, prompts);
        return new SetKeyView(ctx, prompts);
    }
    static bool loaded(PagedCollectionView& view)
    {
        return test::waitUntil([&] { return !view.model()->busy() && view.model()->cachedPageCount() >= 1; });
    }
    static void type(FormatterSelector* selector, const QString& text)
    {
        CotTextView* view = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (view = selector->findChild<CotTextView*>()) != nullptr; }));
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(text);
    }
    test::RecordingPrompts prompts;
    std::shared_ptr<test::RecordingRedis> otherClient;
};

// Overwrite writes the typing over the other client's change (and asks again
// when a third change came in between), Reload shows the row as it is now and
// drops the typing, Cancel keeps the typing and Save.
TEST_F(RowConflict, SidebarSaveOfARowChangedMeanwhileAsksOverwriteReloadOrCancel)
{
    struct Case {
        Answer answer;
        bool thirdChange;
    };
    const Case cases[] = {{overwrite, false}, {reload, false}, {cancel, false}, {overwrite, true}};
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + " answer " + std::to_string(int(c.answer)) +
                         (c.thirdChange ? " after a third change" : ""));
            other({"DEL", "k"});
            other(kind.seed);
            prompts.chosen.clear();
            prompts.alerts.clear();
            ValuePrompts asking = prompts.prompts();
            QPointer<PagedCollectionView> owner;
            std::vector<bool> ownerAsking;
            bool changedAgain = false;
            asking.choose = [&, record = asking.choose](QWidget* parent, const QString& title, const QString& text,
                                                        const QStringList& buttons, std::function<void(int)> answered) {
                ownerAsking.push_back(ValuePrompts::isAsking(owner));
                if (c.thirdChange && !changedAgain) {
                    changedAgain = true;
                    other(kind.third);
                }
                prompts.choices = {int(c.answer)};
                record(parent, title, text, buttons, std::move(answered));
            };
            auto* view = makeView(kind, asking);
            owner = view;
            const auto shown = test::showWithSidebar(view);
            PagedKeyContentSidebarViewController* sidebar = shown.sidebar;
            SidebarEditorViewController* editor = shown.editor;
            ASSERT_TRUE(editor);
            // Taken while the editor surely lives: Reload replaces it.
            const QPointer<SidebarEditorViewController> replaced = editor;
            FormatterSelector* selector = kind.editName ? editor->nameSelector() : editor->valueSelector();
            ASSERT_TRUE(selector);
            ASSERT_TRUE(test::waitUntil([&] { return selector->editor() && !selector->isDecoding(); }));
            other(kind.peer);
            type(selector, QString::fromLatin1(kind.typed));
            ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
            editor->saveButton()->click();

            const size_t questions = c.thirdChange ? 2 : 1;
            ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == questions; }));
            for (const auto& question : prompts.chosen) {
                EXPECT_EQ(question.title, "The key has changed");
                EXPECT_EQ(question.button, "Overwrite|Reload|Cancel");
                EXPECT_TRUE(question.text.startsWith("Someone else changed this value since it was loaded"))
                    << question.text.toStdString();
            }
            EXPECT_EQ(ownerAsking, std::vector<bool>(questions, true)) << "the view owns its open question";
            if (c.answer == overwrite) {
                ASSERT_TRUE(test::waitUntil([&] { return read(kind) == kind.mine; })) << read(kind);
                ASSERT_TRUE(test::waitUntil([&] { return !sidebar->hasUnsavedChanges(); }));
                EXPECT_FALSE(editor->saveButton()->isEnabled());
            } else if (c.answer == reload) {
                // The rebuild is seen by the old editor going: a new one may
                // be made at the address the old one had.
                ASSERT_TRUE(test::waitUntil([&] {
                    return !view->model()->busy() && !sidebar->hasUnsavedChanges() &&
                           (kind.type == RedisKeyType::set ? view->model()->rows().empty()
                                                           : sidebar->editor() && replaced.isNull());
                }));
                if (kind.type != RedisKeyType::set) {
                    const Field shown = sidebar->editor()->field();
                    EXPECT_EQ((kind.editName ? shown.name : shown.content).toStdString(), kind.theirs);
                }
                EXPECT_EQ(read(kind), kind.theirs);
            } else {
                ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
                EXPECT_TRUE(replaced && sidebar->editor() == replaced.data()) << "cancelled: the same editor stays";
                EXPECT_TRUE(sidebar->hasUnsavedChanges()) << "cancelled: the typing stays";
                EXPECT_EQ(read(kind), kind.theirs);
            }
            EXPECT_TRUE(prompts.alerts.empty());
        }
    }
}

// A row save that the server refuses inside the checked write's script says
// in words what was refused and why, never where in the script it failed.
TEST_F(RowConflict, ASaveTheServerRefusesSaysWhyInWords)
{
    struct Case {
        const char* name;
        std::vector<std::string> before; // sent between the load and the save
        std::vector<std::string> after;  // puts the server back
        const char* message;
        const char* detail;
    };
    const Case cases[] = {
        {"out of memory", {"CONFIG", "SET", "maxmemory", "1"}, {"CONFIG", "SET", "maxmemory", "0"},
         "The server refused the change: it is out of memory.", "maxmemory"},
        {"replaced by a string", {"SET", "k", "text"}, {}, "the key holds another type of value now",
         "Nothing was changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"DEL", "k"});
        cli({"HSET", "k", "f", "v"});
        prompts.alerts.clear();
        auto* view = new HashKeyView(context("k", RedisKeyType::hash), prompts.prompts());
        const auto shown = test::showWithSidebar(view);
        SidebarEditorViewController* editor = shown.editor;
        ASSERT_TRUE(editor);
        type(editor->valueSelector(), QStringLiteral("mine"));
        ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
        cli(c.before);
        const auto restore = qScopeGuard([&] {
            if (!c.after.empty())
                cli(c.after);
        });
        editor->saveButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty(); }));
        const Alert& alert = prompts.alerts.front();
        EXPECT_TRUE(alert.messageText.contains(QLatin1String(c.message))) << alert.messageText.toStdString();
        EXPECT_TRUE(alert.informativeText.contains(QLatin1String(c.detail))) << alert.informativeText.toStdString();
        for (const QString& text : {alert.messageText, alert.informativeText})
            EXPECT_FALSE(text.contains(QLatin1String("script")) || text.contains(QLatin1String("@user_script")))
                << text.toStdString();
    }
}

TEST(ScriptRefusalReason, TheServersReasonWithoutTheScriptsLocation)
{
    const struct {
        const char* message;
        std::optional<QString> reason;
    } cases[] = {
        {"(Redis) OOM command not allowed when used memory > 'maxmemory'. script: "
         "9d3df717e0f021ff553842f95c6582eea1450b2e, on @user_script:1.",
         QStringLiteral("OOM command not allowed when used memory > 'maxmemory'.")},
        {"WRONGTYPE Operation against a key holding the wrong kind of value script: "
         "11d97a44e0fd2451b9fdd2e23a02935c5b9bc37d, on @user_script:12.",
         QStringLiteral("WRONGTYPE Operation against a key holding the wrong kind of value")},
        // Not a script's failure: left to the usual alert.
        {"(Redis) ERR wrong number of arguments for 'hset' command", std::nullopt},
        {"(Redis) ERR my script: failed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(scriptRefusalReason(QString::fromUtf8(c.message)), c.reason);
    }
}

// The sheets ask too: Cancel keeps the sheet open with the typing, Overwrite
// writes and closes it, Reload closes it (its edit ends as settled, with
// nothing written and nothing more to say) and shows the row as it is now.
TEST_F(RowConflict, SheetEditsOfARowChangedMeanwhileAsk)
{
    for (const Answer answer : {cancel, overwrite, reload}) {
        SCOPED_TRACE(int(answer));
        // A hash value in the single value sheet.
        cli({"DEL", "h", "z"});
        cli({"HSET", "h", "f", "v"});
        cli({"ZADD", "z", "1", "m"});
        prompts.chosen.clear();
        prompts.alerts.clear();
        std::optional<SingleValueSheetRequest> opened;
        CollectionSheets::shared().openSingleValue = [&](SingleValueSheetRequest r) { opened = std::move(r); };
        HashKeyView hash(context("h", RedisKeyType::hash), prompts.prompts());
        hash.start();
        ASSERT_TRUE(loaded(hash));
        hash.editContent(0);
        ASSERT_TRUE(opened && opened->callback);
        cli({"HSET", "h", "f", "theirs"});
        prompts.choices = {int(answer)};
        const SheetFuture saved = opened->callback("mine");
        ASSERT_TRUE(saved);
        const auto result = test::await(*saved);
        ASSERT_EQ(prompts.chosen.size(), 1u);
        EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
        if (answer == cancel) {
            ASSERT_FALSE(result.ok());
            EXPECT_FALSE(DravoError::wrap(result.error()).makeAlert()) << "no alert: the sheet stays open as it was";
            EXPECT_EQ(cli({"HGET", "h", "f"}), "theirs\n");
        } else {
            // Overwrite wrote; Reload wrote nothing, as the user chose, and
            // ends the edit so that the sheet closes without more words.
            if (answer == overwrite) {
                EXPECT_TRUE(result.ok()) << "the sheet closes";
            } else {
                ASSERT_FALSE(result.ok());
                EXPECT_TRUE(result.error().is<WriteSettled>()) << "the sheet closes, nothing said";
            }
            EXPECT_EQ(cli({"HGET", "h", "f"}), answer == overwrite ? "mine\n" : "theirs\n");
            ASSERT_TRUE(test::waitUntil([&] {
                return !hash.model()->busy() && hash.model()->rowAt(0) &&
                       hash.model()->rowAt(0)->content == (answer == overwrite ? "mine" : "theirs");
            }));
        }
        CollectionSheets::shared().openSingleValue = {};

        // A score in the numeric sheet.
        prompts.chosen.clear();
        ZSetKeyView zset(context("z", RedisKeyType::zset), prompts.prompts());
        zset.resize(600, 300);
        zset.show();
        zset.start();
        ASSERT_TRUE(loaded(zset));
        zset.editName(0);
        QPointer<NumericFieldEditViewController> sheet = zset.findChild<NumericFieldEditViewController*>();
        ASSERT_TRUE(sheet);
        cli({"ZADD", "z", "5", "m"});
        sheet->textField()->setText(QStringLiteral("7"));
        prompts.choices = {int(answer)};
        sheet->save();
        ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1 && (!sheet || !sheet->isSaving()); }));
        if (answer == cancel) {
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_EQ(sheet->textField()->text(), "7");
            EXPECT_TRUE(sheet->saveChangeButton()->isEnabled());
            EXPECT_EQ(cli({"ZSCORE", "z", "m"}), "5\n");
            sheet->close();
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
            EXPECT_EQ(cli({"ZSCORE", "z", "m"}), answer == overwrite ? "7\n" : "5\n");
        }
        EXPECT_TRUE(prompts.alerts.empty());
    }
}

// An edit that finds nothing changed asks nothing; a refusal that is not a
// change by someone else (the new name taken) stays an alert.
TEST_F(RowConflict, OnlyAChangeBySomeoneElseAsks)
{
    cli({"HSET", "h", "a", "1", "b", "2"});
    HashKeyView view(context("h", RedisKeyType::hash), prompts.prompts());
    view.start();
    ASSERT_TRUE(loaded(view));
    const int a = view.model()->rowAt(0)->name == "a" ? 0 : 1;
    ASSERT_TRUE(test::await(view.updateRow(a, Field{"a", "one"})).ok());
    EXPECT_EQ(cli({"HGET", "h", "a"}), "one\n");
    const auto taken = test::await(view.updateRow(a, Field{"b", "one"}));
    EXPECT_EQ(test::operationTexts(taken).second, "Field with the same name already exists.");
    EXPECT_TRUE(prompts.chosen.empty());
}

// The question over a hash view, as the program's message box shows it.
TEST_F(RowConflict, Screenshot)
{
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    cli({"HSET", "user:1042", "name", "Ada Lovelace", "city", "London", "role", "admin"});
    // The rows come unsorted: the row of "name" is looked up.
    auto* view = new HashKeyView(context("user:1042", RedisKeyType::hash), ValuePrompts::messageBoxes());
    auto shown = test::showWithSidebar(view, -1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown.split.get()));
    int row = 0;
    while (view->model()->rowAt(row) && view->model()->rowAt(row)->name != "name")
        ++row;
    view->tableView()->selectRow(row);
    SidebarEditorViewController* editor = shown.sidebar->editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(test::waitUntil([&] { return editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding(); }));
    cli({"HSET", "user:1042", "name", "Augusta Ada King"});
    type(editor->valueSelector(), QStringLiteral(", Countess of Lovelace"));
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
    editor->saveButton()->click();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (box = shown.split->findChild<QMessageBox*>()) && box->isVisible(); }));
    EXPECT_TRUE(ValuePrompts::isAsking(view));
    QTest::qWait(400);
    EXPECT_TRUE(box->grab().save(QDir(folder).filePath(QStringLiteral("hash-save-conflict.png"))));
    EXPECT_TRUE(shown.split->grab().save(QDir(folder).filePath(QStringLiteral("hash-save-conflict-view.png"))));
    box->reject();
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
    EXPECT_EQ(cli({"HGET", "user:1042", "name"}), "Augusta Ada King\n");
}

} // namespace
} // namespace dravo
