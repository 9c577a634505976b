// A very long line in the console input: it goes into the view as pieces
// joined by soft breaks, and everything the console reads (the text, the
// nodes, the selection, completion, copying and what a run sends) sees the
// typed text without them. Keys beside a break act on the text's characters;
// undo and redo bring the pieces back.

#include "QueryRunSupport.h"

#include "QueryTestSupport.h"
#include "editor/SoftBreaks.h"
#include "query/QueryExecution.h"
#include "query/QueryInputViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>

#include <functional>
#include "support/Patience.h"

using namespace dravo;

namespace {

// "rpush list item:0 item:1 …": longer than a line the view keeps whole.
QString longCommand(int length = 40000)
{
    QString line = QStringLiteral("rpush list");
    for (int i = 0; line.size() < length; ++i)
        line += QStringLiteral(" item:%1").arg(i);
    return line;
}

// The document positions of the view's soft breaks.
std::vector<int> softBreaks(RedisAutoCompleteTextView* view)
{
    std::vector<int> found;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        if (SoftBreaks::startsAfterSoftBreak(block))
            found.push_back(block.position() - 1);
    return found;
}

class LongLineInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsStore::setStandard(std::make_shared<SettingsStore>(dir.filePath("settings.ini")));
        pane = std::make_unique<QueryInputViewController>();
        pane->setSearchKey([this](const QString&) { return keys; });
        pane->resize(500, 300);
        pane->show();
        view()->setFocus();
    }
    void TearDown() override
    {
        pane.reset();
        SettingsStore::setStandard(nullptr);
    }

public:
    RedisAutoCompleteTextView* view() { return pane->textView(); }

protected:
    // Pasted as the user pastes, through the clipboard.
    void paste(const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        view()->paste();
    }
    void placeCaret(int documentPosition)
    {
        QTextCursor cursor = view()->textCursor();
        cursor.setPosition(documentPosition);
        view()->setTextCursor(cursor);
    }
    int caret() { return view()->valueOffset(view()->textCursor().position()); }
    // The text, the nodes and the selected commands are those of `expected`.
    void expectReads(const QString& expected)
    {
        EXPECT_EQ(view()->text(), expected);
        const QueryText text(expected);
        const TokenizeResult whole = tokenizeQuery(text, true);
        ASSERT_EQ(bool(pane->nodes()), whole.ok());
        if (!whole.ok())
            return;
        EXPECT_EQ(*pane->nodes(), whole.nodes);
        const QTextCursor cursor = view()->textCursor();
        const qint64 from = text.position(view()->valueOffset(cursor.selectionStart()));
        const qint64 to = text.position(view()->valueOffset(cursor.selectionEnd()));
        EXPECT_EQ(pane->selectedCommands(), selectCommands(whole.nodes, from, to - from));
    }

    QTemporaryDir dir;
    std::unique_ptr<QueryInputViewController> pane;
    QStringList keys;
};

} // namespace

TEST_F(LongLineInput, APastedLongLineGoesInAsPiecesThatReadAsTheLine)
{
    const QString line = longCommand();
    paste(QStringLiteral("get a\n") + line + QStringLiteral("\nget b"));
    const std::vector<int> breaks = softBreaks(view());
    ASSERT_GE(breaks.size(), 9u); // pieces of at most 4 K
    EXPECT_TRUE(view()->hasSoftBreaks());
    for (QTextBlock block = view()->document()->begin(); block.isValid(); block = block.next())
        EXPECT_LE(block.length() - 1, SoftBreaks::pieceLength);
    expectReads(QStringLiteral("get a\n") + line + QStringLiteral("\nget b"));

    // Positions map around the breaks both ways.
    for (std::size_t k = 0; k < breaks.size(); ++k) {
        const int at = breaks[k] - int(k); // the break's offset in the text
        EXPECT_EQ(view()->valueOffset(breaks[k]), at);
        EXPECT_EQ(view()->valueOffset(breaks[k] + 1), at);
        EXPECT_EQ(view()->documentPosition(at), breaks[k]);
        EXPECT_EQ(view()->documentPosition(at, true), breaks[k] + 1);
        EXPECT_EQ(view()->documentPosition(at + 1), breaks[k] + 2);
    }

    // The mark of the selected command covers the whole long line, and the
    // selection info counts it once.
    placeCaret(breaks[3] + 1);
    ASSERT_TRUE(pane->selectedCommandRange());
    EXPECT_EQ(*pane->selectedCommandRange(), (std::pair<qint64, qint64>{6, line.size()}));
    const auto marks = view()->extraSelections();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(view()->valueOffset(marks[0].cursor.selectionStart()), 6);
    EXPECT_EQ(view()->valueOffset(marks[0].cursor.selectionEnd()), 6 + line.size());
    EXPECT_EQ(pane->selectedCommands()->front().argumentTexts().size(), line.count(u' ') + 1);

    // Copying leaves the breaks out: a stretch across one, and everything.
    QTextCursor cursor = view()->textCursor();
    const int at = view()->valueOffset(breaks[2]);
    cursor.setPosition(breaks[2] - 3);
    cursor.setPosition(breaks[2] + 4, QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
    view()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view()->text().mid(at - 3, 6));
    view()->selectAll();
    view()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), view()->text());

    // Coloured where the view shows it: scrolled to the start, the long
    // command's name, in the first piece.
    view()->moveCursor(QTextCursor::Start);
    QCoreApplication::processEvents();
    const QTextBlock first = view()->document()->findBlock(6);
    ASSERT_FALSE(first.layout()->formats().isEmpty());
    EXPECT_EQ(first.layout()->formats().front().start, 0);
    EXPECT_EQ(first.layout()->formats().front().length, 5); // rpush
}

TEST_F(LongLineInput, KeysBesideASoftBreakActOnTheTextsCharacters)
{
    const QString line = longCommand();
    struct Case {
        const char* name;
        bool afterBreak; // the caret at the start of the piece, else at the end of the one before
        std::function<void(LongLineInput&)> keys;
        std::function<QString(QString, int)> expected; // from the line and the break's offset
        int caretShift;                                // from the break's offset
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [=](LongLineInput& test) { QTest::keyClick(test.view(), k, modifiers); };
    };
    const auto then = [](std::function<void(LongLineInput&)> a, std::function<void(LongLineInput&)> b) {
        return [=](LongLineInput& test) {
            a(test);
            b(test);
        };
    };
    const auto insert = [](QString s) { return [=](QString l, int at) { return l.insert(at, s); }; };
    const auto remove = [](int from, int n) { return [=](QString l, int at) { return l.remove(at + from, n); }; };
    const Case cases[] = {
        {"a letter after the break", true, key(Qt::Key_X), insert("x"), 1},
        {"a letter before the break", false, key(Qt::Key_X), insert("x"), 1},
        {"Backspace after the break", true, key(Qt::Key_Backspace), remove(-1, 1), -1},
        {"Backspace before the break", false, key(Qt::Key_Backspace), remove(-1, 1), -1},
        {"Delete before the break", false, key(Qt::Key_Delete), remove(0, 1), 0},
        {"Delete after the break", true, key(Qt::Key_Delete), remove(0, 1), 0},
        {"Left after the break, then a letter", true, then(key(Qt::Key_Left), key(Qt::Key_X)),
         [](QString l, int at) { return l.insert(at - 1, u'x'); }, 0},
        {"Right before the break, then Backspace", false, then(key(Qt::Key_Right), key(Qt::Key_Backspace)),
         remove(0, 1), 0},
        {"Shift+Left across the break, then a letter", true,
         then(key(Qt::Key_Left, Qt::ShiftModifier), key(Qt::Key_X)),
         [](QString l, int at) { return l.replace(at - 1, 1, QStringLiteral("x")); }, 0},
        {"Shift+Right across the break, then Delete", false,
         then(key(Qt::Key_Right, Qt::ShiftModifier), key(Qt::Key_Delete)), remove(0, 1), 0},
        {"Return after the break: a line break of the user's", true,
         then(key(Qt::Key_Return), then([](LongLineInput& test) { test.view()->closePopover(); }, key(Qt::Key_Return))),
         insert("\n\n"), 2},
        {"Return before the break", false, key(Qt::Key_Return), insert("\n"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view()->clear();
        paste(line);
        const std::vector<int> breaks = softBreaks(view());
        ASSERT_GE(breaks.size(), 2u);
        const int at = view()->valueOffset(breaks[1]);
        placeCaret(c.afterBreak ? breaks[1] + 1 : breaks[1]);
        view()->closePopover();
        c.keys(*this);
        view()->closePopover();
        const QString expected = c.expected(line, at);
        expectReads(expected);
        EXPECT_EQ(caret(), at + c.caretShift);
        // The pieces are still there (a soft break never turns into the
        // user's line break, nor the other way round).
        EXPECT_EQ(view()->text().count(u'\n'), expected.count(u'\n'));
        EXPECT_GE(softBreaks(view()).size(), breaks.size() - 1);
    }
}

TEST_F(LongLineInput, UndoAndRedoBringThePiecesBack)
{
    const QString line = longCommand();
    paste(line);
    const std::vector<int> breaks = softBreaks(view());
    ASSERT_GE(breaks.size(), 3u);
    std::vector<QString> texts = {QString(), line};
    const auto step = [&](int documentPosition, Qt::Key key) {
        placeCaret(documentPosition);
        QTest::keyClick(view(), key);
        view()->closePopover();
        texts.push_back(view()->text());
    };
    step(breaks[0] + 1, Qt::Key_Backspace);
    step(softBreaks(view())[1], Qt::Key_Delete);
    step(softBreaks(view())[2] + 1, Qt::Key_Return);
    // Replacing a stretch that holds a break merges two pieces.
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(softBreaks(view())[0] - 2);
    cursor.setPosition(softBreaks(view())[0] + 3, QTextCursor::KeepAnchor);
    view()->setTextCursor(cursor);
    QTest::keyClick(view(), Qt::Key_Z);
    view()->closePopover();
    texts.push_back(view()->text());
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[5].count(u'\n'), 1);

    QTextDocument* document = view()->document();
    for (std::size_t i = texts.size() - 1; i > 0; --i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(document->isUndoAvailable());
        view()->undo();
        expectReads(texts[i - 1]);
    }
    EXPECT_FALSE(document->isUndoAvailable());
    for (std::size_t i = 1; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(document->isRedoAvailable());
        view()->redo();
        expectReads(texts[i]);
        if (i == 1) // the paste again, with its soft breaks
            EXPECT_EQ(softBreaks(view()), breaks);
    }
}

TEST_F(LongLineInput, CompletionReplacesTheWordAroundTheBreaks)
{
    // A key name that starts a piece (the blanks before it fill four pieces
    // exactly): accepting replaces what was typed there and leaves the
    // break alone.
    keys = {"user:1", "user:2"};
    const QString line = QStringLiteral("get") + QString(4 * SoftBreaks::pieceLength - 3, u' ') + "user:";
    paste(line);
    const std::vector<int> breaks = softBreaks(view());
    ASSERT_EQ(breaks.size(), 4u);
    ASSERT_EQ(view()->valueOffset(breaks.back()), line.size() - 5);
    view()->moveCursor(QTextCursor::End);
    QTest::keyClick(view(), Qt::Key_Escape); // asks for candidates
    ASSERT_TRUE(view()->isPopoverVisible());
    EXPECT_EQ(view()->substring(), "user:");
    EXPECT_EQ(view()->lastPos(), line.size());
    const QString accepted = view()->candidates().front().value;
    QTest::keyClick(view(), Qt::Key_Tab);
    EXPECT_FALSE(view()->isPopoverVisible());
    expectReads(line.left(line.size() - 5) + accepted);
    EXPECT_EQ(caret(), line.size() - 5 + accepted.size());
    EXPECT_EQ(softBreaks(view()), breaks);

    // A word with no blank for 20,000 characters is cut into pieces inside
    // it: the partial word is all of it, across the breaks.
    view()->clear();
    const QString word(20000, u'k');
    keys = {word + QStringLiteral(":1")};
    paste(QStringLiteral("get ") + word);
    ASSERT_GE(softBreaks(view()).size(), 4u);
    view()->moveCursor(QTextCursor::End);
    QTest::keyClick(view(), Qt::Key_Escape); // asks for candidates
    ASSERT_TRUE(view()->isPopoverVisible());
    EXPECT_EQ(view()->substring(), word);
    EXPECT_EQ(view()->lastPos(), 4 + word.size());
    QTest::keyClick(view(), Qt::Key_Return);
    expectReads(QStringLiteral("get ") + word + QStringLiteral(":1"));
}

TEST_F(LongLineInput, AKeptTextWithALongLineComesBackInPieces)
{
    const QString text = QStringLiteral("get a\n") + longCommand();
    {
        pane->setConfigId(QStringLiteral("c1"));
        paste(text);
        pane->hide();
    }
    auto restored = std::make_unique<QueryInputViewController>();
    restored->setConfigId(QStringLiteral("c1"));
    restored->show();
    EXPECT_EQ(restored->textView()->text(), text);
    EXPECT_TRUE(restored->textView()->hasSoftBreaks());
    EXPECT_FALSE(restored->textView()->document()->isUndoAvailable());
    ASSERT_TRUE(restored->nodes());
    EXPECT_EQ(*restored->nodes(), tokenizeQuery(text, true).nodes);
}

namespace {

class LongLineRun : public test::QueryServerTest {
protected:
    void SetUp() override
    {
        QueryServerTest::SetUp();
        if (IsSkipped())
            return;
        pane = std::make_unique<QueryInputViewController>();
        pane->setRedis(redis);
        pane->setResponseCallback([this](const QueryResponse& response) { responses.push_back(response); });
        pane->resize(500, 300);
        pane->show();
    }
    void TearDown() override
    {
        pane.reset();
        QueryServerTest::TearDown();
    }
    std::string trimmed(std::string text) const
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    std::unique_ptr<QueryInputViewController> pane;
    std::vector<QueryResponse> responses;
};

} // namespace

TEST_F(LongLineRun, ARunSendsTheTypedTextWithoutItsPieces)
{
    // A quoted value of 40,000 bytes with blanks, escapes and quotes (the
    // pieces end inside it), and a command of some 3,000 arguments.
    QByteArray value;
    QString quoted = QStringLiteral("\"");
    for (int i = 0; value.size() < 40000; ++i) {
        value += "word " + QByteArray::number(i) + " \"q\" A\t";
        quoted += QStringLiteral("word %1 \\\"q\\\" \\x41\\t").arg(i);
    }
    quoted += u'"';
    QList<QByteArray> pushed = {"RPUSH", "list"};
    QString push = QStringLiteral("rpush list");
    for (int i = 0; push.size() < 20000; ++i) {
        pushed << "a" + QByteArray::number(i);
        push += QStringLiteral(" a%1").arg(i);
    }
    const QString text = QStringLiteral("set big ") + quoted + u'\n' + push;
    QGuiApplication::clipboard()->setText(text);
    RedisAutoCompleteTextView* view = pane->textView();
    view->paste();
    ASSERT_GE(softBreaks(view).size(), 12u);

    // A letter typed at the start of a piece inside the value ("z": no Shift).
    const int at = softBreaks(view)[3];
    const int offset = view->valueOffset(at);
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(at + 1);
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_Z);
    view->closePopover();
    const qsizetype inValue = offset - qsizetype(QStringLiteral("set big \"").size());
    // The typed text up to the offset has as many characters as the value's
    // bytes up to there, less one per escape: count the escapes before it.
    const QString typedValue = quoted.mid(1, inValue);
    qsizetype escapes = typedValue.count(QStringLiteral("\\\"")) + 3 * typedValue.count(QStringLiteral("\\x41")) +
                        typedValue.count(QStringLiteral("\\t"));
    ASSERT_FALSE(typedValue.endsWith(u'\\')); // not inside an escape
    value.insert(inValue - escapes, 'z');

    view->selectAll();
    QTest::qWait(0);
    ASSERT_TRUE(pane->selectedCommands());
    ASSERT_EQ(pane->selectedCommands()->size(), 2u);
    pane->executeSelectedCommands();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !responses.empty(); }, vantor::test::patienceMs));
    const QueryResponse& response = responses.back();
    ASSERT_EQ(response.kind, QueryResponse::Kind::success) << response.message.toStdString();
    ASSERT_EQ(response.results.size(), 2u);
    const QList<QByteArray>& set = response.results[0].words;
    ASSERT_EQ(set.size(), 3);
    EXPECT_EQ(set[0], "SET");
    EXPECT_EQ(set[1], "big");
    // The first difference, with a little around it (the values are long).
    const auto differs = [](const QByteArray& a, const QByteArray& b) {
        qsizetype i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        return i == a.size() && i == b.size() ? std::string()
                                              : std::to_string(i) + ": " + a.mid(i - 10, 30).toStdString() +
                                                    " | " + b.mid(i - 10, 30).toStdString();
    };
    EXPECT_EQ(differs(set[2], value), "");
    EXPECT_TRUE(response.results[1].words == pushed);
    EXPECT_TRUE(response.results[0].succeeded());
    EXPECT_TRUE(response.results[1].succeeded());
    // What the server holds.
    EXPECT_EQ(trimmed(cli({"STRLEN", "big"})), std::to_string(value.size()));
    EXPECT_EQ(differs(QByteArray::fromStdString(trimmed(cli({"GET", "big"}))), value), "");
    EXPECT_EQ(trimmed(cli({"LLEN", "list"})), std::to_string(pushed.size() - 2));
    EXPECT_EQ(trimmed(cli({"LINDEX", "list", "-1"})), pushed.back().toStdString());
}
