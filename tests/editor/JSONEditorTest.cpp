#include "EditorTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "encoding/JSONFormatter.h"
#include "platform/SettingsStore.h"

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

struct RecordingDelegate : EditorDelegate {
    void onContentChange(bool changed) override { reports.push_back(changed); }
    std::vector<bool> reports;
};

// A big text for the editor to show lazily.
struct BigText {
    const char* name;
    QByteArray bytes;  // given as bytes, or
    QString text;      // as a text
    bool json;
    QString shown;
    bool textBytes = false;  // bytes of a text shown as written
};

// How the test of line breaks inside the lazy view writes them.
enum class BreaksForm { plain, json, escapedJSON };  // the last shown with unicode characters as they are

class JSONEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        SettingsStore::setStandard(store);
        editor = std::make_unique<JSONEditorViewController>();
        editor->setDelegate(&delegate);
    }
    void TearDown() override
    {
        editor.reset();
        SettingsStore::setStandard(nullptr);
    }
    void open(const QString& text, bool json = true)
    {
        editor->setContent(text, json, true);
        editor->resize(400, 300);
        editor->show();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isFormatting(), vantor::test::patienceMs);
    }
    CotTextView* view() { return editor->controller()->textView(); }
    QByteArray content()
    {
        std::optional<QByteArray> out;
        editor->getContent([&](std::optional<QByteArray> bytes) { out = std::move(bytes); });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), vantor::test::patienceMs); }();
        return out.value_or(QByteArray("<none>"));
    }
    void typeAtEnd(const QString& keys)
    {
        QTextCursor cursor = view()->textCursor();
        cursor.movePosition(QTextCursor::End);
        view()->setTextCursor(cursor);
        for (QChar c : keys) {
            if (c == u'\n')
                QTest::keyClick(view(), Qt::Key_Return);
            else
                QTest::keyClicks(view(), QString(c));
        }
    }
    // The big text shown lazily, then a key typed in it.
    void showLazilyThenEdit(const BigText& c);
    // A key typed in the lazy view past line breaks written in `form`.
    void editPastUnicodeLineBreaks(BreaksForm form);

    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store;
    RecordingDelegate delegate;
    std::unique_ptr<JSONEditorViewController> editor;
};

TEST_F(JSONEditor, AnObjectIsShownPrettyPrintedAndUnchangedUntilEdited)
{
    open(QStringLiteral("{\"a\":1}"));
    EXPECT_TRUE(editor->isFormatted());
    EXPECT_EQ(view()->text(), QStringLiteral("{\n  \"a\": 1\n}"));
    EXPECT_TRUE(delegate.reports.empty());
    // Read back unedited: the value exactly as given.
    EXPECT_EQ(content(), QByteArray("{\"a\":1}"));

    typeAtEnd(QStringLiteral(" "));
    EXPECT_EQ(delegate.reports, std::vector<bool>{true});
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_EQ(delegate.reports, (std::vector<bool>{true, false}));
    QTest::keyClicks(view(), QStringLiteral("x"));
    QTest::keySequence(view(), QKeySequence::Undo);
    EXPECT_EQ(delegate.reports.back(), false);

    // The same length with another character in place of one: changed.
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(5);
    cursor.setPosition(6, QTextCursor::KeepAnchor);  // the a of the key
    view()->setTextCursor(cursor);
    QTest::keyClicks(view(), QStringLiteral("b"));
    EXPECT_EQ(view()->text(), QStringLiteral("{\n  \"b\": 1\n}"));
    EXPECT_EQ(delegate.reports.back(), true);
}

TEST_F(JSONEditor, AnEditedFormattedValueIsReadBackMinified)
{
    open(QStringLiteral("[1, \"a  b\"]"));
    ASSERT_TRUE(editor->isFormatted());
    typeAtEnd(QStringLiteral("\n\n"));
    EXPECT_EQ(content(), QByteArray("[1,\"a  b\"]"));
}

struct AsWritten {
    const char* name;
    QString text;
    bool json;
};

TEST_F(JSONEditor, TextThatIsNotAJSONContainerStaysAsWritten)
{
    const AsWritten cases[] = {
        {"lone string", QStringLiteral("\"just a string\""), true},
        {"number", QStringLiteral("42"), true},
        {"true", QStringLiteral("true"), true},
        {"invalid", QStringLiteral("{\"a\": }"), true},
        {"plain mode", QStringLiteral("{\"a\":1}"), false},
        {"crlf text", QStringLiteral("line 1\r\nline\u00A02\r\n"), false},
    };
    for (const auto& c : cases) {
        SetUp();
        open(c.text, c.json);
        EXPECT_FALSE(editor->isFormatted()) << c.name;
        EXPECT_EQ(view()->text(), c.text) << c.name;
        EXPECT_EQ(content(), c.text.toUtf8()) << c.name;
        TearDown();
    }
}

TEST_F(JSONEditor, AutoFormatOffShowsJSONAsWritten)
{
    store->setValue(QString::fromLatin1(SettingsKeys::autoFormatJSON), false);
    open(QStringLiteral("{\"a\":1}"));
    EXPECT_FALSE(editor->isFormatted());
    EXPECT_EQ(view()->text(), QStringLiteral("{\"a\":1}"));
}

TEST_F(JSONEditor, ReadOnlyStillGivesItsContent)
{
    open(QStringLiteral("plain"), false);
    editor->setEditable(false);
    typeAtEnd(QStringLiteral("x"));
    EXPECT_EQ(content(), QByteArray("plain"));
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(JSONEditor, OutsideAScrollViewTheHeightFollowsTheContent)
{
    editor->embeddedInScrollView = false;
    open(QStringLiteral("one"), false);
    const int oneLine = view()->height();
    EXPECT_EQ(oneLine, int(*view()->contentHeight()));
    typeAtEnd(QStringLiteral("\n2\n3"));
    EXPECT_EQ(view()->height(), int(*view()->contentHeight()));
    EXPECT_GT(view()->height(), oneLine);
}

// Minified records, about `length` code units, each with `extra` in it.
QString minifiedRecords(qsizetype length, const QString& extra = {})
{
    QString out = QStringLiteral("[");
    for (int i = 0; out.size() < length; ++i) {
        if (i > 0) out += u',';
        out += QStringLiteral(R"({"id":%1,"name":"user %1","tags":["a","b"],"note":null%2})").arg(i).arg(extra);
    }
    return out + u']';
}

// A value of many megabytes shows its first lines before the whole is
// formatted; the whole then continues them (the lines shown stay) or, where
// it does not begin with them as they are shown, replaces them. Either way
// the view holds the pretty-printed whole and the value reads back as given.
TEST_F(JSONEditor, AValueFormattedInPartsReadsBackExactly)
{
    struct Case {
        const char* name;
        QString text;
        bool parseUnicode;
        bool linesStay;
    };
    const qsizetype length = JSONEditorViewController::formatInPartsThreshold + 50'000;
    const QString longLiteral(40'000, u'w');
    const Case cases[] = {
        {"records", minifiedRecords(length), false, true},
        {"commas, quotes and breaks inside literals",
         minifiedRecords(length, QStringLiteral(R"(,"q":"a,\",b\\","r":[1 , 2])")), false, true},
        {"unicode escapes turned into characters", minifiedRecords(length, QStringLiteral(R"(,"e":"\u00e9,\n")")),
         true, true},
        {"a long literal cut into pieces", QStringLiteral(R"([{"s":")") + longLiteral + QStringLiteral(R"("},)") +
                                               minifiedRecords(length).mid(1),
         false, true},
        {"a line break inside a block later on",
         minifiedRecords(length).chopped(1) + QStringLiteral(",\"\u2028\"]"), false, false},
    };
    // How many such changes putting a text in a document makes.
    int perText = 0;
    {
        QPlainTextEdit probe;
        QObject::connect(probe.document(), &QTextDocument::contentsChange, &probe,
                         [&](int from) { perText += from == 0; });
        probe.setPlainText(QStringLiteral("[\n  1\n]"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        delegate.reports.clear();
        store->setValue(QStringLiteral("parseUnicodeSequence"), c.parseUnicode);
        editor->loadView();
        // Changes from the start of the document replace the text shown;
        // slices go in at its end.
        int replacements = 0;
        QObject::connect(view()->document(), &QTextDocument::contentsChange, editor.get(),
                         [&](int from) { replacements += from == 0; });
        open(c.text);
        // A text of as many lines as a big one is shown lazily until the
        // user asks to edit it; then as any other.
        if (editor->lazyView()) {
            editor->startEditing(0, 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->isFormatting(); }, vantor::test::patienceMs));
        }
        ASSERT_TRUE(editor->isFormatted());
        ASSERT_TRUE(view()->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!view()->isLoading(), vantor::test::patienceMs);
        EXPECT_EQ(replacements, c.linesStay ? perText : 2 * perText);
        EXPECT_FALSE(view()->isReadOnly());
        EXPECT_EQ(view()->text(), JSONFormatter::prettyPrint(c.text, u"  ", c.parseUnicode));
        EXPECT_EQ(content(), c.text.toUtf8());
        EXPECT_TRUE(delegate.reports.empty());
        TearDown();
    }
}

// JSON given as UTF-8 bytes is shown as its formatted text, in parts when
// it is long, and reads back as the very bytes given (white space and
// escapes included) until it is edited.
TEST_F(JSONEditor, JSONBytesAreShownFormattedAndReadBackAsGiven)
{
    const QString records = minifiedRecords(JSONEditorViewController::formatInPartsThreshold + 50'000);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"short, with white space and escapes", "{ \"a\" : [1 , \"\xC3\xA9\\u00e9\"] }"},
        {"long", records.toUtf8()},
        {"long, with white space", records.toUtf8().replace(",", " ,\n ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        delegate.reports.clear();
        editor->setJSONBytes(c.bytes, nullptr);
        EXPECT_EQ(content(), c.bytes);  // before any of it shows
        editor->resize(400, 300);
        editor->show();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->isFormatting(), vantor::test::patienceMs);
        EXPECT_EQ(content(), c.bytes);
        QTRY_VERIFY_WITH_TIMEOUT(!view()->isLoading(), vantor::test::patienceMs);
        EXPECT_TRUE(editor->isFormatted());
        EXPECT_EQ(view()->text(), JSONFormatter::prettyPrint(QString::fromUtf8(c.bytes)));
        EXPECT_EQ(content(), c.bytes);
        EXPECT_TRUE(delegate.reports.empty());
        typeAtEnd(QStringLiteral(" "));
        ASSERT_FALSE(delegate.reports.empty());
        EXPECT_TRUE(delegate.reports.back());
        EXPECT_EQ(content(), JSONFormatter::minify(QString::fromUtf8(c.bytes)).toUtf8());
        QTest::keyClick(view(), Qt::Key_Backspace);
        EXPECT_FALSE(delegate.reports.back());
        EXPECT_EQ(content(), c.bytes);
        TearDown();
    }
}

// While a formatted value still loads, keys change nothing and the value
// reads back as it came (minified); once all is in, an edit reads back with
// the value and the changed flag follows it, a key taken back leaving the
// value unchanged.
TEST_F(JSONEditor, AFormattedValueTakesEditsOnceLoaded)
{
    struct Case {
        const char* name;
        QList<int> keys;  // before the comma after the first id
        QString inserted;
    };
    const Case cases[] = {
        {"a digit", {Qt::Key_7}, QStringLiteral("7")},
        {"a digit taken back", {Qt::Key_7, Qt::Key_Backspace}, QString()},
    };
    // Formatted, a record takes nine lines: this is lazy by its line count.
    const QString text = minifiedRecords(640 * 1024);
    const auto typeBeforeFirstComma = [this](const QList<int>& keys) {
        const QTextBlock idLine = view()->document()->findBlockByNumber(2);
        ASSERT_EQ(idLine.text(), QStringLiteral("    \"id\": 0,"));
        QTextCursor cursor(idLine);
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.movePosition(QTextCursor::PreviousCharacter);
        view()->setFocus();
        view()->setTextCursor(cursor);
        for (const int key : keys) QTest::keyClick(view(), Qt::Key(key));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        delegate.reports.clear();
        open(text);
        // A text this big is shown lazily until the user asks to edit it.
        ASSERT_TRUE(editor->lazyView());
        editor->startEditing(2, 0);
        QTRY_VERIFY_WITH_TIMEOUT(view()->document()->blockCount() > 3, vantor::test::patienceMs);
        if (view()->isLoading()) {
            EXPECT_TRUE(view()->isReadOnly());
            typeBeforeFirstComma(c.keys);
            EXPECT_TRUE(delegate.reports.empty());
            EXPECT_EQ(content(), text.toUtf8());  // read while it loads
        }
        QTRY_VERIFY_WITH_TIMEOUT(!view()->isLoading(), vantor::test::patienceMs);
        EXPECT_EQ(content(), text.toUtf8());
        ASSERT_FALSE(view()->isReadOnly());
        typeBeforeFirstComma(c.keys);
        ASSERT_FALSE(delegate.reports.empty());
        EXPECT_EQ(delegate.reports.back(), !c.inserted.isEmpty());
        QString expected = text;
        expected.insert(expected.indexOf(u','), c.inserted);
        EXPECT_EQ(content(), expected.toUtf8());
        QString shown = JSONFormatter::prettyPrint(text);
        shown.insert(shown.indexOf(u','), c.inserted);
        EXPECT_EQ(view()->text(), shown);
        TearDown();
    }
}

// A big text is shown lazily, formatted as the editor formats it, and
// reads back as given; a key that would change it puts it in the code
// editor with the caret, the first line in sight and the zoom where they
// were, the key goes in at the caret, and the edit reads back. One test a
// way of giving it, as each loads tens of thousands of lines.
void JSONEditor::showLazilyThenEdit(const BigText& c)
{
    SCOPED_TRACE(c.name);
    delegate.reports.clear();
    if (c.textBytes)
        editor->setTextBytes(c.bytes, nullptr, c.json);
    else if (c.bytes.isNull())
        editor->setContent(c.text, c.json, true);
    else
        editor->setJSONBytes(c.bytes, nullptr);
    editor->resize(500, 400);
    editor->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->lazyView() && !editor->isFormatting(); }, vantor::test::patienceMs));
    LazyLineView* lazy = editor->lazyView();
    EXPECT_TRUE(lazy->isVisible());
    EXPECT_FALSE(editor->controller()->isVisible());
    const QStringList expectedLines = c.shown.split(c.json ? QStringLiteral("\n") : QStringLiteral("\r\n"));
    const LazyLines& lines = *lazy->lines();
    ASSERT_EQ(lines.lineCount(), expectedLines.size());
    for (const qsizetype line : {qsizetype(0), lines.lineCount() / 2, lines.lineCount() - 1})
        EXPECT_EQ(lines.text(line), expectedLines[line]) << line;
    const QByteArray given = c.bytes.isNull() ? c.text.toUtf8() : c.bytes;
    EXPECT_EQ(content(), given);

    // The caret far down, zoomed in; then a key.
    const LinePosition caret{lines.lineCount() * 2 / 3, 2};
    lazy->setScale(1.5);
    lazy->setCaret(caret);
    lazy->ensureCaretVisible(true);
    const qsizetype firstVisible = lazy->firstVisibleLine();
    ASSERT_EQ(lazy->caret(), caret);
    lazy->setFocus();
    QTest::keyClick(lazy, Qt::Key_7);
    EXPECT_TRUE(editor->isPreparingEditor());
    EXPECT_EQ(content(), given);  // nothing changed yet
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->lazyView(); }, vantor::test::patienceMs));
    ASSERT_TRUE(editor->controller()->isVisible());
    EXPECT_FALSE(view()->isLoading());
    const QTextCursor at = view()->textCursor();
    EXPECT_EQ(at.blockNumber(), caret.line);
    EXPECT_EQ(at.positionInBlock(), caret.column + 1);
    EXPECT_EQ(view()->cursorForPosition(QPoint(4, 4)).blockNumber(), firstVisible);
    EXPECT_DOUBLE_EQ(view()->scale(), 1.5);

    // The key is in; the edit reads back.
    ASSERT_FALSE(delegate.reports.empty());
    EXPECT_TRUE(delegate.reports.back());
    QStringList editedLines = expectedLines;
    editedLines[caret.line].insert(caret.column, u'7');
    const QString edited = editedLines.join(c.json ? QStringLiteral("\n") : QStringLiteral("\r\n"));
    EXPECT_TRUE(content() == (c.json ? JSONFormatter::minify(edited) : edited).toUtf8());
}

// Both are big by their line counts, just over the lazy view's (the records
// are about nine lines each, and over the size formatted in parts), which
// keeps them small enough for a sanitizer build on a busy machine.
QString bigRecords()
{
    return minifiedRecords(340 * 1024);
}

QString bigPlainText()
{
    QString plain;
    for (int i = 0; i < CotTextView::backgroundReleaseBlockCount + 1'000; ++i)
        plain += QStringLiteral("line %1 of a log\r\n").arg(i);
    return plain;
}

TEST_F(JSONEditor, ABigTextOfJSONBytesIsShownLazilyThenEditedWhereTheCaretWas)
{
    const QString records = bigRecords();
    showLazilyThenEdit({"JSON bytes", records.toUtf8(), {}, true, JSONFormatter::prettyPrint(records)});
}

TEST_F(JSONEditor, ABigJSONTextIsShownLazilyThenEditedWhereTheCaretWas)
{
    const QString records = bigRecords();
    showLazilyThenEdit({"a JSON text", {}, records, true, JSONFormatter::prettyPrint(records)});
}

TEST_F(JSONEditor, ABigPlainTextIsShownLazilyThenEditedWhereTheCaretWas)
{
    const QString plain = bigPlainText();
    showLazilyThenEdit({"a plain text", {}, plain, false, plain});
}

TEST_F(JSONEditor, ABigTextOfPlainBytesIsShownLazilyThenEditedWhereTheCaretWas)
{
    const QString plain = bigPlainText();
    showLazilyThenEdit({"bytes of a plain text", plain.toUtf8(), {}, false, plain, true});
}

// NEL, U+2028 and U+2029 inside a line of the lazy view (in a JSON
// string, as written or an escape shown as the character) or as its own
// line breaks (a plain text) before the caret's line
// and on it, before and after the caret: the code editor takes over with the
// caret on the same character, where the key goes in (a text it cannot
// keep exactly stays read-only, and says so). One test a form, as each
// loads a text of tens of thousands of lines three times.
void JSONEditor::editPastUnicodeLineBreaks(BreaksForm form)
{
    const QChar breaks[] = {QChar(0x0085), QChar(0x2028), QChar(0x2029)};
    for (const QChar c : breaks) {
        const bool json = form != BreaksForm::plain;
        SCOPED_TRACE(QStringLiteral("U+%1 form %2").arg(QString::number(c.unicode(), 16)).arg(int(form)).toStdString());
        const QString written = form == BreaksForm::escapedJSON ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar(u'0'))
                                                                : QString(c);
        // Just over the line count the editor shows lazily.
        QStringList items;
        for (int i = 0; i < CotTextView::backgroundReleaseBlockCount + 1'000; ++i) {
            QString item = QString::number(i);
            if (i == 10) item = QStringLiteral("a%1b").arg(written);
            if (i == 40'000) item = QStringLiteral("c%1d HERE%1e").arg(written);
            items.append(json ? QStringLiteral("\"%1\"").arg(item) : item);
        }
        const QString text = json ? QStringLiteral("[%1]").arg(items.join(u',')) : items.join(u'\n');
        SetUp();
        store->setValue(QStringLiteral("parseUnicodeSequence"), form == BreaksForm::escapedJSON);
        editor->setContent(text, json, true);
        editor->resize(500, 400);
        editor->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->lazyView() && !editor->isFormatting(); }, vantor::test::patienceMs));
        LazyLineView* lazy = editor->lazyView();
        const LazyLines& lines = *lazy->lines();
        std::optional<LinePosition> caret;
        for (qsizetype line = 39'000; line < lines.lineCount() && !caret; ++line)
            if (const qsizetype column = lines.text(line).indexOf(u"HERE"); column >= 0) caret = {line, column};
        ASSERT_TRUE(caret);
        lazy->setCaret(*caret);
        lazy->setFocus();
        QTest::keyClick(lazy, Qt::Key_7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->lazyView(); }, vantor::test::patienceMs));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view()->isLoading(); }, vantor::test::patienceMs));
        const QString raw = view()->document()->toRawText();
        const int at = view()->textCursor().position();
        if (view()->isFaithful()) {
            // The key went in at the caret, which is after it.
            EXPECT_EQ(raw.mid(at - 3, 9), QStringLiteral("d 7HERE%1e").arg(c)) << raw.mid(at - 20, 40).toStdString();
            EXPECT_TRUE(content().contains("d 7HERE"));
        } else {
            // U+2029 beside other line breaks: the code editor cannot
            // keep them apart, says so and stays read-only.
            EXPECT_EQ(c, QChar(0x2029));
            EXPECT_TRUE(view()->isReadOnly());
            EXPECT_TRUE(editor->findChild<QWidget*>(QStringLiteral("fidelityNotice"))->isVisible());
            EXPECT_EQ(raw.mid(at - 2, 8), QStringLiteral("d HERE%1e").arg(c)) << raw.mid(at - 20, 40).toStdString();
            EXPECT_EQ(content(), text.toUtf8());
        }
        TearDown();
    }
}

TEST_F(JSONEditor, AnEditRequestKeepsTheCaretPastUnicodeLineBreaksOfAPlainText)
{
    editPastUnicodeLineBreaks(BreaksForm::plain);
}

TEST_F(JSONEditor, AnEditRequestKeepsTheCaretPastUnicodeLineBreaksInJSONStrings)
{
    editPastUnicodeLineBreaks(BreaksForm::json);
}

TEST_F(JSONEditor, AnEditRequestKeepsTheCaretPastUnicodeLineBreaksShownForJSONEscapes)
{
    editPastUnicodeLineBreaks(BreaksForm::escapedJSON);
}

// Bytes of many megabytes show the lines of a first part lazily while the
// whole is looked through; then the whole, lazily when big, in the code
// editor otherwise (a value of mostly white space).
TEST_F(JSONEditor, ManyMegabytesOfJSONShowAFirstPartLazily)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool big;
    };
    const Case cases[] = {
        {"records", minifiedRecords(5 * 1024 * 1024).toUtf8(), true},
        {"mostly white space", "[1" + QByteArray(40'000, ' ') + "," + QByteArray(5 * 1024 * 1024, ' ') + "2]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The part is seen as it is shown: the whole may follow within the
        // same turn of the event loop. A selection made in it stays when the
        // whole comes.
        const LinePosition anchor{1, 2}, caret{3, 1};
        // (A whole that is not big may show a first part of its own in the
        // code editor before it comes.)
        int lazyParts = 0;
        QObject::connect(editor.get(), &JSONEditorViewController::firstPartShown, editor.get(), [&] {
            if (!editor->showsLazyPart()) return;
            ++lazyParts;
            editor->lazyView()->setSelection(anchor, caret);
        });
        editor->setJSONBytes(c.bytes, nullptr);
        editor->resize(400, 300);
        editor->show();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !editor->isFormatting() && !editor->showsLazyPart() && (c.big || !view()->isLoading());
            }, vantor::test::patienceMs));
        EXPECT_EQ(lazyParts, 1);
        EXPECT_EQ(content(), c.bytes);
        if (c.big) {
            EXPECT_EQ(editor->lazyView()->anchor(), anchor);
            EXPECT_EQ(editor->lazyView()->caret(), caret);
        }
        const QString pretty = JSONFormatter::prettyPrint(QString::fromUtf8(c.bytes));
        if (c.big) {
            ASSERT_TRUE(editor->lazyView());
            EXPECT_EQ(editor->lazyView()->lineCount(), pretty.count(u'\n') + 1);
        } else {
            EXPECT_FALSE(editor->lazyView());
            EXPECT_TRUE(editor->controller()->isVisible());
            EXPECT_EQ(view()->text(), pretty);
        }
        TearDown();
    }
}

// An editor that goes while the lines of a big text are being found, or
// while they are shown, stops the work and leaves nothing behind.
TEST_F(JSONEditor, AnEditorThatGoesWhileItShowsABigTextLetsItGo)
{
    const QByteArray bytes = minifiedRecords(5 * 1024 * 1024).toUtf8();
    for (const bool waitForLines : {false, true}) {
        SCOPED_TRACE(waitForLines);
        SetUp();
        editor->setJSONBytes(bytes, nullptr);
        editor->show();
        if (waitForLines) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return editor->lazyView() && !editor->showsLazyPart(); }, vantor::test::patienceMs));
        }
        editor.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        TearDown();
    }
}

TEST_F(JSONEditor, AReleasedEditorDoesNotAnswerAPendingRead)
{
    open(QStringLiteral("{\"a\":1}"));
    typeAtEnd(QStringLiteral(" "));
    bool called = false;
    editor->getContent([&](std::optional<QByteArray>) { called = true; });
    editor.reset();
    QTest::qWait(50);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace dravo
