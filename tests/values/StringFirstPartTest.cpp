#include "ValuesTestSupport.h"

#include "editor/BinaryEditorViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "encoding/JSONFormatter.h"
#include "values/FormatterSelector.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"
#include "values/ValueBytes.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <mutex>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::repeated;

using State = StringValueController::State;

// Passes commands on to the real connection, except those named `held`:
// they reach the server only at release(), so a test can change the key
// between the replies of two commands the view sent together.
class HoldingRedis : public AuditableRedis {
public:
    HoldingRedis(std::shared_ptr<AuditableRedis> inner, QString held) : inner_(std::move(inner)), held_(std::move(held))
    {
    }
    bool isConnected() const override { return inner_->isConnected(); }
    bool isCluster() const override { return false; }
    vantor::EventLoop& eventLoop() const override { return inner_->eventLoop(); }

    // From now on, `command` waits for release() again.
    void hold(QString command)
    {
        std::lock_guard lock(mutex_);
        held_ = std::move(command);
    }
    std::size_t heldCount() const
    {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }
    void release()
    {
        std::vector<Waiting> waiting;
        {
            std::lock_guard lock(mutex_);
            waiting.swap(waiting_);
            held_.clear();
        }
        for (Waiting& w : waiting)
            inner_->send(w.command, std::move(w.args), std::nullopt, w.skipConfirmation).cascade(w.reply);
    }

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skipConfirmation) override
    {
        {
            std::lock_guard lock(mutex_);
            if (command.compare(held_, Qt::CaseInsensitive) == 0) {
                vantor::Promise<vantor::RESPValue> reply(inner_->eventLoop());
                waiting_.push_back({command, std::move(args), skipConfirmation, reply});
                return reply.futureResult();
            }
        }
        return inner_->send(command, std::move(args), std::move(pending), skipConfirmation);
    }

private:
    struct Waiting {
        QString command;
        RedisArgs args;
        bool skipConfirmation;
        vantor::Promise<vantor::RESPValue> reply;
    };
    std::shared_ptr<AuditableRedis> inner_;
    QString held_;
    mutable std::mutex mutex_;
    std::vector<Waiting> waiting_;
};

// Just past the length from which a load shows a first part (and the views
// share the reply's buffer): every byte more is only more to check.
const qsizetype longSize = StringValueController::partFirstMinimum + 1024;
static_assert(StringValueController::partFirstMinimum >= sharedReplyMinimum);

// Formatted lines of some length: enough of them that the value is shown
// lazily, as a big one, yet few for its bytes (reading the lines shown
// formats them a block at a time, from a good deal more bytes).
const QByteArray padding(100, 'x');

QByteArray longJSON(const QByteArray& entry = R"({"a": "é)" + padding + R"(", "b": [1, 2]}, )")
{
    return "[" + repeated(entry, longSize) + "{}]";
}

QByteArray longText()
{
    // Short lines: enough of them that the text is shown lazily, as a big one.
    return repeated("text, \xC3\xA9t\xC3\xA9\n", longSize);
}

QByteArray longBinary(quint32 seed = 0)
{
    QByteArray bytes(longSize, '\0');
    for (qsizetype i = 0; i < longSize; ++i)
        bytes[i] = char(((quint32(i) + seed) * 2654435761u) >> 24);
    return bytes;
}

// What a viewer shows of `value`: the text of the text viewers, the bytes
// of the hex viewer (as Latin-1).
QString shownOf(const QByteArray& value, int viewer)
{
    if (viewer == FormatterSelector::json)
        return JSONFormatter::prettyPrint(QString::fromUtf8(value));
    if (viewer == FormatterSelector::plain)
        return QString::fromUtf8(value);
    return QString::fromLatin1(value);
}

class StringFirstPart : public test::SharedServerTest {
protected:
    std::unique_ptr<StringKeyView> open(const QByteArray& name)
    {
        holding = std::make_shared<HoldingRedis>(redis, QStringLiteral("GET"));
        auto view = std::make_unique<StringKeyView>(
            KeyContentContext{holding, name, RedisKeyType::string, QStringLiteral("config-1"), 0}, nullptr,
            prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->loadValue();
        return view;
    }
    // What the editor shows now: the text view's text or the hex bytes.
    static std::optional<QString> shown(StringKeyView& view)
    {
        QWidget* editor = view.selector()->editorWidget();
        if (auto* text = qobject_cast<JSONEditorViewController*>(editor); text && text->lazyView()) {
            const LazyLines& lines = *text->lazyView()->lines();
            QString all;
            for (qsizetype i = 0; i < lines.lineCount(); ++i)
                all += (i ? lines.lineBreak(i - 1) : QString()) + lines.text(i);
            return all;
        }
        if (auto* text = qobject_cast<JSONEditorViewController*>(editor)) {
            CotTextView* textView = text->controller() ? text->controller()->textView() : nullptr;
            if (!textView || textView->document()->characterCount() <= 1)
                return std::nullopt;
            return textView->text();
        }
        if (auto* hex = qobject_cast<BinaryEditorViewController*>(editor); hex && !hex->model()->data().isEmpty())
            return QString::fromLatin1(hex->model()->data());
        return std::nullopt;
    }
    // The editor's vertical scroll bar.
    static QScrollBar* scrollBar(StringKeyView& view)
    {
        QWidget* editor = view.selector()->editorWidget();
        if (auto* text = qobject_cast<JSONEditorViewController*>(editor))
            return text->lazyView() ? text->lazyView()->verticalScrollBar()
                                    : text->controller()->textView()->verticalScrollBar();
        return qobject_cast<BinaryEditorViewController*>(editor)->hexView()->verticalScrollBar();
    }
    static bool readOnly(StringKeyView& view)
    {
        QWidget* editor = view.selector()->editorWidget();
        if (auto* text = qobject_cast<JSONEditorViewController*>(editor))
            return !text->takesEdits();
        auto* hex = qobject_cast<BinaryEditorViewController*>(editor);
        return !hex || !hex->model()->isEditable();
    }
    // The first part is shown while the whole waits at the connection.
    bool partShown(StringKeyView& view)
    {
        return test::waitUntil([&] {
            return holding->heldCount() == 1 && view.controller()->state() == State::loading && shown(view);
        });
    }
    // The whole value is in and wholly in its editor.
    static bool wholeShown(StringKeyView& view)
    {
        return test::waitUntil(
            [&] {
                if (view.controller()->state() != State::loaded || view.selector()->isDecoding())
                    return false;
                auto* text = qobject_cast<JSONEditorViewController*>(view.selector()->editorWidget());
                if (!text)
                    return view.selector()->editorWidget() != nullptr;
                if (text->lazyView())
                    return !text->isFormatting() && !text->showsLazyPart();
                CotTextView* textView = text->controller()->textView();
                return !text->isFormatting() && textView && !textView->isLoading();
            }, vantor::test::patienceMs);
    }
    static QByteArray content(StringKeyView& view)
    {
        std::optional<QByteArray> out;
        view.selector()->encodeEditorContent([&](std::optional<QByteArray> bytes) { out = std::move(bytes); });
        EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
        return out.value_or("<none>");
    }
    QByteArray stored(const QByteArray& name)
    {
        auto r = test::sendNow(*redis, QStringLiteral("GET"), {name});
        const auto d = r.ok() ? r.value().data() : std::nullopt;
        return d ? QByteArray(d->data(), qsizetype(d->size())) : QByteArray("<nil>");
    }
    static QPushButton* saveButton(StringKeyView& view)
    {
        return view.findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    }

    std::shared_ptr<HoldingRedis> holding;
    test::RecordingPrompts prompts;
};

struct PartCase {
    const char* name;
    QByteArray value;
    int viewer;
};

// A long value shows its first part at once, read-only and unsaveable, in
// the viewer the part selects; the whole then continues it in that editor.
TEST_F(StringFirstPart, LongValueShowsItsFirstPartReadOnlyAndTheWholeContinuesIt)
{
    const PartCase cases[] = {
        {"one-line JSON", longJSON(), FormatterSelector::json},
        {"text", longText(), FormatterSelector::plain},
        {"binary", longBinary(), FormatterSelector::hex},
    };
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("long"), c.value}).ok());
        auto view = open("long");
        ASSERT_TRUE(partShown(*view));
        const QString whole = shownOf(c.value, c.viewer);
        const QString part = *shown(*view);
        EXPECT_EQ(view->selector()->viewerIndex(), c.viewer);
        EXPECT_LT(part.size(), whole.size());
        EXPECT_TRUE(whole.startsWith(part));
        EXPECT_TRUE(readOnly(*view));
        EXPECT_FALSE(saveButton(*view)->isEnabled());
        EXPECT_FALSE(view->controller()->save("x"));
        QWidget* partEditor = view->selector()->editorWidget();
        // The user scrolls down the part; the whole continues the lines shown.
        ASSERT_TRUE(test::waitUntil([&] { return scrollBar(*view)->maximum() > 100; }));
        QCoreApplication::processEvents(); // the editor's layout settles
        if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty()) {
            EXPECT_TRUE(view->grab().save(
                QDir(folder).filePath(QStringLiteral("string-view-beginning-%1.png").arg(c.viewer))));
        }
        scrollBar(*view)->setValue(100);

        holding->release();
        ASSERT_TRUE(wholeShown(*view));
        EXPECT_EQ(view->selector()->editorWidget(), partEditor);
        EXPECT_EQ(scrollBar(*view)->value(), 100);
        EXPECT_EQ(view->selector()->viewerIndex(), c.viewer);
        EXPECT_TRUE(shown(*view) == whole);
        EXPECT_FALSE(readOnly(*view));
        EXPECT_TRUE(content(*view) == c.value);
    }
    // Short values are read whole in the one round trip, without a GET;
    // an empty one is left to GET, which tells it from a missing key.
    redis->clear();
    cli({"SET", "short", "hello"});
    auto view = open("short");
    ASSERT_TRUE(wholeShown(*view));
    EXPECT_EQ(shown(*view), QStringLiteral("hello"));
    EXPECT_EQ(redis->sentNamed("GETRANGE").size(), 1u);
    EXPECT_TRUE(redis->sentNamed("GET").empty());
    EXPECT_TRUE(content(*view) == "hello");
    for (const bool exists : {true, false}) {
        redis->clear();
        cli({"DEL", "empty"});
        if (exists)
            cli({"SET", "empty", ""});
        auto emptyView = open("empty");
        holding->release();
        ASSERT_TRUE(test::waitUntil([&] { return emptyView->controller()->state() == State::loaded; })) << exists;
        EXPECT_EQ(redis->sentNamed("GET").size(), 1u) << exists;
        EXPECT_EQ(emptyView->controller()->keyExists(), exists) << exists;
    }
}

struct ChangeCase {
    const char* name;
    QByteArray before, after;
    int viewer;
};

// Another client changes the value between the first part and the whole:
// the whole is shown, in the viewer it selects, and a save checks against it.
TEST_F(StringFirstPart, AValueChangedBetweenThePartAndTheWholeIsShownAndSavedAsTheWhole)
{
    const ChangeCase cases[] = {
        {"JSON, then other JSON", longJSON(), longJSON(R"({"c": ")" + padding.first(40) + R"("}, )"),
         FormatterSelector::json},
        {"JSON, then text", longJSON(), longText(), FormatterSelector::plain},
        {"text, then binary", longText(), longBinary(), FormatterSelector::hex},
        {"binary, then other binary", longBinary(), longBinary(7), FormatterSelector::hex},
        {"binary, then a short text", longBinary(), "short now", FormatterSelector::plain},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("k"), c.before}).ok());
        auto view = open("k");
        ASSERT_TRUE(partShown(*view));
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("k"), c.after}).ok());
        holding->release();
        ASSERT_TRUE(wholeShown(*view));
        EXPECT_EQ(view->selector()->viewerIndex(), c.viewer);
        EXPECT_TRUE(shown(*view) == shownOf(c.after, c.viewer));
        EXPECT_TRUE(*view->controller()->value() == c.after);
        EXPECT_TRUE(content(*view) == c.after);
        ASSERT_TRUE(view->controller()->save("mine"));
        ASSERT_TRUE(test::waitUntil([&] { return !view->controller()->busy(); }));
        EXPECT_EQ(stored("k"), "mine");
        EXPECT_TRUE(prompts.chosen.empty());
    }
}

struct GoneCase {
    const char* name;
    std::vector<std::vector<std::string>> commands;
};

// A key deleted, expired or given another type between the first part and
// the whole is what a key that went away is: an empty value that a save
// creates, or the wrong type reported.
TEST_F(StringFirstPart, AKeyThatWentAwayBetweenThePartAndTheWholeIsShownAsGone)
{
    const GoneCase cases[] = {
        {"deleted", {{"DEL", "k"}}},
        {"expired", {{"PEXPIRE", "k", "1"}}},
        {"another type", {{"DEL", "k"}, {"HSET", "k", "f", "v"}}},
    };
    for (const GoneCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("k"), longJSON()}).ok());
        auto view = open("k");
        int wrongType = 0;
        view->wrongTypeCallback = [&] { ++wrongType; };
        ASSERT_TRUE(partShown(*view));
        for (const auto& command : c.commands)
            cli(command);
        ASSERT_TRUE(test::waitUntil([&] { return cli({"TYPE", "k"}) != "string\n"; }));
        holding->release();
        if (std::string(c.name) == "another type") {
            ASSERT_TRUE(test::waitUntil([&] { return view->controller()->state() == State::failed; }));
            EXPECT_EQ(wrongType, 1);
            EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("loadError"))->isVisible());
            EXPECT_FALSE(view->controller()->save("x"));
            continue;
        }
        ASSERT_TRUE(wholeShown(*view));
        EXPECT_FALSE(view->controller()->keyExists());
        EXPECT_EQ(view->selector()->viewerIndex(), FormatterSelector::plain);
        EXPECT_EQ(shown(*view), std::nullopt); // empty
        EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("stringStatus"))->text(),
                  "The key does not exist; saving creates it.");
        ASSERT_TRUE(view->controller()->save("new"));
        ASSERT_TRUE(test::waitUntil([&] { return !view->controller()->busy(); }));
        EXPECT_EQ(stored("k"), "new");
    }
}

struct RenameCase {
    const char* name;
    bool longValue;      // read as a first part, then GET
    bool byThisProgram;  // the view follows the rename
};

// A key renamed while its whole value is on its way: renamed by this
// program (the view follows the new name), the value is shown under the new
// name and a save checks against it; renamed by another client, the key is
// gone for the view.
TEST_F(StringFirstPart, AKeyRenamedWhileItsValueIsReadIsShownUnderItsNewName)
{
    const RenameCase cases[] = {
        {"long, renamed here", true, true},
        {"short, renamed here (a reload reads GET alone)", false, true},
        {"long, renamed by another client", true, false},
    };
    for (const RenameCase& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"DEL", "k", "k2"});
        const QByteArray value = c.longValue ? longJSON() : QByteArray("short");
        prompts.chosen.clear();
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("k"), value}).ok());
        auto view = open("k");
        if (c.longValue) {
            ASSERT_TRUE(partShown(*view));
        } else {
            ASSERT_TRUE(wholeShown(*view));
            // A reload over the value shown: GET alone, held.
            holding->hold(QStringLiteral("GET"));
            view->loadValue();
            ASSERT_TRUE(test::waitUntil([&] { return holding->heldCount() == 1; }));
        }
        if (c.byThisProgram) {
            // What the key list's rename does: RENAME, then the view follows.
            ASSERT_TRUE(test::sendNow(*holding, QStringLiteral("RENAME"), {QByteArray("k"), QByteArray("k2")}).ok());
            view->followRename("k2");
        } else {
            cli({"RENAME", "k", "k2"});
        }
        holding->release();
        ASSERT_TRUE(wholeShown(*view));
        if (!c.byThisProgram) {
            EXPECT_FALSE(view->controller()->keyExists());
            continue;
        }
        EXPECT_TRUE(view->controller()->keyExists());
        EXPECT_TRUE(*view->controller()->value() == value);
        EXPECT_TRUE(content(*view) == value);
        ASSERT_TRUE(view->controller()->save("mine"));
        ASSERT_TRUE(test::waitUntil([&] { return !view->controller()->busy(); }));
        EXPECT_EQ(stored("k2"), "mine");
        EXPECT_EQ(stored("k"), "<nil>");
        EXPECT_TRUE(prompts.chosen.empty());
    }
}

} // namespace
} // namespace dravo
