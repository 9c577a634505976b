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
