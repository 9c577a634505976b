// Grouping the nodes into commands and finding the commands a selection touches.

#include "QueryTestSupport.h"

using namespace dravo;

namespace {

std::vector<Node> nodesOf(const QString& text)
{
    const TokenizeResult result = tokenizeQuery(text, true);
    EXPECT_TRUE(result.ok());
    return result.nodes;
}

QList<QByteArray> args(std::initializer_list<const char*> words)
{
    QList<QByteArray> list;
    for (const char* word : words)
        list.append(QByteArray(word));
    return list;
}

} // namespace

TEST(QueryCommands, Grouping)
{
    struct Case {
        QString text;
        std::vector<RawCommandPosition> records;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"get a", {{0, 5, args({"GET", "a"}), true}}},
        {"set k \"\"", {{0, 8, args({"SET", "k", ""}), true}}},
        {"set k \"a\\nb\"", {{0, 12, args({"SET", "k", "a\nb"}), true}}},
        {"set k 'it\\'s'", {{0, 13, args({"SET", "k", "it's"}), true}}},
        {"hgetall h", {{0, 9, args({"HGETALL", "h"}), true}}},
        // A quoted text right after argument text continues it, as in redis-cli.
        {"set k a\"b c\"", {{0, 12, args({"SET", "k", "ab c"}), true}}},
        {"set k a\"\" \"\"", {{0, 12, args({"SET", "k", "a", ""}), true}}},
        {"get\"a b\" k", {{0, 10, args({"GETa b", "k"}), true}}},
        {"get a  ", {{0, 7, args({"GET", "a"}), true}}},
        // Blanks at the start of the next line belong to no command.
        {"get a\n  set b 1", {{0, 5, args({"GET", "a"}), false}, {8, 15, args({"SET", "b", "1"}), true}}},
        {"get a\n\n", {{0, 5, args({"GET", "a"}), false}}},
        {"  \n ping", {{4, 8, args({"PING"}), true}}},
        // Full Unicode upper-casing of the name: ß becomes SS.
        {"straße x", {{0, 8, args({"STRASSE", "x"}), true}}},
        {"set k \"\\xff\"", {{0, 12, {QByteArray("SET"), QByteArray("k"), QByteArray("\xff")}, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto records = groupCommands(nodesOf(c.text));
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].start, c.records[i].start);
            EXPECT_EQ(records[i].end, c.records[i].end);
            EXPECT_EQ(records[i].arguments, c.records[i].arguments);
            EXPECT_EQ(records[i].extendsToWhitespace, c.records[i].extendsToWhitespace);
        }
    }
}

TEST(QueryCommands, SelectionBoundaries)
{
    const QString threeLines = QStringLiteral("get a\nset b 1\ndel c"); // commands at 0-5, 6-13, 14-19
    struct Case {
        QString text;
        qint64 location;
        qint64 length;
        std::vector<qint64> starts; // of the selected commands
    };
    const std::vector<Case> cases = {
        {"get a", 0, 0, {0}},
        {"get a", 3, 0, {0}},
        {"get a", 5, 0, {0}},
        {threeLines, 0, 19, {0, 6, 14}},
        {"get a  \n", 7, 0, {0}},   // caret after trailing blanks
        {"get a  \n", 8, 0, {}},    // caret at the start of the next, empty line
        {threeLines, 5, 3, {0, 6}}, // from the end of line 1 into line 2
        {threeLines, 2, 4, {0}},    // ends exactly where line 2's command begins
        {threeLines, 13, 1, {6}},   // begins exactly where a command ends
        {threeLines, 6, 0, {6}},    // after a line break only the next line counts
        {"", 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 @%2+%3").arg(c.text).arg(c.location).arg(c.length).toStdString());
        std::vector<qint64> starts;
        for (const SelectedCommand& command : selectCommands(nodesOf(c.text), c.location, c.length))
            starts.push_back(command.start);
        EXPECT_EQ(starts, c.starts);
    }
    const auto all = selectCommands(nodesOf(threeLines), 0, 19);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().end, 19);
    EXPECT_EQ(all.front().argumentTexts(), (QStringList{"GET", "a"}));
}

TEST(QueryCommands, SecretArgumentsAreMaskedInTheKeptText)
{
    const std::vector<std::pair<QString, QString>> table = {
        {"auth s3cret", "auth ********"},
        {"AUTH user 's3 cret'", "AUTH ******** ********"},
        {"get a\n  auth \"s3\\x41\" \nget b", "get a\n  auth ******** \nget b"},
        {"config set requirepass s3cret maxmemory 1", "config set requirepass ******** maxmemory 1"},
        {"CONFIG SET masterauth \"s3\ncret\"", "CONFIG SET masterauth ********"},
        {"acl setuser u on >s3cret <old #ab12 nopass ~*", "acl setuser u on >******** <******** #******** nopass ~*"},
        {"acl setuser u '>s3 cret'", "acl setuser u >********"},
        {"hello 3 AUTH u s3cret setname x", "hello 3 AUTH ******** ******** setname x"},
        {"migrate h 1 \"\" 0 5 auth s3cret keys a", "migrate h 1 \"\" 0 5 auth ******** keys a"},
        {"migrate h 1 k 0 5 AUTH2 u s3cret", "migrate h 1 k 0 5 AUTH2 ******** ********"},
        {"set auth s3cret", "set auth s3cret"},
        {"get \u00e9 \U0001F44D\nauth s3cret", "get \u00e9 \U0001F44D\nauth ********"},
        // Unreadable: nothing tells where a secret ends, so nothing is kept;
        // a quoted password may go on over lines that name no secret word.
        {"get a\nauth \"s3\"cret\nget \"b\"c", ""},
        {"set k \"x\"y\nconfig set requirepass \"first\nsecond-line\"", ""},
        {"acl setuser u \">s3\ncret\ntail\" on\nget \"b\"c", ""},
    };
    for (const auto& [text, kept] : table) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(textWithSecretsMasked(text), kept);
    }
}

TEST(QueryCommands, ConsoleArgumentsReadBackAsTheSameBytes)
{
    const std::vector<std::pair<QByteArray, QString>> table = {
        {"user:1", "user:1"},
        {"", R"("")"},
        {"a b", R"("a b")"},
        {QByteArray("\xff\x00z", 3), R"("\xff\x00z")"},
        {"caf\xc3\xa9", QString::fromUtf8("caf\xc3\xa9")},
        {"a\xc2\xa0" "b", QString::fromUtf8("a\xc2\xa0" "b")},
        {"\xcc\x81x", R"("\xcc\x81x")"},
        {"'q'", R"("'q'")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\va\tb\n", R"("\x0ba\tb\n")"},
        {"x\xe2\x80\xa8y", R"("x\xe2\x80\xa8y")"},
        {"a\\b", R"(a\b)"},
    };
    for (const auto& [bytes, written] : table) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_EQ(consoleArgument(bytes), written);
        const TokenizeResult read = tokenizeQuery(QStringLiteral("get ") + consoleArgument(bytes), false);
        ASSERT_TRUE(read.ok());
        const auto commands = groupCommands(read.nodes);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].arguments, (QList<QByteArray>{"GET", bytes}));
    }
}
