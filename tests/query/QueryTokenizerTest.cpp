// The console tokenizer: node sequences and errors in both modes.

#include "QueryTestSupport.h"

using namespace dravo;

namespace {

// Takes the UTF-16 size as the length, so it fits only command texts in which each character is a
// single unit.
Node cmd(const QString& text) { return {text.size(), Token::command(text)}; }
// Node lengths count characters, not UTF-16 units. The default fits texts where both are equal;
// otherwise the caller passes the length: thumbs-up, skin tone and "!" are 5 units but 2
// characters.
Node str(const QString& text, qint64 length = -1) { return {length < 0 ? text.size() : length, Token::string(text)}; }
// The length is that of the source, a backslash and one character, while the text is what the
// escape stands for. Hex escapes take 4 characters and are built by hand in the tables.
Node esc(const QString& text) { return {2, Token::escapedChar(text)}; }
Node ws(qint64 n = 1) { return {n, Token::whitespace()}; }
Node nl(qint64 n = 1) { return {n, Token::newline()}; }
// An empty pair of quotes is one node of length 2, not two nodes of length 1, hence the count.
Node q(qint64 n = 1) { return {n, Token::quote()}; }

// Compared with the character count of the text, this shows that the nodes leave nothing out and
// count nothing twice.
qint64 totalLength(const std::vector<Node>& nodes)
{
    qint64 sum = 0;
    for (const Node& node : nodes)
        sum += node.length;
    return sum;
}

struct NodeCase {
    const char* name;
    QString text;
    std::vector<Node> nodes; // the same in both modes
};

} // namespace

// Each text here is complete and well formed, so strict and tolerant reading must give exactly the
// same nodes.
TEST(QueryTokenizer, NodeSequencesInBothModes)
{
    const QString bs = QStringLiteral("\\");
    const std::vector<NodeCase> cases = {
        {"empty", "", {}},
        {"blanks only", "   ", {ws(3)}},
        {"one command", "get key", {cmd("get"), ws(), str("key")}},
        {"two lines", "get a\nset b c",
         {cmd("get"), ws(), str("a"), nl(), cmd("set"), ws(), str("b"), ws(), str("c")}},
        {"two line feeds", "get a\n\nping", {cmd("get"), ws(), str("a"), nl(2), cmd("ping")}},
        {"crlf is one character", "get a\r\nping", {cmd("get"), ws(), str("a"), nl(1), cmd("ping")}},
        {"blank before command", " ping", {ws(), cmd("ping")}},
        {"empty double quotes", "set k \"\"", {cmd("set"), ws(), str("k"), ws(), q(2)}},
        {"empty single quotes", "set k ''", {cmd("set"), ws(), str("k"), ws(), q(2)}},
        {"newline escape", "set k \"a" + bs + "nb\"",
         {cmd("set"), ws(), str("k"), ws(), q(), str("a"), esc("\n"), str("b"), q()}},
        {"other escape", "set k \"" + bs + "q\"", {cmd("set"), ws(), str("k"), ws(), q(), esc("q"), q()}},
        {"escaped quote and backslash", "x \"" + bs + "\"" + bs + bs + "\"",
         {cmd("x"), ws(), q(), esc("\""), esc("\\"), q()}},
        {"single quote escape", "set k 'it" + bs + "'s'",
         {cmd("set"), ws(), str("k"), ws(), q(), str("it"), esc("'"), str("s"), q()}},
        {"backslash stays in single quotes", "set k 'a" + bs + "b'",
         {cmd("set"), ws(), str("k"), ws(), q(), str("a\\b"), q()}},
        {"quote after word character", "set k a\"b c\"",
         {cmd("set"), ws(), str("k"), ws(), str("a"), q(), str("b c"), q()}},
        {"backslash outside quotes is ordinary", "get a" + bs + "n", {cmd("get"), ws(), str("a\\n")}},
        {"tab is a blank, a no-break space is part of a word", "get\ta\u00a0b\u3000",
         {cmd("get"), ws(), str("a\u00a0b\u3000")}},
        {"vertical tab and form feed inside a word belong to it", "a\vb\fc\u2028d\u0085e",
         {cmd("a\vb\fc"), nl(), cmd("d\u0085e")}},
        {"vertical tab, form feed and CR between words are blanks", "get \va\f \rb\r\vc",
         {cmd("get"), ws(2), str("a\f"), ws(2), str("b"), ws(2), str("c")}},
        {"a closing quote before a vertical tab", "get \"a\"\vb", {cmd("get"), ws(), q(), str("a"), q(), ws(), str("b")}},
        {"quoted text spans lines", "set k \"a\nb\"", {cmd("set"), ws(), str("k"), ws(), q(), str("a\nb"), q()}},
        {"emoji with modifier is one character", "get \U0001F44D\U0001F3FD!",
         {cmd("get"), ws(), str("\U0001F44D\U0001F3FD!", 2)}},
        {"quote with combining mark is ordinary", "get \"\u0301x", {cmd("get"), ws(), str("\"\u0301x", 2)}},
        {"hex escape", "set k \"" + bs + "x41" + bs + "xzz\"",
         {cmd("set"), ws(), str("k"), ws(), q(), Node{4, Token::escapedChar("A")}, esc("x"), str("zz"), q()}},
        {"hex escape of a byte beyond ASCII", "a \"" + bs + "xfF\"",
         {cmd("a"), ws(), q(), Node{4, Token::escapedChar("\\xfF", QByteArray("\xff"))}, q()}},
        {"bell and backspace", "a \"" + bs + "a" + bs + "b\"", {cmd("a"), ws(), q(), esc("\a"), esc("\b"), q()}},
    };
    for (const NodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool tolerant : {false, true}) {
            const TokenizeResult result = tokenizeQuery(c.text, tolerant);
            // Ends the whole test at the first refused text. The error is dereferenced only when
            // the check fails, that is, when there is one.
            ASSERT_TRUE(result.ok()) << result.error->debugText().toStdString();
            EXPECT_EQ(result.nodes, c.nodes) << "tolerant " << tolerant;
            // Sizes are in characters: "get a\r\nping" has 11 UTF-16 units but must add up to 10,
            // since CR LF counts once.
            EXPECT_EQ(totalLength(result.nodes), QueryText(c.text).size());
        }
    }
}

// Positions count characters from 0. In `set k "a"b` the closing quote is at 8, and that is where
// the error points, not at the b after it. An unterminated quote is reported at the end of the
// text: 10 for `set k "abc`, and 8 for the emoji case, although that text has 9 UTF-16 units.
TEST(QueryTokenizer, Errors)
{
    const QString bs = QStringLiteral("\\");
    using K = ArgumentError::Kind;
    struct Case {
        QString text;
        std::optional<ArgumentError> strict;   // none: succeeds
        std::optional<ArgumentError> tolerant; // none: succeeds
    };
    const std::vector<Case> cases = {
        {"set k \"a\"b", ArgumentError{K::unexpectedClosing, 8, "\""}, ArgumentError{K::unexpectedClosing, 8, "\""}},
        {"set k 'a'b", ArgumentError{K::unexpectedClosing, 8, "'"}, ArgumentError{K::unexpectedClosing, 8, "'"}},
        {"\"get\" k", ArgumentError{K::expectCommand, 0, {}}, ArgumentError{K::expectCommand, 0, {}}},
        {"get a\n'x' k", ArgumentError{K::expectCommand, 6, {}}, ArgumentError{K::expectCommand, 6, {}}},
        {"set k \"abc", ArgumentError{K::unterminated, 10, "\""}, std::nullopt},
        {"set k \"abc" + bs, ArgumentError{K::unterminated, 11, "\""}, std::nullopt},
        {"set k \"a\"\u00a0", ArgumentError{K::unexpectedClosing, 8, "\""}, ArgumentError{K::unexpectedClosing, 8, "\""}},
        {"set k 'a" + bs, ArgumentError{K::unterminated, 9, "'"}, std::nullopt},
        {"set k \"\U0001F600", ArgumentError{K::unterminated, 8, "\""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        for (bool tolerant : {false, true}) {
            const TokenizeResult result = tokenizeQuery(c.text, tolerant);
            const auto& expected = tolerant ? c.tolerant : c.strict;
            // Compares optionals, so an expected success with an unexpected error fails as well as
            // the reverse.
            EXPECT_EQ(result.error, expected) << "tolerant " << tolerant;
            // A failed reading must not hand out the nodes it had gathered before the error.
            if (result.error) {
                EXPECT_TRUE(result.nodes.empty());
            }
        }
    }
}

// No closing quote node is made up, so lengths still add up to the text. A backslash at the very
// end has nothing to escape and stays as an ordinary character of the string.
TEST(QueryTokenizer, TolerantModeEndsOpenQuotesWithTheText)
{
    EXPECT_EQ(tokenizeQuery(QStringLiteral("set k \"abc"), true).nodes,
              (std::vector<Node>{cmd("set"), ws(), str("k"), ws(), q(), str("abc")}));
    EXPECT_EQ(tokenizeQuery(QStringLiteral("set k 'a\\"), true).nodes,
              (std::vector<Node>{cmd("set"), ws(), str("k"), ws(), q(), str("a\\")}));
    EXPECT_EQ(tokenizeQuery(QStringLiteral("get \"abc\\"), true).nodes,
              (std::vector<Node>{cmd("get"), ws(), q(), str("abc\\")}));
}

TEST(QueryText, CharacterPositionsAndUtf16Offsets)
{
    // e + combining acute, a thumbs-up with a skin tone, CR LF, x
    const QueryText text(QStringLiteral("e\u0301\U0001F44D\U0001F3FD\r\nx"));
    ASSERT_EQ(text.size(), 4);
    // Pairs of character position and UTF-16 offset. The characters take 2, 4, 2 and 1 units, so
    // they start at 0, 2, 6 and 8, and the last pair is the end of the text.
    const std::vector<std::pair<qint64, int>> table = {{0, 0}, {1, 2}, {2, 6}, {3, 8}, {4, 9}};
    for (auto [position, offset] : table) {
        EXPECT_EQ(text.utf16Offset(position), offset);
        EXPECT_EQ(text.position(offset), position);
    }
    EXPECT_EQ(text.position(1), 0); // inside a character: its start
    // Offset 7 lies between CR and LF, so it belongs to the character that starts at 6, which is
    // number 2.
    EXPECT_EQ(text.position(7), 2);
    // Beyond the end, both directions stop at the end instead of failing.
    EXPECT_EQ(text.position(100), 4);
    EXPECT_EQ(text.utf16Offset(100), 9);
}

TEST(QueryTokenizer, RandomTextsKeepTheInvariants)
{
    // Characters that stress every rule: quotes, escapes, blanks, breaks,
    // a CR LF pair, an emoji with a modifier and a combining mark.
    const QStringList pieces = {"\"", "'", "\\", "x", "4", "f", "n", " ", "\t", "\n", "\r\n", "\r",
                                "\u00a0", "a", "get", "\U0001F44D\U0001F3FD", "\u0301", "\u2028", "\v", "\f"};
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    quint32 seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of a linear congruential generator repeat after short periods; dropping
        // eight of them keeps the remainders taken below from falling into a pattern.
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        QString text;
        // 0 to 23 pieces, so the empty text comes up too.
        const int count = int(next() % 24);
        for (int i = 0; i < count; ++i)
            text += pieces.at(int(next() % pieces.size()));
        const QueryText chars(text);
        for (bool tolerant : {false, true}) {
            const TokenizeResult result = tokenizeQuery(chars, tolerant);
            if (!result.ok()) {
                EXPECT_TRUE(result.nodes.empty());
                EXPECT_GE(result.error->position, 0);
                // The position may equal the size, because an unterminated quote is reported at
                // the end of the text.
                EXPECT_LE(result.error->position, chars.size());
                continue;
            }
            ASSERT_EQ(totalLength(result.nodes), chars.size()) << text.toStdString();
            for (const Node& node : result.nodes)
                ASSERT_GT(node.length, 0);
            // One below the first position, so that the first command may start at 0 and still
            // pass the strict comparison.
            qint64 previousEnd = -1;
            for (const RawCommandPosition& record : groupCommands(result.nodes)) {
                // Commands come in text order and may not even touch: a start equal to the
                // previous end fails.
                EXPECT_GT(record.start, previousEnd);
                EXPECT_LE(record.start, record.end);
                EXPECT_LE(record.end, chars.size());
                previousEnd = record.end;
            }
            // Strict success implies tolerant success with the same nodes.
            if (!tolerant) {
                EXPECT_EQ(tokenizeQuery(chars, true).nodes, result.nodes);
            }
        }
    }
}

TEST(QueryTokenizer, EditsReadAgainAroundTheEditEqualAWholeReading)
{
    // Random edits of random texts: inserting pieces, removing stretches,
    // replacing them, also with an edit described wider than it is and one
    // described wrongly; the nodes after each edit equal a whole reading.
    const QStringList pieces = {"\"", "'", "\\", "x", "4", "f", "n", " ", " ", "  ", "\t", "\n", "\r\n", "\r",
                                "\u00a0", "a", "get", "set k", "\U0001F44D\U0001F3FD", "\u0301", "\u2028",
                                "\U0001F1E9", "\u200d", "\v", "\f"};
    quint32 seed = 777;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Gives 0 to `most` - 1 pieces; `most` must be above 0, since it is the divisor.
    const auto randomText = [&](int most) {
        QString text;
        const int count = int(next() % quint32(most));
        for (int i = 0; i < count; ++i)
            text += pieces.at(int(next() % pieces.size()));
        return text;
    };
    int edits = 0;
    for (int round = 0; round < 400; ++round) {
        QString text = randomText(80);
        QueryText before(text);
        TokenizeResult nodes = tokenizeQuery(before, true);
        for (int step = 0; step < 30; ++step) {
            const int size = int(text.size());
            // Any UTF-16 offset, the end included, so an edit can also append, split a CR LF or
            // cut a surrogate pair in half.
            int at = int(next() % quint32(size + 1));
            // One edit in four removes nothing; the others take 0 to 6 units, but no more than
            // remain: with 3 units left after `at`, 0 to 3.
            int removed = int(next() % 4 == 0 ? 0 : next() % quint32(std::min(size - at, 6) + 1));
            const QString inserted = next() % 3 == 0 ? QString() : randomText(4);
            QString after = text;
            after.replace(at, removed, inserted);
            int added = int(inserted.size());
            // `after` is already made, so from here on only the description given to
            // retokenizeQuery changes, not the edit itself.
            switch (next() % 8) {
            case 0: // described wider: a unit more on either side
                // Removing 2 and adding 1 at offset 5 becomes removing 3 and adding 2 at offset 4:
                // the extra unit is the same in both texts, so the description still holds. At
                // offset 0 there is no unit before the edit to include.
                if (at > 0) {
                    --at;
                    ++removed;
                    ++added;
                }
                break;
            case 1: // described wrongly
                // The lengths no longer fit the two texts, and the removed stretch may reach past
                // the end of the old one. The result must still equal a whole reading.
                ++removed;
                break;
            default:
                break;
            }
            const QueryText now(after);
            const TokenizeResult whole = tokenizeQuery(now, true);
            // A refused text has no nodes to start from, so its step compares nothing, but the
            // text still moves on and may become readable again.
            if (nodes.ok()) {
                const TokenizeResult again = retokenizeQuery(nodes.nodes, before, now, at, removed, added);
                ASSERT_EQ(again.ok(), whole.ok()) << text.toStdString() << " -> " << after.toStdString();
                if (whole.ok())
                    ASSERT_EQ(again.nodes, whole.nodes) << text.toStdString() << " -> " << after.toStdString();
                else
                    ASSERT_EQ(again.error, whole.error) << text.toStdString() << " -> " << after.toStdString();
                ++edits;
            }
            text = after;
            before = now;
            // Carries on from the whole reading rather than the partial one, so each step is
            // checked against an independent starting point.
            nodes = whole;
        }
    }
    // Of 12,000 steps; guards against a test that passes because it hardly compared anything.
    EXPECT_GT(edits, 1000); // most texts read
}

TEST(QueryTokenizer, TypingInALongLineReadsAsAWhole)
{
    // Typing through a long line of quoted values, escapes and plain words,
    // at the end and in the middle, a character at a time and back.
    QString line = QStringLiteral("hset big");
    // `arg` fills both %1 in one call, so field 7 reads ` field:7 "value \"7\" \x41\n" 'x'`, with
    // the escapes still written out as backslashes.
    for (int i = 0; i < 200; ++i)
        line += QStringLiteral(" field:%1 \"value \\\"%1\\\" \\x41\\n\" 'x'").arg(i);
    line += QLatin1Char(' ');
    QueryText before(line);
    TokenizeResult nodes = tokenizeQuery(before, true);
    const QStringList typed = {"a", " ", "\"", "b", "\"", " ", "\\", "x", "'", "\n"};
    int at = int(line.size());
    int compared = 0;
    for (int i = 0; i < 160; ++i) {
        // The first 80 steps touch only the end of the line, so this field is still there to be
        // found. The added 1 puts the cursor after the blank, right before the field's name.
        if (i == 80)
            at = int(line.indexOf(QLatin1String(" field:100 "))) + 1;
        QString after = line;
        // Four steps insert and the fifth erases the character typed last: steps 0 to 3 type a,
        // blank, quote and b, and step 4 takes the b away again.
        const bool erase = i % 5 == 4;
        const QString piece = typed.at(i % typed.size());
        if (erase)
            after.remove(at - 1, 1);
        else
            after.insert(at, piece);
        const QueryText now(after);
        const TokenizeResult whole = tokenizeQuery(now, true);
        if (nodes.ok()) {
            // `at` is where the cursor stood before the step, so the erased character is the one
            // at `at` - 1. The line is ASCII throughout, so offsets and characters agree.
            const TokenizeResult again = erase ? retokenizeQuery(nodes.nodes, before, now, at - 1, 1, 0)
                                               : retokenizeQuery(nodes.nodes, before, now, at, 0, int(piece.size()));
            // Checked for refused texts too: both readings must then have no nodes and the same
            // error.
            ASSERT_EQ(again.nodes, whole.nodes) << "step " << i;
            ASSERT_EQ(again.error, whole.error) << "step " << i;
            ++compared;
        }
        // Must come after the comparison, which still needs the old cursor.
        at += erase ? -1 : int(piece.size());
        line = after;
        before = now;
        nodes = whole;
    }
    EXPECT_GT(compared, 40);
}
