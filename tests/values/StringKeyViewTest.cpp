#include "ValuesTestSupport.h"

#include "connect/AuditRedis.h"
#include "editor/BinaryEditorViewController.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "encoding/AnyDataEncoder.h"
#include "encoding/JSONFormatter.h"
#include "platform/NotificationCenter.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"
#include "values/ValueBytes.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>
#include <limits>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::repeated;

using State = StringValueController::State;

class StringView : public test::SharedServerTest {
protected:
    std::unique_ptr<StringKeyView> open(const QByteArray& name, RedisKeyType type = RedisKeyType::string,
                                        ContentRulePtr rule = nullptr)
    {
        auto view = std::make_unique<StringKeyView>(context(name, type), rule, prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->loadValue();
        return view;
    }
    static bool shown(StringKeyView& view)
    {
        return test::waitUntil([&] {
            return view.controller()->state() == State::loaded && view.selector()->editor() &&
                   !view.selector()->isDecoding();
        });
    }
    static QPushButton* saveButton(StringKeyView& view)
    {
        return view.findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    }
    // The text editor shown, once it shows its text (lazily or not).
    static JSONEditorViewController* textEditor(StringKeyView& view)
    {
        JSONEditorViewController* editor = nullptr;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                editor = qobject_cast<JSONEditorViewController*>(view.selector()->editorWidget());
                return editor && !editor->isFormatting() && !editor->showsLazyPart();
            }, vantor::test::patienceMs));
        return editor;
    }
    // Keys typed into the lazy view of a big text, the caret at `at` (past
    // the last line: at the end of the text): the code editor takes its
    // place and the keys go in there. The code editor once it holds the
    // whole text.
    static CotTextView* editLazyText(StringKeyView& view, LinePosition at, const QString& keys)
    {
        JSONEditorViewController* editor = textEditor(view);
        LazyLineView* lazy = editor ? editor->lazyView() : nullptr;
        EXPECT_TRUE(lazy);
        if (!lazy)
            return nullptr;
        if (at.line >= lazy->lineCount()) {
            at.line = lazy->lineCount() - 1;
            at.column = lazy->lines()->lineLength(at.line);
        }
        lazy->setCaret(at);
        lazy->setFocus();
        QTest::keyClicks(lazy, keys);
        CotTextView* textView = nullptr;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                textView = editor->controller()->textView();
                return !editor->lazyView() && textView->isVisible() && !textView->isLoading();
            }, vantor::test::patienceMs));
        return textView;
    }
    static void type(StringKeyView& view, const QString& text)
    {
        // The editor builds its text view when it is first shown.
        CotTextView* textView = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (textView = view.findChild<CotTextView*>()) != nullptr; }, vantor::test::patienceMs));
        textView->moveCursor(QTextCursor::End);
        textView->insertPlainText(text);
    }
    QByteArray stored(const QByteArray& name)
    {
        auto r = test::sendNow(*redis, QStringLiteral("GET"), {name});
        const auto d = r.ok() ? r.value().data() : std::nullopt;
        return d ? QByteArray(d->data(), qsizetype(d->size())) : QByteArray("<nil>");
    }
    qint64 pttl(const QByteArray& name)
    {
        return test::sendNow(*redis, QStringLiteral("PTTL"), {name}).value().intValue().value_or(-99);
    }

    test::RecordingPrompts prompts;
};

TEST_F(StringView, MissingKeyOpensEmptyAndSaveCreatesItWithoutExpiry)
{
    auto view = open("new", RedisKeyType::notfound);
    ASSERT_TRUE(shown(*view));
    EXPECT_FALSE(view->controller()->keyExists());
    EXPECT_FALSE(saveButton(*view)->isEnabled());
    type(*view, QStringLiteral("hello"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    saveButton(*view)->click();
    ASSERT_TRUE(test::waitUntil([&] { return stored("new") == "hello" && shown(*view); }));
    EXPECT_EQ(pttl("new"), -1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    // Created only while the key is still absent.
    const QStringList eval = redis->sentNamed("EVAL").back().args;
    EXPECT_EQ(eval.mid(1, 5), (QStringList{"1", "new", "none", "", "hello"}));
}

TEST_F(StringView, SaveKeepsTheTimeToLive)
{
    cli({"SET", "k", "v", "EX", "1000"});
    auto view = open("k");
    ASSERT_TRUE(shown(*view));
    type(*view, QStringLiteral("2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return stored("k") == "v2"; }));
    const qint64 after = pttl("k");
    EXPECT_GT(after, 990000);
    EXPECT_LE(after, 1000000);
}

// Shift+Return is Return: the value's own line break goes to the server,
// never a line separator (which would show as a line break but be stored as
// e2 80 a8).
TEST_F(StringView, ShiftReturnSavesTheValuesOwnLineBreak)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"abcdef", "abc\ndef"},
        {"x\r\nabcdef", "x\r\nabc\r\ndef"},
        {"  abcdef\n", "  abc\n  def\n"},
    };
    for (const auto& [value, saved] : cases) {
        SCOPED_TRACE(value.toStdString());
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("s"), value}).ok());
        auto view = open("s");
        ASSERT_TRUE(shown(*view));
        CotTextView* text = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (text = view->findChild<CotTextView*>()) != nullptr; }, vantor::test::patienceMs));
        QTextCursor caret = text->textCursor();
        caret.setPosition(int(text->document()->toRawText().indexOf(QStringLiteral("def"))));
        text->setTextCursor(caret);
        QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
        // Saved with a click, which also leaves no Shift behind for the
        // tests after this one.
        QTest::mouseClick(saveButton(*view), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return stored("s") != value; }));
        EXPECT_EQ(stored("s"), saved);
        EXPECT_FALSE(stored("s").contains("\xE2\x80\xA8"));
    }
}

// A line break typed inside a string of formatted JSON is what the screen
// shows: the string keeps it, written as JSON writes it, and nothing else
// (Return indents no line inside a string). One typed between members is
// layout, which the save leaves out; a line separator in a string stays as
// it is.
TEST_F(StringView, ALineBreakTypedInAJSONStringIsSavedInTheString)
{
    struct Case {
        const char* name;
        QByteArray value;
        QString caretBefore;
        QByteArray saved;
    };
    const Case cases[] = {
        {"inside a string", R"({"a": "helZlo"})", QStringLiteral("Zlo"), R"({"a":"hel\nZlo"})"},
        {"between members", R"({"a": "x", "b": 1})", QStringLiteral("\n  \"b\""), R"({"a":"x","b":1})"},
        {"in a nested string beside an escape", "{\"a\": [\"x\xE2\x80\xA8y\", \"p\\\"qZr\"]}", QStringLiteral("Zr"),
         "{\"a\":[\"x\xE2\x80\xA8y\",\"p\\\"q\\nZr\"]}"},
        {"in a value with CR LF between members", "{\"a\": \"hZi\",\r\n\"b\": 1}", QStringLiteral("Zi"),
         R"({"a":"h\nZi","b":1})"},
    };
    const std::pair<const char*, Qt::KeyboardModifiers> keys[] = {
        {"Return", Qt::NoModifier},
        {"Shift+Return", Qt::ShiftModifier},
    };
    for (const Case& c : cases) {
        for (const auto& [keyName, modifiers] : keys) {
            SCOPED_TRACE(std::string(c.name) + ", " + keyName);
            ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("j"), c.value}).ok());
            auto view = open("j");
            ASSERT_TRUE(shown(*view));
            ASSERT_EQ(view->selector()->viewerIndex(), FormatterSelector::json);
            JSONEditorViewController* editor = textEditor(*view);
            ASSERT_TRUE(editor && editor->isFormatted());
            CotTextView* text = editor->controller()->textView();
            QTextCursor caret = text->textCursor();
            caret.setPosition(int(text->text().indexOf(c.caretBefore)));
            text->setTextCursor(caret);
            QTest::keyClick(text, Qt::Key_Return, modifiers);
            ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
            QTest::mouseClick(saveButton(*view), Qt::LeftButton);
            ASSERT_TRUE(test::waitUntil([&] { return stored("j") != c.value; }));
            EXPECT_EQ(stored("j"), c.saved);
        }
    }
}

// Whatever control character goes into a string of formatted JSON (a key,
// a paste, an input method's commit) is stored as JSON writes it, so the
// value stays JSON; Return there puts in the line break alone, on any line
// of a string the user broke. Tab and Return between members stay layout.
TEST_F(StringView, ControlCharactersInAJSONStringAreSavedAsTheirEscapes)
{
    enum class Input { keys, paste, commit };
    struct Case {
        const char* name;
        QByteArray value;
        QString caretBefore;
        Input input;
        QString text;  // the keys (a line feed for Return), pasted or committed
        QByteArray saved;
    };
    const QString controls = QStringLiteral("1\b2\f3\t4") + QChar(0) + QStringLiteral("5") + QChar(0x1F) +
                             QStringLiteral("6") + QChar(0x0B) + QStringLiteral("7\n8");
    const Case cases[] = {
        {"Tab in a string", R"({"a": "helZlo"})", QStringLiteral("Zlo"), Input::keys, QStringLiteral("\t"),
         R"({"a":"hel\tZlo"})"},
        {"Tab, Return and Tab in a string", R"({"a": "helZlo"})", QStringLiteral("Zlo"), Input::keys,
         QStringLiteral("\t\n\t"), R"({"a":"hel\t\n\tZlo"})"},
        // The line after the last Return is the string's third, which
        // begins with blanks the user typed.
        {"Returns and blanks in a string", R"({"a": "helZlo", "b": "c"})", QStringLiteral("Zlo"), Input::keys,
         QStringLiteral("\n\n  \n"), R"({"a":"hel\n\n  \nZlo","b":"c"})"},
        {"Return after an escaped reverse solidus", R"({"a": "x\\Zy"})", QStringLiteral("Zy"), Input::keys,
         QStringLiteral("\n"), R"({"a":"x\\\nZy"})"},
        {"Return right after an opening quote", R"({"a": "Zy"})", QStringLiteral("Zy"), Input::keys,
         QStringLiteral("\n"), R"({"a":"\nZy"})"},
        {"control characters pasted in a string", R"({"a": "helZlo"})", QStringLiteral("Zlo"), Input::paste, controls,
         R"({"a":"hel1\b2\f3\t4\u00005\u001f6\u000b7\n8Zlo"})"},
        {"a raw control character committed in a string", R"({"a": "helZlo"})", QStringLiteral("Zlo"),
         Input::commit, QString(QChar(0x01)), R"({"a":"hel\u0001Zlo"})"},
        {"Tab between members", R"({"a": "x", "b": 1})", QStringLiteral("\"b\""), Input::keys,
         QStringLiteral("\t"), R"({"a":"x","b":1})"},
        {"Return and Tab after a string", R"({"a": "x", "b": 1})", QStringLiteral(",\n"), Input::keys,
         QStringLiteral("\n\t"), R"({"a":"x","b":1})"},
        // JSON cannot write it: the save says so and writes nothing.
        {"a raw control character committed between members", R"({"a": "x", "b": 1})", QStringLiteral("\"b\""),
         Input::commit, QString(QChar(0x01)), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("j"), c.value}).ok());
        auto view = open("j");
        ASSERT_TRUE(shown(*view));
        ASSERT_EQ(view->selector()->viewerIndex(), FormatterSelector::json);
        JSONEditorViewController* editor = textEditor(*view);
        ASSERT_TRUE(editor && editor->isFormatted());
        CotTextView* text = editor->controller()->textView();
        const QString shownText = text->text();
        QTextCursor caret = text->textCursor();
        caret.setPosition(int(shownText.indexOf(c.caretBefore)));
        text->setTextCursor(caret);
        text->setFocus();
        switch (c.input) {
        case Input::keys:
            for (const QChar key : c.text) {
                if (key == u'\n')
                    QTest::keyClick(text, Qt::Key_Return);
                else if (key == u'\t')
                    QTest::keyClick(text, Qt::Key_Tab);
                else
                    QTest::keyClicks(text, QString(key));
            }
            break;
        case Input::paste:
            QGuiApplication::clipboard()->setText(c.text);
            QTest::keySequence(text, QKeySequence::Paste);
            break;
        case Input::commit: {
            QInputMethodEvent commit;
            commit.setCommitString(c.text);
            QCoreApplication::sendEvent(text, &commit);
            break;
        }
        }
        ASSERT_NE(text->text(), shownText) << "the input did not go in";
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
        prompts.alerts.clear();
        QTest::mouseClick(saveButton(*view), Qt::LeftButton);
        if (c.saved.isNull()) {
            ASSERT_TRUE(test::waitUntil([&] { return prompts.alerts.size() == 1 && saveButton(*view)->isEnabled(); }));
            EXPECT_EQ(prompts.alerts[0].messageText, "Unable to save");
            EXPECT_TRUE(prompts.alerts[0].informativeText.startsWith("Line 3 holds a control character (U+0001)"))
                << prompts.alerts[0].informativeText.toStdString();
            EXPECT_EQ(stored("j"), c.value);
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return stored("j") != c.value; }));
        const QByteArray saved = stored("j");
        EXPECT_EQ(saved, c.saved);
        QJsonParseError error;
        QJsonDocument::fromJson(saved, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    }
}

// A CR pasted into a string of formatted JSON is saved as JSON writes it,
// \r, and a CR LF as \r\n: no line break the user did not paste. A CR LF
// pasted between values is layout, as before. In a database other than 0.
TEST_F(StringView, LineEndsPastedInAJSONStringAreSavedAsPasted)
{
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SELECT"), {4}).ok());
    struct Case {
        const char* name;
        QByteArray value;
        QString caretBefore;
        QString pasted;
        QByteArray saved;
    };
    const QByteArray hello = R"({"a": "hello"})";
    const Case cases[] = {
        {"CR", hello, QStringLiteral("lo\""), QStringLiteral("x\ry"), R"({"a":"helx\rylo"})"},
        {"CR LF", hello, QStringLiteral("lo\""), QStringLiteral("x\r\ny"), R"({"a":"helx\r\nylo"})"},
        {"LF", hello, QStringLiteral("lo\""), QStringLiteral("x\ny"), R"({"a":"helx\nylo"})"},
        {"backspace", hello, QStringLiteral("lo\""), QStringLiteral("x\by"), R"({"a":"helx\bylo"})"},
        {"form feed", hello, QStringLiteral("lo\""), QStringLiteral("x\fy"), R"({"a":"helx\fylo"})"},
        {"CR LF between values", R"({"a": "hello", "b": [1, 2]})", QStringLiteral("2"), QStringLiteral("\r\n"),
         R"({"a":"hello","b":[1,2]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("j"), c.value}).ok());
        auto view = std::make_unique<StringKeyView>(KeyContentContext{redis, "j", RedisKeyType::string,
                                                                      QStringLiteral("config-1"), 4},
                                                    nullptr, prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->loadValue();
        ASSERT_TRUE(shown(*view));
        JSONEditorViewController* editor = textEditor(*view);
        ASSERT_TRUE(editor && editor->isFormatted());
        CotTextView* text = editor->controller()->textView();
        const QString before = text->text();
        QTextCursor caret = text->textCursor();
        caret.setPosition(int(before.indexOf(c.caretBefore)));
        text->setTextCursor(caret);
        text->setFocus();
        QGuiApplication::clipboard()->setText(c.pasted);
        QTest::keySequence(text, QKeySequence::Paste);
        ASSERT_NE(text->text(), before) << "the paste did not go in";
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
        QTest::mouseClick(saveButton(*view), Qt::LeftButton);
        ASSERT_TRUE(test::waitUntil([&] { return stored("j") != c.value; }));
        EXPECT_EQ(cli({"-n", "4", "GET", "j"}), c.saved.toStdString() + "\n");
    }
}

TEST_F(StringView, KeyThatVanishedIsRecreatedOnlyWhenTheUserAgrees)
{
    cli({"SET", "gone", "v"});
    for (const bool agree : {false, true}) {
        auto view = open("gone");
        ASSERT_TRUE(shown(*view));
        cli({"DEL", "gone"});
        type(*view, QStringLiteral("x"));
        prompts.answers = {agree};
        prompts.alerts.clear();
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
        view->saveValue();
        ASSERT_TRUE(test::waitUntil([&] { return !prompts.answers.size() && !view->controller()->busy(); }));
        if (agree) {
            ASSERT_TRUE(test::waitUntil([&] { return stored("gone") == "vx"; }));
            EXPECT_TRUE(prompts.alerts.empty());
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return prompts.alerts.size() == 1; }));
            EXPECT_EQ(prompts.alerts[0].messageText, "Unable to save");
            EXPECT_EQ(stored("gone"), "<nil>");
            EXPECT_TRUE(saveButton(*view)->isEnabled());
        }
        EXPECT_EQ(prompts.asked.back().title, "The key no longer exists");
        cli({"SET", "gone", "v"});
    }
}

TEST_F(StringView, KeyThatAppearedMeanwhileIsNotOverwritten)
{
    auto view = open("late", RedisKeyType::notfound);
    ASSERT_TRUE(shown(*view));
    cli({"SET", "late", "theirs"});
    type(*view, QStringLiteral("mine"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1 && !view->controller()->busy(); }));
    EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
    EXPECT_EQ(stored("late"), "theirs");
    EXPECT_TRUE(saveButton(*view)->isEnabled()) << "cancelled: the typing stays and can be saved again";
}

// Another client changes the value, or turns the key into a hash, after it
// was loaded: the save writes nothing and asks; Overwrite writes over what
// the key holds now (keeping its TTL), Reload refreshes the key, Cancel keeps
// the typing.
TEST_F(StringView, SaveOfAKeyChangedMeanwhileAsksOverwriteReloadOrCancel)
{
    enum Answer { overwrite, reload, cancel };
    struct Case {
        std::vector<std::vector<std::string>> peer;
        Answer answer;
        const char* foundType;
    };
    const Case cases[] = {
        {{{"SET", "k", "theirs", "KEEPTTL"}}, cancel, "string"},
        {{{"SET", "k", "theirs", "KEEPTTL"}}, reload, "string"},
        {{{"SET", "k", "theirs", "KEEPTTL"}}, overwrite, "string"},
        {{{"DEL", "k"}, {"HSET", "k", "f", "theirs"}, {"EXPIRE", "k", "1000"}}, cancel, "hash"},
        {{{"DEL", "k"}, {"HSET", "k", "f", "theirs"}, {"EXPIRE", "k", "1000"}}, overwrite, "hash"},
    };
    auto& center = NotificationCenter::defaultCenter();
    int refreshes = 0;
    ObserverHandle observer(center, center.addObserver(QStringLiteral("refreshKey"),
                                                       [&](const Notification&) { ++refreshes; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.foundType + std::string(" answer ") + std::to_string(int(c.answer)));
        cli({"DEL", "k"});
        cli({"SET", "k", "v", "EX", "1000"});
        auto view = open("k");
        ASSERT_TRUE(shown(*view));
        for (const auto& command : c.peer)
            cli(command);
        type(*view, QStringLiteral("x"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
        prompts.chosen.clear();
        prompts.choices = {int(c.answer)};
        refreshes = 0;
        view->saveValue();
        ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1; }));
        EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
        EXPECT_EQ(prompts.chosen[0].button, "Overwrite|Reload|Cancel");
        EXPECT_TRUE(prompts.chosen[0].text.contains(QString::fromLatin1(c.foundType)) || c.foundType == std::string("string"));
        if (c.answer == overwrite) {
            ASSERT_TRUE(test::waitUntil([&] { return stored("k") == "vx" && shown(*view); }));
            EXPECT_GT(pttl("k"), 990000);
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return !view->controller()->busy(); }));
            EXPECT_EQ(cli({"TYPE", "k"}), std::string(c.foundType) + "\n");
            if (c.foundType == std::string("string")) {
                EXPECT_EQ(stored("k"), "theirs");
            }
            EXPECT_EQ(refreshes, c.answer == reload ? 1 : 0);
            EXPECT_TRUE(saveButton(*view)->isEnabled());
        }
        EXPECT_TRUE(prompts.alerts.empty());
    }
}

// Servers before 6.0 refuse SET … KEEPTTL: the save step keeps the TTL
// itself there, and still writes only over the value that was loaded.
TEST_F(StringView, SaveWithoutKeepTtlKeepsTheTimeToLiveItself)
{
    cli({"SET", "k", "v", "PX", "1000000"});
    auto view = open("k");
    ASSERT_TRUE(shown(*view));
    view->controller()->tryKeepTtl = false;
    type(*view, QStringLiteral("2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return stored("k") == "v2" && shown(*view); }));
    EXPECT_GT(pttl("k"), 990000);
    EXPECT_LE(pttl("k"), 1000000);
    EXPECT_TRUE(redis->sentNamed("SET").empty());
    // A key without expiry gets none.
    cli({"PERSIST", "k"});
    type(*view, QStringLiteral("3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return stored("k") == "v23" && shown(*view); }));
    EXPECT_EQ(pttl("k"), -1);
    // Changed meanwhile: nothing written.
    cli({"SET", "k", "theirs"});
    type(*view, QStringLiteral("4"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    prompts.chosen.clear();
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == 1; }));
    EXPECT_EQ(stored("k"), "theirs");
}

TEST_F(StringView, BinaryValueShowsInHexAndRoundTripsByteForByte)
{
    const QByteArray binary("\x00\xff\xfe\x80 ok\r\n", 9);
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("bin"), binary}).ok());
    auto view = open("bin");
    ASSERT_TRUE(shown(*view));
    EXPECT_EQ(view->selector()->viewerIndex(), FormatterSelector::hex);
    EXPECT_EQ(view->selector()->encoderIndex(), 0);
    EXPECT_EQ(*view->controller()->value(), binary);
    std::optional<QByteArray> encoded;
    view->selector()->encodeEditorContent([&](std::optional<QByteArray> b) { encoded = std::move(b); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return encoded.has_value(); }, vantor::test::patienceMs));
    EXPECT_EQ(*encoded, binary);
}

TEST_F(StringView, ASaveFromTheHexViewerStaysInIt)
{
    cli({"SET", "t", "hello"});
    auto view = open("t");
    ASSERT_TRUE(shown(*view));
    FormatterSelector* selector = view->selector();
    ASSERT_EQ(selector->viewerIndex(), FormatterSelector::plain);
    selector->userSwitchViewer(FormatterSelector::hex);
    ASSERT_EQ(selector->viewerIndex(), FormatterSelector::hex);
    auto* hex = view->findChild<BinaryEditorViewController*>();
    ASSERT_TRUE(hex);
    hex->model()->moveCursor(5);
    hex->model()->typeByte('!');
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return stored("t") == "hello!"; }));
    ASSERT_TRUE(test::waitUntil([&] { return !saveButton(*view)->isEnabled() && shown(*view); }));
    // The value read back is shown where it was saved from.
    EXPECT_EQ(selector->viewerIndex(), FormatterSelector::hex);
    EXPECT_EQ(view->findChild<QComboBox*>(QStringLiteral("viewerButton"))->currentIndex(), FormatterSelector::hex);
    ASSERT_TRUE(view->findChild<BinaryEditorViewController*>());
    EXPECT_EQ(view->findChild<BinaryEditorViewController*>()->model()->data(), QByteArray("hello!"));

    // A new value (a refresh of another view) is still placed by detection.
    auto fresh = open("t");
    ASSERT_TRUE(shown(*fresh));
    EXPECT_EQ(fresh->selector()->viewerIndex(), FormatterSelector::plain);
}

TEST_F(StringView, WrongTypeIsReportedAndTheFailedValueCannotBeSaved)
{
    cli({"SET", "h", "v"});
    auto view = open("h");
    ASSERT_TRUE(shown(*view));
    cli({"DEL", "h"});
    cli({"HSET", "h", "f", "v"});
    int wrongType = 0;
    view->wrongTypeCallback = [&] { ++wrongType; };
    view->loadValue();
    ASSERT_TRUE(test::waitUntil([&] { return view->controller()->state() == State::failed; }));
    EXPECT_EQ(wrongType, 1);
    EXPECT_FALSE(view->controller()->value().has_value());
    EXPECT_FALSE(saveButton(*view)->isEnabled());
    auto* error = view->findChild<QLabel*>(QStringLiteral("loadError"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains("WRONGTYPE")) << error->text().toStdString();
    EXPECT_FALSE(view->controller()->save("x"));
    EXPECT_TRUE(redis->sentNamed("SET").empty());
}

TEST_F(StringView, RefreshAsksOnlyWithUnsavedChanges)
{
    cli({"SET", "r", "v"});
    auto view = open("r");
    ASSERT_TRUE(shown(*view));
    int refreshes = 0;
    auto& center = NotificationCenter::defaultCenter();
    ObserverHandle observer(center, center.addObserver(QStringLiteral("refreshKey"), [&](const Notification&) {
        ++refreshes;
    }));
    view->refreshValue();
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(prompts.asked.empty());

    type(*view, QStringLiteral("x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    prompts.answers = {false};
    view->refreshValue();
    EXPECT_EQ(refreshes, 1);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].title, "Refresh Content");
    EXPECT_TRUE(saveButton(*view)->isEnabled());
    prompts.answers = {true};
    view->refreshValue();
    EXPECT_EQ(refreshes, 2);
}

// Values of a megabyte and more are viewed in the reply's own buffer; what
// the views show, save and hand to the command history is still exactly the
// stored bytes, and stays readable as long as anything holds it.
struct LargeCase {
    const char* name;
    QByteArray value;
    int viewer;
    // Typed at the end of the text and saved; empty: the loaded bytes are
    // saved back as they are.
    QString typed;
    QByteArray savedByTyping;
};

TEST_F(StringView, LargeValuesShowAndSaveTheStoredBytesExactly)
{
    // Just past the size from which the reply is shared: every byte more is
    // only more to show and check. Short lines: the text is shown lazily.
    const qsizetype size = sharedReplyMinimum + 1024;
    QByteArray binary(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        binary[i] = char((quint32(i) * 2654435761u) >> 24);
    const QByteArray crlf = repeated("text, \xC3\xA9t\xC3\xA9\r\n", size);
    const QByteArray bom = "\xEF\xBB\xBF" + repeated("words ", size);
    const QByteArray json = "[" + repeated("{\"a\": \"\xC3\xA9\"}, ", size) + "{}]";
    const LargeCase cases[] = {
        {"json", json, FormatterSelector::json, {}, {}},
        {"crlf text", crlf, FormatterSelector::plain, QStringLiteral("!"), crlf + "!"},
        {"byte-order mark", bom, FormatterSelector::plain, QStringLiteral("!"), bom + "!"},
        {"binary", binary, FormatterSelector::hex, {}, {}},
    };
    std::shared_ptr<vantor::RedisConnection> connection;
    auto audited = test::connectTo(*server, &connection);
    ASSERT_TRUE(audited);
    auto audit = AuditRedis::make(QStringLiteral("config-1"), connection, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("large"), c.value}).ok());
        auto view = std::make_unique<StringKeyView>(KeyContentContext{audited, "large", RedisKeyType::string,
                                                                      QStringLiteral("config-1"), 0},
                                                    nullptr, prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->loadValue();
        ASSERT_TRUE(shown(*view));
        EXPECT_EQ(view->selector()->viewerIndex(), c.viewer);
        EXPECT_TRUE(*view->controller()->value() == c.value);
        EXPECT_TRUE(*view->selector()->decodedData() == c.value);
        QByteArray expected = c.value;
        if (!c.typed.isEmpty()) {
            if (JSONEditorViewController* editor = textEditor(*view); editor && editor->lazyView()) {
                // A big text is shown lazily: typed at its end, the keys go
                // into the code editor that takes its place.
                ASSERT_TRUE(editLazyText(*view, {std::numeric_limits<qsizetype>::max(), 0}, c.typed));
            } else {
                // The whole text in first, so the typing goes at its end.
                CotTextView* textView = nullptr;
                ASSERT_TRUE(test::waitUntil(
                    [&] { return (textView = view->findChild<CotTextView*>()) && !textView->isLoading(); }, vantor::test::patienceMs));
                type(*view, c.typed);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
            view->saveValue();
            expected = c.savedByTyping;
        } else {
            ASSERT_TRUE(view->controller()->save(*view->controller()->value()));
        }
        ASSERT_TRUE(test::waitUntil([&] { return !view->controller()->busy(); }, vantor::test::patienceMs));
        EXPECT_TRUE(stored("large") == expected);
        view.reset();
        // The history keeps the argument (the save script's new value) after
        // the view and its reply went.
        const auto lastSet = [&]() -> const CommandHistoryItem* {
            const auto& history = audit->history();
            for (auto it = history.rbegin(); it != history.rend(); ++it)
                if (it->command == QLatin1String("EVAL"))
                    return &*it;
            return nullptr;
        };
        ASSERT_TRUE(test::waitUntil([&] { return lastSet() != nullptr; }));
        const QByteArray* kept = lastSet()->args.at(5).bytes();
        ASSERT_TRUE(kept);
        EXPECT_FALSE(viewsForeignBytes(*kept));
        EXPECT_TRUE(*kept == expected);
    }
}

// Keys typed into the read-only view of a big value go into the code editor
// that takes its place, at the caret, the first one (which asked for the
// editor) and those typed while it was prepared alike; Save then writes the
// value with them. A text of many lines, one line long enough to be cut into
// pieces, and JSON shown formatted; each is just big enough to be shown
// lazily (every byte more is only more to prepare and check).
class StringViewTyping : public StringView {
protected:
    void typeInTheMiddle(const QByteArray& value, int viewer)
    {
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("big"), value}).ok());
        auto view = open("big");
        ASSERT_TRUE(shown(*view));
        ASSERT_EQ(view->selector()->viewerIndex(), viewer);
        JSONEditorViewController* editor = textEditor(*view);
        ASSERT_TRUE(editor && editor->lazyView());
        LazyLineView* lazy = editor->lazyView();
        // In the middle of a line in the middle of the text.
        const qsizetype line = lazy->lineCount() / 2;
        const QString shownLine = lazy->lines()->text(line);
        const LinePosition caret{line, shownLine.size() / 2};
        QStringList shownLines;
        for (qsizetype i = 0; i < lazy->lineCount(); ++i)
            shownLines.append(lazy->lines()->text(i));
        shownLines[line].insert(caret.column, QStringLiteral("qr"));
        const QByteArray expected = viewer == FormatterSelector::json
                                        ? JSONFormatter::minify(shownLines.join(u'\n')).toUtf8()
                                        : shownLines.join(u'\n').toUtf8();

        lazy->setCaret(caret);
        lazy->setFocus();
        // The second key comes while the editor is being prepared.
        QTest::keyClick(lazy, Qt::Key_Q);
        EXPECT_TRUE(editor->isPreparingEditor());
        EXPECT_TRUE(editor->preparingNotice()->isVisible());
        QTest::keyClick(lazy, Qt::Key_R);
        ASSERT_TRUE(test::waitUntil([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
        EXPECT_FALSE(editor->lazyView());
        EXPECT_FALSE(editor->preparingNotice()->isVisible());
        CotTextView* text = editor->controller()->textView();
        EXPECT_TRUE(text->isVisible());
        // The caret after the keys; the text with them, as the value's.
        const QTextCursor at = text->textCursor();
        EXPECT_EQ(text->document()->characterAt(at.position() - 1), u'r');
        EXPECT_EQ(text->document()->characterAt(at.position() - 2), u'q');
        view->saveValue();
        EXPECT_TRUE(test::waitUntil([&] { return !view->controller()->busy() && stored("big") == expected; },
                                    vantor::test::patienceMs));
    }
};

TEST_F(StringViewTyping, KeysTypedIntoTheLargeViewOfManyLinesGoInAtTheCaret)
{
    // Lines enough to be shown lazily, bytes enough for the reply to be shared.
    QByteArray lines;
    for (int i = 0; i < CotTextView::backgroundReleaseBlockCount + 100 || lines.size() < sharedReplyMinimum + 1024;
         ++i)
        lines += "line " + QByteArray::number(i) + " of a log\n";
    typeInTheMiddle(lines, FormatterSelector::plain);
}

TEST_F(StringViewTyping, KeysTypedIntoTheLargeViewOfOneLineInPiecesGoInAtTheCaret)
{
    typeInTheMiddle(repeated("word, ", CotTextView::backgroundReleaseLength + 1000), FormatterSelector::plain);
}

TEST_F(StringViewTyping, KeysTypedIntoTheLargeFormattedJSONViewGoInAtTheCaret)
{
    // Each record is eight lines formatted; the text is formatted in parts.
    QByteArray records = "[";
    for (int i = 0; i < CotTextView::backgroundReleaseBlockCount / 8 + 1000; ++i)
        records += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"user\",\"tags\":[\"a\",\"b\"]},";
    records.back() = ']';
    ASSERT_GT(records.size(), JSONEditorViewController::formatInPartsThreshold);
    typeInTheMiddle(records, FormatterSelector::json);
}

// Keys typed into the read-only view of a large value wait for its editor;
// when the value is read again before the editor is ready (the view's own
// Refresh, after another client replaced it), they were typed for a value
// that is no longer shown: they go into nothing, nothing is written, and the
// view built anew says so. A refresh without such keys says nothing.
TEST_F(StringViewTyping, KeysTypedForAValueReadAgainBeforeItsEditorWasReadyAreNotApplied)
{
    QByteArray lines;
    for (int i = 0; i < CotTextView::backgroundReleaseBlockCount + 100 || lines.size() < sharedReplyMinimum + 1024;
         ++i)
        lines += "line " + QByteArray::number(i) + " of a log\n";
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("big"), lines}).ok());
    KeyContentView content(context("big", RedisKeyType::string), prompts.prompts());
    content.resize(700, 500);
    content.show();
    // The view's own Refresh: the view built anew once it shows the value.
    const auto refresh = [&](StringKeyView* view) {
        view->findChild<QPushButton*>(QStringLiteral("refreshButton"))->click();
        StringKeyView* now = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            now = qobject_cast<StringKeyView*>(content.valueView());
            return now && now != view;
        }));
        return now && shown(*now) ? now : nullptr;
    };
    auto* view = qobject_cast<StringKeyView*>(content.valueView());
    ASSERT_TRUE(view && shown(*view));
    view = refresh(view);
    ASSERT_TRUE(view);
    EXPECT_FALSE(content.typingNotice()->isVisibleTo(&content));

    JSONEditorViewController* editor = textEditor(*view);
    ASSERT_TRUE(editor && editor->lazyView());
    editor->lazyView()->setCaret({0, 0});
    editor->lazyView()->setFocus();
    QTest::keyClick(editor->lazyView(), Qt::Key_Q);
    ASSERT_TRUE(editor->isPreparingEditor());
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("big"), QByteArray("replaced")}).ok());
    QPointer<JSONEditorViewController> prepared = editor;
    view = refresh(view);
    ASSERT_TRUE(view);
    EXPECT_TRUE(content.typingNotice()->isVisibleTo(&content));
    EXPECT_TRUE(*view->controller()->value() == "replaced");
    EXPECT_TRUE(test::waitUntil([&] { return !prepared; }));
    EXPECT_FALSE(saveButton(*view)->isEnabled());
    std::optional<QByteArray> shownContent;
    view->selector()->encodeEditorContent([&](std::optional<QByteArray> bytes) { shownContent = bytes; });
    EXPECT_TRUE(test::waitUntil([&] { return shownContent.has_value(); }));
    EXPECT_TRUE(shownContent.value_or("<none>") == "replaced");
    EXPECT_TRUE(redis->sentNamed("EVAL").empty());
    EXPECT_TRUE(stored("big") == "replaced");
}

// A large JSON value is formatted from its bytes; every viewer still shows
// the same value, reads it back exactly while unedited, and a save after an
// edit writes what the user's text says. The value is large in both senses
// that matter, and not much more: its reply is shared rather than copied,
// and its formatted text is shown lazily (each line checked here costs a
// loaded sanitizer build its time).
QByteArray largeJSON()
{
    return "[" +
           repeated("{\"a\": \"\xC3\xA9t\xC3\xA9, a longer string, so that a megabyte of these objects makes some "
                    "sixty thousand lines\", \"b\" : [1, 2]}, ",
                    sharedReplyMinimum) +
           "{}]";
}

TEST_F(StringView, ALargeJSONValueIsTheSameValueInEveryViewer)
{
    const QByteArray value = largeJSON();
    ASSERT_GE(value.size(), sharedReplyMinimum);
    const QString text = QString::fromUtf8(value);
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("j"), value}).ok());
    auto view = open("j");
    ASSERT_TRUE(shown(*view));
    FormatterSelector* selector = view->selector();
    const auto content = [&] {
        std::optional<QByteArray> out;
        selector->encodeEditorContent([&](std::optional<QByteArray> bytes) { out = std::move(bytes); });
        EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }));
        return out.value_or("<none>");
    };
    const auto textView = [&] {
        CotTextView* found = nullptr;
        EXPECT_TRUE(test::waitUntil(
            [&] {
                auto* editor = qobject_cast<JSONEditorViewController*>(selector->editorWidget());
                found = editor && editor->controller() ? editor->controller()->textView() : nullptr;
                return found && !editor->isFormatting() && !found->isLoading();
            }, vantor::test::patienceMs));
        return found;
    };
    // Formatted, it is big: shown lazily, from lines made as they are drawn.
    const QString pretty = JSONFormatter::prettyPrint(text);
    ASSERT_TRUE(JSONEditorViewController::isBigText(pretty.count(u'\n') + 1, pretty.size()));
    const auto lazyShown = [&] {
        JSONEditorViewController* editor = textEditor(*view);
        LazyLineView* lazy = editor ? editor->lazyView() : nullptr;
        if (!lazy)
            return QString();
        QStringList lines;
        for (qsizetype i = 0; i < lazy->lines()->lineCount(); ++i)
            lines.append(lazy->lines()->text(i));
        return lines.join(u'\n');
    };
    ASSERT_EQ(selector->viewerIndex(), FormatterSelector::json);
    EXPECT_TRUE(content() == value); // read while it is prepared
    EXPECT_TRUE(lazyShown() == pretty);
    EXPECT_TRUE(content() == value);
    if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(view->grab().save(QDir(folder).filePath(QStringLiteral("string-view-large-json.png"))));
    }

    selector->userSwitchViewer(FormatterSelector::plain);
    ASSERT_EQ(selector->viewerIndex(), FormatterSelector::plain);
    CotTextView* shownText = textView();
    ASSERT_TRUE(shownText);
    EXPECT_TRUE(shownText->text() == text);
    EXPECT_TRUE(content() == value);

    selector->userSwitchViewer(FormatterSelector::hex);
    auto* hex = qobject_cast<BinaryEditorViewController*>(selector->editorWidget());
    ASSERT_TRUE(hex);
    EXPECT_TRUE(hex->model()->data() == value);
    EXPECT_TRUE(content() == value);

    selector->userSwitchViewer(FormatterSelector::json);
    EXPECT_TRUE(lazyShown() == pretty);
    EXPECT_TRUE(content() == value);

    // A key asks for the code editor, which goes in where the caret was;
    // the edit is saved as the edited text, minified.
    const LinePosition caret{pretty.count(u'\n') / 2, 2};
    shownText = editLazyText(*view, caret, QStringLiteral("7"));
    ASSERT_TRUE(shownText);
    EXPECT_EQ(shownText->textCursor().blockNumber(), caret.line);
    EXPECT_EQ(shownText->textCursor().positionInBlock(), caret.column + 1);
    QStringList editedLines = pretty.split(u'\n');
    editedLines[caret.line].insert(caret.column, u'7');
    EXPECT_TRUE(shownText->text() == editedLines.join(u'\n'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    const QByteArray minified = JSONFormatter::minify(editedLines.join(u'\n')).toUtf8();
    ASSERT_TRUE(test::waitUntil([&] { return !view->controller()->busy() && stored("j") == minified; }, vantor::test::patienceMs));
}

// Typing in the plain viewer of the same large JSON value is saved byte for
// byte.
TEST_F(StringView, ALargeJSONValueTypedInThePlainViewerIsSavedByteForByte)
{
    const QByteArray value = largeJSON();
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("j"), value}).ok());
    auto view = open("j");
    ASSERT_TRUE(shown(*view));
    FormatterSelector* selector = view->selector();
    selector->userSwitchViewer(FormatterSelector::plain);
    ASSERT_EQ(selector->viewerIndex(), FormatterSelector::plain);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* editor = qobject_cast<JSONEditorViewController*>(selector->editorWidget());
            CotTextView* found = editor && editor->controller() ? editor->controller()->textView() : nullptr;
            return found && !editor->isFormatting() && !found->isLoading();
        }, vantor::test::patienceMs));
    type(*view, QStringLiteral(" "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return !view->controller()->busy() && stored("j") == value + " "; }, vantor::test::patienceMs));
}

TEST_F(StringView, ShownBytesStayReadableUntilTheirEditorGoes)
{
    const qsizetype size = 2 * sharedReplyMinimum;
    QByteArray first(size, '\xff'), second(size, '\xfe');
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("bin"), first}).ok());
    auto view = open("bin");
    ASSERT_TRUE(shown(*view));
    auto* oldEditor = qobject_cast<BinaryEditorViewController*>(view->selector()->editorWidget());
    ASSERT_TRUE(oldEditor);
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("bin"), second}).ok());
    // The new value is in and decoding; the old editor is still on screen,
    // and nothing but it holds the first value's reply.
    bool painted = false;
    QObject::connect(view->controller(), &StringValueController::valueLoaded, view.get(), [&] {
        ASSERT_EQ(view->selector()->editorWidget(), oldEditor);
        EXPECT_TRUE(oldEditor->hexView()->viewport()->grab().width() > 0);
        EXPECT_TRUE(oldEditor->model()->data() == first);
        painted = true;
    });
    view->loadValue();
    ASSERT_TRUE(test::waitUntil([&] { return painted && view->selector()->editorWidget() != oldEditor; }));
    ASSERT_TRUE(shown(*view));
    EXPECT_TRUE(*view->selector()->decodedData() == second);
}

struct DetectCase {
    const char* name;
    QByteArray value;
    int encoder;
    int viewer;
};

TEST_F(StringView, DetectionChoosesEncoderAndViewer)
{
    auto gzip = AnyDataEncoder::encoderWithId(QStringLiteral("gzip"));
    auto msgpack = AnyDataEncoder::encoderWithId(QStringLiteral("messagePack"));
    const DetectCase cases[] = {
        {"text", "hello world", 0, FormatterSelector::plain},
        {"number", "42", 0, FormatterSelector::plain},
        {"object", R"({"a":[1,2]})", 0, FormatterSelector::json},
        {"base64", "aGVsbG8=", 0, FormatterSelector::plain},
        {"gzjson", *gzip->encode(R"({"a":1})"), FormatterSelector::encoderIndexOf("gzip"), FormatterSelector::json},
        {"gzbin", *gzip->encode(QByteArray("\xff\xfe", 2)), FormatterSelector::encoderIndexOf("gzip"),
         FormatterSelector::hex},
        {"msgpack", *msgpack->encode(R"({"k":"v"})"), FormatterSelector::encoderIndexOf("messagePack"),
         FormatterSelector::json},
        {"php", R"(a:1:{i:0;s:1:"x";})", FormatterSelector::encoderIndexOf("php"), FormatterSelector::json},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray(c.name), c.value}).ok());
        auto view = open(c.name);
        ASSERT_TRUE(shown(*view)) << c.name;
        EXPECT_EQ(view->selector()->encoderIndex(), c.encoder) << c.name;
        EXPECT_EQ(view->selector()->viewerIndex(), c.viewer) << c.name;
        EXPECT_EQ(view->findChild<QComboBox*>(QStringLiteral("viewerButton"))->currentIndex(), c.viewer) << c.name;
    }
}

TEST_F(StringView, RulePreferencesAndTheirFallbacks)
{
    ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("b"), QByteArray("\xff\x01", 2)}).ok());
    cli({"SET", "t", "[1]"});
    auto rule = std::make_shared<ContentRule>();
    rule->preferredViewer = FormatterSelector::json;
    auto binary = open("b", RedisKeyType::string, rule);
    ASSERT_TRUE(shown(*binary));
    EXPECT_EQ(binary->selector()->viewerIndex(), FormatterSelector::hex);
    EXPECT_TRUE(prompts.asked.empty());

    rule->preferredViewer = FormatterSelector::plain;
    rule->preferredEncoder = Encoder::builtIn(QStringLiteral("base64"));
    auto text = open("t", RedisKeyType::string, rule);
    ASSERT_TRUE(shown(*text));
    // Base64 cannot decode "[1]": detection takes over.
    EXPECT_EQ(text->selector()->encoderIndex(), 0);
    EXPECT_EQ(text->selector()->viewerIndex(), FormatterSelector::plain);
}

TEST_F(StringView, UserSwitchesAskAndSwitchAnywaySavesWithTheNewEncoder)
{
    cli({"SET", "s", R"({"a":1})"});
    auto view = open("s");
    ASSERT_TRUE(shown(*view));
    FormatterSelector* selector = view->selector();
    type(*view, QStringLiteral(" "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return selector->hasChanged(); }, vantor::test::patienceMs));
    prompts.answers = {false};
    selector->userSwitchViewer(FormatterSelector::hex);
    EXPECT_EQ(prompts.asked.back().title, "Switch Viewer");
    EXPECT_EQ(selector->viewerIndex(), FormatterSelector::json);
    EXPECT_EQ(view->findChild<QComboBox*>(QStringLiteral("viewerButton"))->currentIndex(), FormatterSelector::json);

    prompts.answers = {true, true};
    const int msgpack = FormatterSelector::encoderIndexOf("messagePack");
    selector->userSwitchEncoder(msgpack);
    EXPECT_EQ(prompts.asked.back().title, "Switch Encoder");
    ASSERT_TRUE(test::waitUntil([&] { return prompts.asked.back().title == "Confirm Switching"; }));
    EXPECT_EQ(prompts.asked.back().text,
              "MessagePack cannot decode the value, but you can switch anyway and keep the text in the editor.");
    EXPECT_EQ(prompts.asked.back().button, "Switch Anyway");
    EXPECT_EQ(selector->encoderIndex(), msgpack);
    EXPECT_TRUE(selector->hasChanged());
    ASSERT_TRUE(QTest::qWaitFor([&] { return saveButton(*view)->isEnabled(); }, vantor::test::patienceMs));
    view->saveValue();
    auto encoder = AnyDataEncoder::encoderWithId(QStringLiteral("messagePack"));
    ASSERT_TRUE(test::waitUntil([&] { return stored("s") == *encoder->encode(R"({"a":1})"); }));
    // The read-back keeps the user's encoder pick.
    ASSERT_TRUE(shown(*view));
    ASSERT_TRUE(test::waitUntil([&] { return selector->viewerIndex() == FormatterSelector::json; }));
    EXPECT_EQ(selector->encoderIndex(), msgpack);
}

TEST_F(StringView, EncodeFailureIsShownAndNothingIsSent)
{
    cli({"SET", "e", "plain text"});
    auto view = open("e");
    ASSERT_TRUE(shown(*view));
    prompts.answers = {true};
    view->selector()->userSwitchEncoder(FormatterSelector::encoderIndexOf("messagePack"));
    ASSERT_TRUE(test::waitUntil([&] { return view->selector()->hasChanged(); }));
    redis->clear();
    view->saveValue();
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompts.alerts.size() == 1; }, vantor::test::patienceMs));
    EXPECT_EQ(prompts.alerts[0].messageText, "Unable to save");
    EXPECT_EQ(prompts.alerts[0].informativeText,
              "MessagePack failed to encode the value. Please make sure the value is a valid JSON.");
    EXPECT_TRUE(redis->sentNamed("SET").empty());
    EXPECT_TRUE(saveButton(*view)->isEnabled());
    EXPECT_EQ(stored("e"), "plain text");
}

TEST_F(StringView, StaleDecodeOfAnEarlierValueIsDropped)
{
    FormatterSelector selector(prompts.prompts());
    auto gzip = AnyDataEncoder::encoderWithId(QStringLiteral("gzip"));
    // A large first value whose decode is still running when the second arrives.
    selector.setOriginalData(*gzip->encode(QByteArray(8 << 20, 'a')));
    selector.reloadContent();
    selector.setOriginalData("second");
    selector.reloadContent();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !selector.isDecoding(); }, vantor::test::patienceMs));
    QTest::qWait(300);
    ASSERT_TRUE(selector.decodedData());
    EXPECT_EQ(*selector.decodedData(), "second");
    EXPECT_EQ(selector.encoderIndex(), 0);
}

} // namespace
} // namespace dravo
