// The completion engine: scores and order of command names, subcommands and
// key names, and when it offers nothing.

#include "QueryTestSupport.h"

#include "browser/TreeFolder.h"
#include "query/CompletionEngine.h"
#include "query/PartialWord.h"

using namespace dravo;

namespace {

// Runs the completion engine without any widget. A test writes the caret or the selection into the
// typed text; the helper strips the marks, tokenizes the text, picks the commands at that
// location, finds the partial word there and passes it all to the engine in a context. The context
// holds pointers to the helper's own text and selection, so both must stay in place during the
// call. Key names come from a stub that records each partial word it is asked for. Other tests
// check the scoring, the key tree lookup and the word boundaries directly.
struct Console {
    QueryText text;
    std::optional<std::vector<SelectedCommand>> selected;
    QStringList searched; // what searchKey was called with

    // `|` marks the caret, `[` and `]` a selection.
    std::vector<Candidate> complete(QString typed, QStringList keys = {}, bool withSearch = true)
    {
        qint64 location = 0;
        qint64 length = 0;
        const int caret = typed.indexOf(QLatin1Char('|'));
        if (caret >= 0) {
            typed.remove(caret, 1);
            text = QueryText(typed);
            location = text.position(caret);
        } else {
            // The opening mark is removed before the closing one is looked up, so both indexes
            // already fit the clean text: "[ge]" gives from 0, then "ge]" gives to 2, a selection
            // of length 2.
            const int from = typed.indexOf(QLatin1Char('['));
            typed.remove(from, 1);
            const int to = typed.indexOf(QLatin1Char(']'));
            typed.remove(to, 1);
            text = QueryText(typed);
            location = text.position(from);
            length = text.position(to) - location;
        }
        const TokenizeResult result = tokenizeQuery(text, true);
        selected = selectCommands(result.nodes, location, length);
        const PartialWord word = PartialWord::at(typed, text.utf16Offset(location));
        CompletionContext context{&text, location, length, &selected, {}};
        if (withSearch) {
            // The stub returns its list unfiltered, so whatever the engine drops or keeps is the
            // engine's doing. Recorded words add up over calls on the same helper.
            context.searchKey = [this, keys](const QString& partial) {
                searched.append(partial);
                return keys;
            };
        }
        return completionCandidates(context, typed.mid(word.start, word.length));
    }
};

QStringList values(const std::vector<Candidate>& candidates)
{
    QStringList list;
    for (const Candidate& c : candidates)
        list.append(c.value);
    return list;
}

} // namespace

// A prefix match scores 101000 minus the name's length, a match further in 11000 minus the length,
// and no match gives nullopt. So "get" for "ge" is 101000 - 3 = 100997 and "hget" is 11000 - 4 =
// 10996. An empty word counts as a prefix of every name tested with it.
TEST(CompletionEngine, Scores)
{
    EXPECT_EQ(completionScore("get", "ge"), 100997);
    EXPECT_EQ(completionScore("getdel", "ge"), 100994);
    EXPECT_EQ(completionScore("hget", "ge"), 11000 - 4);
    EXPECT_EQ(completionScore("no-evict", ""), 101000 - 8);
    EXPECT_EQ(completionScore("set-config-epoch", "setconfig"), std::nullopt);
    // The blank is ignored for matching but still counted in the length: 3 is taken off, not 2.
    EXPECT_EQ(completionScore("a b", "ab"), 101000 - 3); // blanks are dropped before matching
    EXPECT_EQ(completionScore("get", "x"), std::nullopt);
    // A score has to stay above zero: 101000 characters leave 0, which counts as no match, while
    // one character fewer leaves 1.
    EXPECT_EQ(completionScore(QString(101000, QLatin1Char('a')), "a"), std::nullopt);
    EXPECT_EQ(completionScore(QString(100999, QLatin1Char('a')), "a"), 1);
    // Every prefix match before every substring match; shorter first; ties keep their order.
    EXPECT_EQ(rankNames({"xget", "getdel", "get", "zz", "getex", "aget"}, "get", 6),
              (QStringList{"get", "getex", "getdel", "xget", "aget"}));
}

TEST(CompletionEngine, CandidatesByCase)
{
    struct Case {
        const char* typed;
        QStringList expected;   // values, in order
        QStringList searched;   // what searchKey was asked
    };
    const QStringList keys = {"user:1", "user:2"};
    // Of the names starting with "ge", the three-letter one leads, then the five-letter one, then
    // those of six letters. Commands match in either case, subcommands only as written: "client
    // LI" finds nothing. For "get user:1" both stub keys are expected, although "user:2" does not
    // contain the word: key names are not scored again. An empty third column means the search
    // must not even be called.
    const std::vector<Case> cases = {
        {"ge|", {"get", "getex", "geoadd", "geopos", "getbit", "getdel"}, {}},
        {"GE|", {"get", "getex", "geoadd", "geopos", "getbit", "getdel"}, {}},
        {"zrangesto|", {"zrangestore"}, {}},
        {"bylex|", {"zrangebylex", "zremrangebylex", "zrevrangebylex"}, {}},
        {"[ge]", {}, {}},
        {"[get a]", {}, {}},
        {"client |", {"id", "help", "info", "kill", "list", "pause"}, {}},
        {"client li|", {"list"}, {}},
        {"client LI|", {}, {}},
        {"get |", {"user:1", "user:2"}, {""}},
        {"get user:1|", {"user:1", "user:2"}, {"user:1"}},
        {"set k v|", {}, {}},
        {"set k |", {}, {}},
        {"json.get |", {}, {}},
        {"get a\nge|", {"get", "getex", "geoadd", "geopos", "getbit", "getdel"}, {}},
        {"ge|t", {}, {}},     // the caret is not at the command's end
        {"|", {}, {}},
        {"\U0001F600 ge|", {}, {}}, // a first word that is not the command at the caret
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh helper for each case, since recorded searches would otherwise carry over into
        // the next comparison.
        Console console;
        EXPECT_EQ(values(console.complete(QString::fromUtf8(c.typed), keys)), c.expected);
        EXPECT_EQ(console.searched, c.searched);
    }
}

TEST(CompletionEngine, CandidateFields)
{
    Console console;
    // Kept in a local because the reference to its first element below is used over several
    // checks.
    const auto commands = console.complete("ge|");
    ASSERT_FALSE(commands.empty());
    const Candidate& get = commands.front();
    EXPECT_EQ(get.group, QString("string"));
    EXPECT_EQ(get.shouldAppendSpace, true);
    ASSERT_TRUE(get.description);
    EXPECT_EQ(*get.description, RedisCommandManager::attributedDescription(*RedisCommandManager::shared().commandInfo(u"get")));

    // The flag has three states: true for a command that takes arguments, false for one that takes
    // none, such as ping, and unset for subcommands and key names.
    EXPECT_EQ(console.complete("pin|").front().shouldAppendSpace, false);

    const auto subcommands = console.complete("client |");
    ASSERT_FALSE(subcommands.empty());
    EXPECT_EQ(subcommands.front().shouldAppendSpace, std::nullopt);
    EXPECT_EQ(subcommands.front().group, QString("connection"));
    EXPECT_TRUE(subcommands.front().description);

    const auto keys = console.complete("get |", {"k"});
    ASSERT_EQ(keys.size(), 1u);
    // A key name carries just its text and the group "Key"; the other two fields stay unset.
    EXPECT_EQ(keys.front(), (Candidate{"k", std::nullopt, QString("Key"), std::nullopt}));
    EXPECT_TRUE(console.complete("get |", {"k"}, false).empty()); // no searchKey
}

TEST(CompletionEngine, KeyNamesFromTheKeyTree)
{
    auto tree = TreeFolder::makeRoot();
    for (const char* name : {"user:1", "user:2", "user:3", "user:4", "user:5", "user:6", "user:7", "user", "other"})
        tree->insert({QString::fromUtf8(name)}, QByteArray(name), std::nullopt);
    tree->insert({"bin"}, QByteArray("\xff\x01", 2), std::nullopt);

    // Seven names start with "user:", but six is the limit for matches.
    EXPECT_EQ(keyNamesForCompletion(*tree, "user:").size(), 6);
    EXPECT_EQ(keyNamesForCompletion(*tree, "oth"), QStringList{"other"});
    EXPECT_EQ(keyNamesForCompletion(*tree, "nothing"), QStringList{});
    // The exact name is added when the six shown do not hold it.
    const QStringList user = keyNamesForCompletion(*tree, "user");
    EXPECT_EQ(user.size(), 7);
    // Six matches plus the exact name make seven, and the exact name goes last.
    EXPECT_EQ(user.last(), "user");
    EXPECT_EQ(keyNamesForCompletion(*tree, "\xff").size(), 0); // U+00FF is two UTF-8 bytes, not the byte FF
}

// Letters, digits, colon, hyphen and underscore belong to a word; a blank, a dot or a slash ends
// it. The word reaches to both sides of the caret: at offset 5 in "get abc" the caret stands after
// the "a", yet the whole "abc" is found. After a trailing blank the word is empty.
TEST(PartialWord, WordCharacters)
{
    struct Case {
        QString text;
        int caret;
        QString word;
    };
    const std::vector<Case> cases = {
        {"get user:1", 10, "user:1"}, {"config no-evict", 15, "no-evict"}, {"a b_c", 5, "b_c"},
        {"get a.b", 7, "b"},          {"get a/b", 7, "b"},                 {"get ", 4, ""},
        {"get abc", 5, "abc"},        {"", 0, ""},
    };
    for (const Case& c : cases) {
        const PartialWord word = PartialWord::at(c.text, c.caret);
        EXPECT_EQ(c.text.mid(word.start, word.length), c.word) << c.text.toStdString();
    }
}
