// The console input pane: selection info, colouring from the nodes, the mark
// outside the undo history, and the texts kept per connection.

#include "QueryTestSupport.h"

#include "model/SmallRecords.h"
#include "platform/NamedAssets.h"
#include "platform/SettingsStore.h"
#include "query/QueryInputViewController.h"
#include "query/QueryTokenizer.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QLabel>
#include <QPushButton>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

using namespace dravo;

namespace {

class QueryInputView : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_shared<SettingsStore>(dir.filePath("settings.ini"));
        SettingsStore::setStandard(store);
    }
    void TearDown() override { SettingsStore::setStandard(nullptr); }

    std::unique_ptr<QueryInputViewController> makePane(std::optional<QString> configId = std::nullopt)
    {
        auto pane = std::make_unique<QueryInputViewController>();
        pane->setConfigId(std::move(configId));
        pane->resize(500, 300);
        pane->show();
        return pane;
    }

    static void setText(QueryInputViewController& pane, const QString& text)
    {
        pane.textView()->setPlainText(text);
    }
    static void select(QueryInputViewController& pane, int from, int to)
    {
        QTextCursor cursor = pane.textView()->textCursor();
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        pane.textView()->setTextCursor(cursor);
    }
    static QString label(QueryInputViewController& pane) { return pane.selectionInfoLabel()->text(); }

    // The colour name whose colour the character at a UTF-16 offset has.
    static QColor colorAt(QueryInputViewController& pane, int offset)
    {
        const QTextBlock block = pane.textView()->document()->findBlock(offset);
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            const int at = offset - block.position();
            if (at >= range.start && at < range.start + range.length)
                return range.format.foreground().color();
        }
        return {};
    }
    static QColor named(const char* name)
    {
        const auto c = NamedAssets::color(QString::fromLatin1(name));
        return QColor(c->red, c->green, c->blue, c->alpha);
    }

    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store;
};

} // namespace

TEST_F(QueryInputView, SelectionInfo)
{
    auto pane = makePane();
    EXPECT_EQ(label(*pane), "");
    EXPECT_TRUE(pane->runCommandButton()->isEnabled());
    EXPECT_FALSE(pane->nodes());

    QStringList received;
    pane->setCommandCallback([&](const QStringList& words) { received = words; });
    setText(*pane, "get a");
    for (int caret : {0, 3, 5}) {
        select(*pane, caret, caret);
        EXPECT_EQ(label(*pane), "1 command selected");
        EXPECT_EQ(received, (QStringList{"GET", "a"}));
    }

    setText(*pane, "get a\nset b 1\ndel c");
    select(*pane, 0, 19);
    EXPECT_EQ(label(*pane), "3 commands selected");
    EXPECT_EQ(pane->selectedCommandRange(), std::make_pair(qint64(0), qint64(19)));
    EXPECT_EQ(received, (QStringList{"GET", "a"}));
    const auto marks = pane->textView()->extraSelections();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].cursor.selectionStart(), 0);
    EXPECT_EQ(marks[0].cursor.selectionEnd(), 19);

    setText(*pane, "get a  \n");
    select(*pane, 7, 7);
    EXPECT_EQ(label(*pane), "1 command selected");
    select(*pane, 8, 8);
    EXPECT_EQ(label(*pane), "0 commands selected");
    EXPECT_FALSE(pane->runCommandButton()->isEnabled());
    EXPECT_TRUE(pane->textView()->extraSelections().isEmpty());

    setText(*pane, "");
    EXPECT_EQ(label(*pane), "0 commands selected");
    EXPECT_FALSE(pane->runCommandButton()->isEnabled());

    // Setting the callback while a command is selected calls it at once.
    setText(*pane, "hgetall h");
    QStringList immediate;
    pane->setCommandCallback([&](const QStringList& words) { immediate = words; });
    EXPECT_EQ(immediate, (QStringList{"HGETALL", "h"}));
}

TEST_F(QueryInputView, PositionsCrossBetweenCharactersAndUtf16)
{
    auto pane = makePane();
    // A thumbs-up with a skin tone is one character of four UTF-16 units.
    setText(*pane, "get \U0001F44D\U0001F3FD\nping");
    select(*pane, 8, 8); // after the emoji
    ASSERT_TRUE(pane->selectedCommands());
    ASSERT_EQ(pane->selectedCommands()->size(), 1u);
    EXPECT_EQ(pane->selectedCommands()->front().end, 5);
    const auto marks = pane->textView()->extraSelections();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].cursor.selectionEnd(), 8);
    select(*pane, 9, 9);
    EXPECT_EQ(pane->selectedCommands()->front().argumentTexts(), QStringList{"PING"});
}

TEST_F(QueryInputView, ColouringFollowsTheNodes)
{
    auto pane = makePane();
    const QColor text = pane->palette().color(QPalette::Text);
    setText(*pane, "set k \"a\\nb\" x\nget k\nnosuch k");
    // The catalogue's colour names for reads and writes are swapped on
    // purpose (see RedisCommandManager); a name the catalogue lacks keeps the text colour.
    EXPECT_EQ(colorAt(*pane, 0), named("readonlyCommand"));
    EXPECT_EQ(colorAt(*pane, 15), named("writeableCommand"));
    EXPECT_FALSE(colorAt(*pane, 21).isValid());
    EXPECT_FALSE(colorAt(*pane, 4).isValid()); // k, unquoted
    EXPECT_EQ(colorAt(*pane, 6), named("quote"));
    EXPECT_EQ(colorAt(*pane, 7), named("quote"));
    EXPECT_EQ(colorAt(*pane, 8), named("escapedChar"));
    EXPECT_EQ(colorAt(*pane, 11), named("quote"));
    EXPECT_FALSE(colorAt(*pane, 13).isValid()); // x
    Q_UNUSED(text);

    // An unclosed quote is coloured as a quote.
    setText(*pane, "set k \"abc");
    EXPECT_EQ(colorAt(*pane, 6), named("quote"));
    EXPECT_EQ(colorAt(*pane, 9), named("quote"));
    // Quoted text over two lines.
    setText(*pane, "set k \"a\nb\"");
    EXPECT_EQ(colorAt(*pane, 9), named("quote"));
}

TEST_F(QueryInputView, ALongLineIsColouredWhereTheViewShowsIt)
{
    // A line of some 100,000 characters: colours around the caret at its
    // end, none far from the view; scrolled to its start, the start is coloured.
    auto pane = makePane();
    QString line = QStringLiteral("hset big");
    while (line.size() < 100000)
        line += QStringLiteral(" f \"v\"");
    pane->textView()->setPlainText(line);
    pane->textView()->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    const int last = int(line.size()) - 2; // the last v, quoted
    EXPECT_EQ(colorAt(*pane, last), named("quote"));
    EXPECT_FALSE(colorAt(*pane, 11).isValid());
    pane->textView()->moveCursor(QTextCursor::Start);
    QCoreApplication::processEvents();
    EXPECT_EQ(colorAt(*pane, 0), named("readonlyCommand"));
    EXPECT_EQ(colorAt(*pane, 11), named("quote"));
    EXPECT_FALSE(colorAt(*pane, last).isValid());
    // Typing keeps the shown part coloured.
    pane->textView()->insertPlainText(QStringLiteral("x "));
    EXPECT_EQ(colorAt(*pane, 13), named("quote"));
}

TEST_F(QueryInputView, EditsKeepTheNodesOfTheWholeText)
{
    // Edits read the text again only around themselves: after typing,
    // deleting, replacing a selection, pasting lines, a no-break space,
    // undo and redo, the pane's nodes are those of the whole text.
    auto pane = makePane();
    QString line = QStringLiteral("hset big");
    for (int i = 0; i < 200; ++i)
        line += QStringLiteral(" f%1 \"v \\\"%1\\\" \\x41\" 'x'").arg(i);
    setText(*pane, line + QStringLiteral("\nget k"));
    QTextDocument* document = pane->textView()->document();
    const auto expectWhole = [&](const char* step) {
        SCOPED_TRACE(step);
        const TokenizeResult whole = tokenizeQuery(pane->textView()->text(), true);
        ASSERT_EQ(bool(pane->nodes()), whole.ok());
        if (whole.ok())
            EXPECT_EQ(*pane->nodes(), whole.nodes);
    };
    expectWhole("set");
    QTextCursor cursor(document);
    const int middle = int(line.indexOf(QLatin1String(" f100 "))) + 1;
    cursor.setPosition(middle);
    cursor.insertText(QStringLiteral("x"));
    expectWhole("a letter in the middle");
    cursor.insertText(QStringLiteral("\""));
    expectWhole("an open quote in the middle");
    cursor.deletePreviousChar();
    expectWhole("the quote deleted");
    cursor.setPosition(middle + 3);
    cursor.setPosition(middle + 40, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("'a b' \"c\\"));
    expectWhole("a selection replaced");
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" a\u00a0b\nset k \"x"));
    expectWhole("lines pasted at the end");
    cursor.setPosition(8);
    cursor.insertText(QStringLiteral("\n"));
    expectWhole("a line break after the command");
    cursor.setPosition(0);
    cursor.insertText(QStringLiteral("\""));
    expectWhole("a quote where the command is");
    cursor.deletePreviousChar();
    expectWhole("mended");
    while (document->isUndoAvailable()) {
        document->undo();
        expectWhole("undo");
    }
    while (document->isRedoAvailable()) {
        document->redo();
        expectWhole("redo");
    }
}

TEST_F(QueryInputView, ATokenizerFailureKeepsColoursAndSelection)
{
    auto pane = makePane();
    setText(*pane, "get a\nset b 1");
    select(*pane, 0, 0);
    EXPECT_EQ(label(*pane), "1 command selected");
    const auto before = pane->selectedCommands();
    // A quote where a command is expected: the tolerant pass fails.
    QTextCursor cursor = pane->textView()->textCursor();
    cursor.setPosition(6);
    cursor.insertText("\"");
    EXPECT_FALSE(pane->nodes());
    EXPECT_EQ(pane->selectedCommands(), before);
    EXPECT_EQ(label(*pane), "1 command selected");
    // The colours moved with their characters: set is now at 7..10.
    EXPECT_EQ(colorAt(*pane, 0), named("writeableCommand"));
    EXPECT_FALSE(colorAt(*pane, 6).isValid());
    EXPECT_EQ(colorAt(*pane, 7), named("readonlyCommand"));
    EXPECT_EQ(colorAt(*pane, 9), named("readonlyCommand"));
    // Mended, the text is coloured and grouped again.
    cursor.setPosition(6);
    cursor.deleteChar();
    EXPECT_TRUE(pane->nodes());
    EXPECT_EQ(colorAt(*pane, 6), named("readonlyCommand"));
}

TEST_F(QueryInputView, TheMarkIsNotInTheUndoHistory)
{
    auto pane = makePane();
    pane->textView()->setFocus();
    QTest::keyClicks(pane->textView(), "get a");
    pane->textView()->closePopover();
    QTest::keyClick(pane->textView(), Qt::Key_Return);
    QTest::keyClicks(pane->textView(), "del b");
    pane->textView()->closePopover();
    QTextDocument* document = pane->textView()->document();
    const int steps = document->availableUndoSteps();
    for (int from : {0, 3, 8, 11})
        select(*pane, from, from);
    select(*pane, 0, 11);
    EXPECT_EQ(document->availableUndoSteps(), steps);
    EXPECT_FALSE(pane->textView()->extraSelections().isEmpty());
    document->undo();
    document->undo();
    EXPECT_NE(pane->textView()->toPlainText(), "get a\ndel b");
    while (document->isUndoAvailable())
        document->undo();
    EXPECT_EQ(pane->textView()->toPlainText(), "");
}

TEST_F(QueryInputView, TextsAreKeptForTheSixLatestConnections)
{
    for (int i = 1; i <= 7; ++i) {
        auto pane = makePane(QStringLiteral("c%1").arg(i));
        setText(*pane, QStringLiteral("get %1").arg(i));
        pane->hide();
    }
    QList<TextQuery> stored = storedQueries(*store);
    ASSERT_EQ(stored.size(), 6);
    EXPECT_EQ(stored.front(), (TextQuery{"c7", "get 7"}));
    EXPECT_EQ(stored.back().id, "c2");

    // Saving again moves the entry to the front with the new text; an empty text is kept too.
    {
        auto pane = makePane(QStringLiteral("c4"));
        EXPECT_EQ(pane->textView()->toPlainText(), "get 4");
        EXPECT_EQ(label(*pane), "1 command selected");
        setText(*pane, "");
        pane->hide();
    }
    stored = storedQueries(*store);
    ASSERT_EQ(stored.size(), 6);
    EXPECT_EQ(stored.front(), (TextQuery{"c4", ""}));

    // Without an id nothing is kept or restored.
    auto anonymous = makePane();
    setText(*anonymous, "ping");
    anonymous->hide();
    EXPECT_EQ(storedQueries(*store).size(), 6);
}

TEST_F(QueryInputView, PasswordsTypedIntoTheConsoleStayOutOfTheSettingsFiles)
{
    const QStringList lines = {
        "AUTH pw-auth-1",
        "auth user 'pw-auth-2'",
        "CONFIG SET requirepass pw-config-3",
        "ACL SETUSER u on >pw-acl-4",
        "HELLO 3 AUTH u pw-hello-5",
        "MIGRATE h 6379 \"\" 0 5000 AUTH pw-migrate-6 KEYS a",
        "MIGRATE h 6379 \"\" 0 5000 AUTH2 u pw-migrate-7 KEYS a",
        "get a",
    };
    {
        auto pane = makePane(QStringLiteral("secrets"));
        setText(*pane, lines.join(QLatin1Char('\n')));
        pane->hide(); // the pane keeps its text as it goes
    }
    ASSERT_TRUE(store->sync());
    const QList<TextQuery> stored = storedQueries(*store);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.front().query.contains("AUTH ********\n"));
    EXPECT_TRUE(stored.front().query.endsWith("\nget a"));

    QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int read = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray content = file.readAll();
        ++read;
        // Every password above begins "pw-".
        EXPECT_FALSE(content.contains("pw-")) << file.fileName().toStdString() << ":\n" << content.toStdString();
    }
    EXPECT_GE(read, 1);

    // The kept text comes back masked.
    auto again = makePane(QStringLiteral("secrets"));
    EXPECT_EQ(again->textView()->text(), stored.front().query);
}

TEST_F(QueryInputView, AnEditThatLeavesTheCaretReadsTheSelectedCommandsAgain)
{
    // Delete changes the command under the caret without moving the caret.
    auto pane = makePane();
    setText(*pane, "set k 123");
    select(*pane, 8, 8);
    pane->textView()->setFocus();
    QTest::keyClick(pane->textView(), Qt::Key_Delete);
    ASSERT_TRUE(pane->selectedCommands());
    ASSERT_EQ(pane->selectedCommands()->size(), 1u);
    EXPECT_EQ(pane->selectedCommands()->front().argumentTexts(), (QStringList{"SET", "k", "12"}));
}
