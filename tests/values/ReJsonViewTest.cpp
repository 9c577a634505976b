/*
 * Tests a JSON document editor against a scripted in-memory server, and once against a real one.
 * The fixture keeps the played key's content in a member; the fake connection records a command,
 * then lets a replaceable handler read or change that content and form the reply. A typical test
 * sets the content, opens the view, waits for the load, edits, saves, and then checks the commands
 * sent, the stored text and the dialogs recorded. Loads and saves finish asynchronously, so a test
 * waits on a state before it checks results. Changing the content member directly plays another
 * client.
 */
#include "ValuesTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "protocol/RedisError.h"
#include "runtime/EventLoopGroup.h"
#include "values/KeyContentView.h"
#include "values/KeyMetadataModel.h"
#include "values/ReJsonValueController.h"
#include "values/ReJsonView.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>

#include <mutex>

#include <gtest/gtest.h>

namespace dravo {
namespace {

using vantor::RESPValue;
using State = ReJsonValueController::State;

// A server with the JSON module, played by a function (Debian's redis-server
// has no such module).
class FakeJsonRedis : public AuditableRedis {
public:
    using Handler = std::function<std::variant<RESPValue, vantor::RedisError>(const QStringList& args)>;
    // Must be set before the first command, because calling an empty std::function throws. The
    // fixture sets it in SetUp, and tests may wrap or replace it afterwards.
    Handler handler;
    // What was sent, in its order. The product may send from its loop (a
    // checked write's script goes once the key's connection is known).
    std::vector<QStringList> sentSoFar() const
    {
        std::lock_guard lock(sentMutex_);
        return sent_;
    }

    bool isConnected() const override { return true; }
    bool isCluster() const override { return false; }
    vantor::EventLoop& eventLoop() const override { return loop_; }

protected:
    // Answers from the handler with a future that is already completed, failed for a RedisError
    // and succeeded for a RESPValue. The last two parameters are ignored.
    vantor::Future<RESPValue> sendCommand(const QString& command, RedisArgs args, std::optional<std::vector<PendingCommand>>,
                                          bool) override
    {
        QStringList all{command};
        // An argument without a string value is recorded as an empty string instead of being
        // dropped, so the positions the handler relies on, such as args[4], do not shift.
        for (const RedisArg& a : args)
            all << QString::fromStdString(a.toRESPValue().string().value_or(""));
        {
            // The command is recorded before the handler runs, so one that fails is counted too.
            // The lock ends with this block: the mutex is not recursive, and a handler that called
            // sentSoFar under it would deadlock.
            std::lock_guard lock(sentMutex_);
            sent_.push_back(all);
        }
        auto reply = handler(all);
        if (auto* error = std::get_if<vantor::RedisError>(&reply))
            return vantor::makeFailedFuture<RESPValue>(loop_, *error);
        return vantor::makeSucceededFuture(loop_, std::get<RESPValue>(reply));
    }

private:
    mutable std::mutex sentMutex_;
    std::vector<QStringList> sent_;
    vantor::EventLoop& loop_ = vantor::EventLoopGroup::shared().next();
};

class ReJson : public ::testing::Test {
protected:
    // Installs the played server. The handler reads the fixture's members when a command arrives,
    // so a test can change them between a load and a save. A test that replaced the handler can
    // call this again to get the played one back.
    void SetUp() override
    {
        redis->handler = [this](const QStringList& args) -> std::variant<RESPValue, vantor::RedisError> {
            if (args[0] == "JSON.GET")
                return document ? RESPValue::bulkText(document->toStdString()) : RESPValue::null();
            // The save script, played: it writes only over the document
            // (by its SHA-1) or the absence it was given.
            if (args[0] == "EVAL") {
                // What the key holds now, in the form the save passes its expectation: args[3] is
                // the key, args[4] the expected type, args[5] the expected SHA-1 and args[6] the
                // new text. A missing key is "none" with an empty digest.
                const QString type = document ? "json" : "none";
                const QString digest = document ? sha1(*document) : QString();
                // On a mismatch nothing is written, and the reply is 0 followed by the type and
                // digest found. With "[1]" loaded and "[2]" stored, the types agree but the
                // digests differ, so the save ends here.
                if (args[4] != type || args[5] != digest)
                    return RESPValue::array({RESPValue::integer(0), RESPValue::bulkText(type.toStdString()),
                                             RESPValue::bulkText(digest.toStdString())});
                // Checked after the comparison: a stale save gets the mismatch reply even when an
                // error is set.
                if (setError)
                    return vantor::RedisError(setError->toStdString());
                document = args[6];
                // As the script: what the key holds now, by its SHA-1.
                return RESPValue::array({RESPValue::integer(1), RESPValue::bulkText("json"),
                                         RESPValue::bulkText(sha1(*document).toStdString())});
            }
            if (args[0] == "JSON.SET") {
                if (setError)
                    return vantor::RedisError(setError->toStdString());
                const bool xx = args.contains("XX");
                // With XX the key must exist, and without XX it must be absent; otherwise the
                // reply is null and the document stays as it was.
                if (xx != document.has_value())
                    return RESPValue::null();
                document = args[3];
                return RESPValue::simpleString(vantor::ByteBuffer::copyOf(std::string_view("OK")));
            }
            return vantor::RedisError("ERR unknown command");
        };
    }
    // Returns as soon as the load is started. Callers wait with loaded() before they touch the
    // editor, or change the document to play a later change by another client.
    std::unique_ptr<ReJsonView> open()
    {
        auto view = std::make_unique<ReJsonView>(KeyContentContext{redis, "doc", RedisKeyType::rejson, "c", 0},
                                                 prompts.prompts());
        view->resize(500, 300);
        view->show();
        view->loadValue();
        return view;
    }
    static bool loaded(ReJsonView& view)
    {
        return test::waitUntil([&] { return view.controller()->state() == State::loaded; });
    }
    static QPushButton* save(ReJsonView& view) { return view.findChild<QPushButton*>("saveChangeButton"); }
    // Lowercase hex SHA-1 of the UTF-8 bytes. It depends on the exact text, so the same JSON with
    // different whitespace has a different digest.
    static QString sha1(const QString& text)
    {
        return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
    }

    std::shared_ptr<FakeJsonRedis> redis = std::make_shared<FakeJsonRedis>();
    // No value means the key does not exist, which is different from an empty object, "{}".
    std::optional<QString> document;
    // When set, a write that reaches the point of storing fails with this text and leaves the
    // document unchanged.
    std::optional<QString> setError;
    test::RecordingPrompts prompts;
    test::ScopedBrowserSettings settings;
};

TEST_F(ReJson, DocumentIsPrettyPrintedAndSavedAtTheRootOfTheExistingKey)
{
    document = R"({"a":[1,2]})";
    auto view = open();
    ASSERT_TRUE(loaded(*view));
    EXPECT_EQ(view->editor()->string(), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
    // Formatting alone is not an edit: the editor's text differs from the stored text, yet there
    // is nothing to save until something is typed.
    EXPECT_FALSE(save(*view)->isEnabled());
    view->editor()->textView()->moveCursor(QTextCursor::End);
    view->editor()->textView()->insertPlainText(" ");
    EXPECT_TRUE(save(*view)->isEnabled());
    save(*view)->click();
    // The three commands are the load, the checked write and the read back.
    ASSERT_TRUE(test::waitUntil([&] { return redis->sentSoFar().size() == 3 && !view->controller()->busy(); }));
    const std::vector<QStringList> sent = redis->sentSoFar();
    // One step: written only over the document that was loaded.
    EXPECT_EQ(sent[1][0], "EVAL");
    // The digest is that of the compact text the server sent, not of the formatted text on screen.
    // A digest of the formatted text would never match the stored document, and the save would be
    // taken for a conflict.
    EXPECT_EQ(sent[1].mid(3), (QStringList{"doc", "json", sha1(R"({"a":[1,2]})"),
                                   "{\n  \"a\": [\n    1,\n    2\n  ]\n} "}));
    EXPECT_EQ(sent[2][0], "JSON.GET");
    EXPECT_FALSE(save(*view)->isEnabled());
}

TEST_F(ReJson, MissingDocumentOpensEmptyAndIsCreatedWithoutOverwriting)
{
    auto view = open();
    ASSERT_TRUE(loaded(*view));
    EXPECT_EQ(view->editor()->string(), "");
    EXPECT_FALSE(save(*view)->isEnabled());
    view->editor()->textView()->insertPlainText("[1]");
    document = "{}";  // someone else creates it meanwhile
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1 && !view->controller()->busy(); }));
    // The last command is the save's script, and it still expects an absent key, as found at the
    // load. The played server now finds "json" there, so "{}" survives.
    EXPECT_EQ(redis->sentSoFar().back()[4], "none");
    EXPECT_EQ(*document, "{}");
    EXPECT_TRUE(save(*view)->isEnabled());
}

// Another client changes the document after it was loaded: nothing is
// written until the user chooses Overwrite.
TEST_F(ReJson, DocumentChangedMeanwhileIsOverwrittenOnlyWhenTheUserChooses)
{
    // The answers are button indexes: 2 is Cancel and leaves the other client's "[2]", 0 is
    // Overwrite and stores the editor's text, which is "[1]" formatted plus the typed space.
    for (const int answer : {2, 0}) {
        document = "[1]";
        auto view = open();
        ASSERT_TRUE(loaded(*view));
        view->editor()->textView()->moveCursor(QTextCursor::End);
        view->editor()->textView()->insertPlainText(" ");
        document = "[2]";
        // The prompts are shared by both rounds. Without clearing them, the first round's question
        // would satisfy the wait below before the second save had been answered.
        prompts.chosen.clear();
        prompts.choices = {answer};
        view->saveValue();
        ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1 && !view->controller()->busy(); }));
        EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
        EXPECT_EQ(*document, answer == 0 ? "[\n  1\n] " : "[2]");
        EXPECT_TRUE(prompts.alerts.empty());
    }
}

TEST_F(ReJson, FailedReadsAreNotShownAsEmptyAndFailedSavesAreReported)
{
    redis->handler = [](const QStringList&) -> std::variant<RESPValue, vantor::RedisError> {
        return vantor::RedisError("WRONGTYPE Operation against a key holding the wrong kind of value");
    };
    int wrongType = 0;
    // Built by hand because open() starts the load at once, and the callback has to be in place
    // before that.
    auto view = std::make_unique<ReJsonView>(KeyContentContext{redis, "doc", RedisKeyType::rejson, "c", 0},
                                             prompts.prompts());
    view->wrongTypeCallback = [&] { ++wrongType; };
    view->show();
    view->loadValue();
    ASSERT_TRUE(test::waitUntil([&] { return view->controller()->state() == State::failed; }));
    EXPECT_EQ(wrongType, 1);
    EXPECT_TRUE(view->findChild<QLabel*>("loadError")->isVisible());
    // A failed read leaves no known document to compare with, so the controller declines the save,
    // even when it is called directly and not through the button.
    EXPECT_FALSE(view->controller()->save("{}"));

    // Puts the played server back in place of the handler that fails every command.
    SetUp();
    document = "{}";
    setError = "ERR new objects must be created at the root";
    auto second = open();
    ASSERT_TRUE(loaded(*second));
    second->editor()->textView()->insertPlainText("x");
    second->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return prompts.alerts.size() == 1; }));
    EXPECT_FALSE(second->controller()->busy());
    // After a failed save the text still counts as unsaved, so the user can try again.
    EXPECT_TRUE(save(*second)->isEnabled());
}

// In its content view: F5 with the focus in the editor reads the document
// again, and a save has the metadata bar read the key's figures again, as
// a row write does.
TEST_F(ReJson, F5InTheEditorReadsAgainAndASaveRenewsTheBar)
{
    document = "[1]";
    // A copy, captured by value below. Calling redis->handler from inside its replacement would
    // recurse without end.
    const FakeJsonRedis::Handler played = redis->handler;
    // The played server's figures: its memory count follows the document.
    redis->handler = [this, played](const QStringList& args) -> std::variant<RESPValue, vantor::RedisError> {
        if (args[0] == "TTL")
            return RESPValue::integer(-1);
        if (args[0] == "OBJECT")
            return RESPValue::bulkText("raw");
        // The figure makes a renewed bar visible: "[1]" has 3 characters and gives 103, and the
        // saved "[\n  1\n] " has 8 and gives 108.
        if (args[0] == "MEMORY")
            return RESPValue::integer(document ? 100 + document->size() : 0);
        return played(args);
    };
    const auto reads = [&] {
        const auto sent = redis->sentSoFar();
        return std::count_if(sent.begin(), sent.end(), [](const QStringList& c) { return c[0] == "JSON.GET"; });
    };
    KeyContentView view(KeyContentContext{redis, "doc", RedisKeyType::rejson, "c", 0}, prompts.prompts());
    view.resize(800, 400);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    // A QPointer, because F5 puts another view in place of this one. It turns null if the old view
    // is destroyed, so the comparison in the wait below never uses a dangling address.
    QPointer<ReJsonView> json = qobject_cast<ReJsonView*>(view.valueView());
    ASSERT_TRUE(json);
    ASSERT_TRUE(loaded(*json));
    ASSERT_TRUE(test::waitUntil([&] { return view.metadata()->value().memory == KeyMetadataModel::memoryText(103); }));

    const auto before = reads();
    json->editor()->textView()->setFocus();
    QTest::keyClick(json->editor()->textView(), Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] {
        auto* shown = qobject_cast<ReJsonView*>(view.valueView());
        return shown && shown != json && shown->controller()->state() == State::loaded;
    })) << "F5 in the editor did not refresh the view";
    EXPECT_GT(reads(), before);

    // The refresh replaced the view, so the save has to go through the new one.
    json = qobject_cast<ReJsonView*>(view.valueView());
    json->editor()->textView()->moveCursor(QTextCursor::End);
    json->editor()->textView()->insertPlainText(" ");
    save(*json)->click();
    ASSERT_TRUE(test::waitUntil([&] { return document == "[\n  1\n] " && !json->controller()->busy(); }));
    // A wait of its own, since the bar's figures are read by separate commands and may arrive
    // after the save has ended.
    EXPECT_TRUE(test::waitUntil([&] { return view.metadata()->value().memory == KeyMetadataModel::memoryText(108); }))
        << "shows " << view.metadata()->value().memory.value_or("nothing").toStdString();
    EXPECT_TRUE(prompts.alerts.empty());
}

// The user types a member into the document shown formatted and saves;
// the document read back is formatted anew, the member on a line of its
// own. The caret, or the selection, stays after the same characters of the
// document, so the next keys go in there.
TEST_F(ReJson, TypingAfterASaveFormattedAnewGoesInAtTheSameCharacter)
{
    // In both cases 5 is typed first. With the caret left after it, 0 makes 50; with the 5
    // selected by one Shift+Left, 7 replaces it.
    const struct Case {
        const char* name;
        // After the first typing, before the save.
        int selectLeft;
        QString second;
        const char* shown;
    } cases[] = {
        {"the caret", 0, QStringLiteral("0"), "  \"x\": 50,\n"},
        {"a selection", 1, QStringLiteral("7"), "  \"x\": 7,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        document = R"({"a":1,"b":[1,2,3],"c":"hello"})";
        auto view = open();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        ASSERT_TRUE(loaded(*view));
        CotTextView* text = view->editor()->textView();
        // The key presses below move by lines, so the formatted text has to be in the editor
        // before the first one.
        ASSERT_TRUE(test::waitUntil([&] { return !text->isLoading() && !text->toPlainText().isEmpty(); }));
        text->setFocus();
        // After the 1 of the line "a": 1,
        QTest::keyClick(text, Qt::Key_Down);
        // End stops after the comma of the line and Left steps back before it, so the typing turns
        // 1, into 1,"x":5, and the document stays valid JSON.
        QTest::keyClick(text, Qt::Key_End);
        QTest::keyClick(text, Qt::Key_Left);
        QTest::keyClicks(text, QStringLiteral(",\"x\":5"));
        for (int i = 0; i < c.selectLeft; ++i)
            QTest::keyClick(text, Qt::Key_Left, Qt::ShiftModifier);
        save(*view)->click();
        // Read back and formatted anew: the member typed has a line of its own.
        ASSERT_TRUE(test::waitUntil([&] {
            return !view->controller()->busy() && !text->isLoading() &&
                   text->toPlainText().contains(QStringLiteral("\n  \"x\": 5,\n"));
        })) << text->toPlainText().toStdString();
        QTest::keyClicks(text, c.second);
        EXPECT_TRUE(text->toPlainText().contains(QString::fromUtf8(c.shown))) << text->toPlainText().toStdString();
    }
}

// The save is made and another client changes the document before it is
// read back, while the user types on (the typing stays over the document
// read). The next save finds the other client's change and asks.
TEST_F(ReJson, AChangeBetweenASaveAndItsReadBackIsAskedAboutOnTheNextSave)
{
    document = "[1]";
    const FakeJsonRedis::Handler played = redis->handler;
    bool changeAfterSave = true;
    redis->handler = [&, played](const QStringList& args) -> std::variant<RESPValue, vantor::RedisError> {
        auto reply = played(args);
        // The exchange makes the change happen once, after the first script only. The reply was
        // formed before it, so it carries the digest of the text saved, while the read that
        // follows finds "[2]".
        if (args[0] == "EVAL" && std::exchange(changeAfterSave, false))
            document = "[2]";
        return reply;
    };
    auto view = open();
    ASSERT_TRUE(loaded(*view));
    CotTextView* text = view->editor()->textView();
    text->moveCursor(QTextCursor::End);
    text->insertPlainText(" ");
    save(*view)->click();
    // Typed before the save is answered.
    text->insertPlainText("  ");
    // The script has run, the view is loaded again, and the enabled button shows that the later
    // typing is still unsaved.
    ASSERT_TRUE(test::waitUntil([&] {
        return !changeAfterSave && view->controller()->state() == State::loaded && save(*view)->isEnabled();
    }));
    ASSERT_EQ(*document, "[2]");
    prompts.choices = {2};
    // This save must not expect the "[2]" that was read back. If it sent that digest, the played
    // script would find a match and overwrite the other client's change without a question.
    save(*view)->click();
    ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1 && !view->controller()->busy(); }));
    EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
    EXPECT_EQ(prompts.chosen[0].button, "Overwrite|Reload|Cancel");
    EXPECT_EQ(*document, "[2]");
    EXPECT_TRUE(save(*view)->isEnabled()) << "cancelled: the typing stays";
}

// Uses the shared real server instead of the played one, so the error in the test below is the
// server's own reply.
class ReJsonOnServer : public test::SharedServerTest {};

TEST_F(ReJsonOnServer, ServerWithoutTheModuleShowsItsErrorAndNothingCanBeSaved)
{
    KeyContentView view(context("doc", RedisKeyType::rejson), {});
    view.show();
    auto* json = qobject_cast<ReJsonView*>(view.valueView());
    ASSERT_TRUE(json);
    // The content view starts the load itself; the test only waits for it to fail.
    ASSERT_TRUE(test::waitUntil([&] { return json->controller()->state() == State::failed; }));
    EXPECT_TRUE(json->controller()->loadError().contains("unknown command", Qt::CaseInsensitive))
        << json->controller()->loadError().toStdString();
    EXPECT_FALSE(json->controller()->save("{}"));
    EXPECT_TRUE(redis->sentNamed("JSON.SET").empty());
}

} // namespace
} // namespace dravo
