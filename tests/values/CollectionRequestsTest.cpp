/*
 * Runs the list, set and stream requests against a real server, and the copy texts and reply
 * parsers without one. The fixture's tests seed a key with cli, call a request object, wait for
 * its future with await, and then check the page or the key's content. `redis` records what is
 * sent through it, so exact arguments and the number of commands can be checked; it is cleared
 * first where commands are counted after other traffic. Edits and deletes take rows as they were
 * read, which lets the tests change a key in between and expect a refusal.
 */
#include "ValuesTestSupport.h"

#include "connect/AuditRedis.h"
#include "connect/ProtectionConfirmer.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "values/CollectionCopyText.h"
#include "values/Glob.h"
#include "values/ListKeyRequests.h"
#include "values/SetKeyRequests.h"
#include "values/StreamKeyRequests.h"

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::RESPValue;

// Waits with the main loop running (the protection question is asked there).
template <class T>
vantor::Result<T> await(const vantor::Future<T>& future)
{
    // Shared with the callback, because a future that completes after the wait has timed out still
    // writes its result here, when this function's locals are gone.
    auto result = std::make_shared<std::optional<vantor::Result<T>>>();
    hopToMainThread(future).whenComplete([result](const vantor::Result<T>& r) { result->emplace(r); });
    EXPECT_TRUE(test::waitUntil([&] { return result->has_value(); }, vantor::test::patienceMs));
    // A timeout has already been recorded as a failure by then; the error lets the caller go on to
    // its own check instead of reading an empty optional.
    return result->has_value() ? **result : vantor::Result<T>(vantor::Error(DravoError::generalError("timed out")));
}

// Wraps whatever error a request ended with, so server errors and the program's own are compared
// by the same kind of text.
QString errorText(const vantor::Error& error)
{
    return DravoError::wrap(error).errorDescription();
}

// A row's name is the element's index as text for a list and the entry's id for a stream. The set
// tests build their rows with an empty name.
std::vector<QByteArray> names(const Page& page)
{
    std::vector<QByteArray> out;
    for (const auto& row : page.rows)
        out.push_back(row.name);
    return out;
}
// The content is the element of a list, the member of a set, or the fields of a stream entry
// joined as text, such as "n: 1".
std::vector<QByteArray> contents(const Page& page)
{
    std::vector<QByteArray> out;
    for (const auto& row : page.rows)
        out.push_back(row.content);
    return out;
}

class CollectionRequests : public test::SharedServerTest {
protected:
    // Splits cli's output at line ends, so "e0\ne1\n" gives e0 and e1. An element that holds a
    // line break would come back as two, so the lists read this way must not have one.
    std::vector<std::string> lrange(const std::string& key)
    {
        std::vector<std::string> out;
        const std::string text = cli({"LRANGE", key, "0", "-1"});
        std::string line;
        for (char c : text) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            out.push_back(line);
        return out;
    }
    // Pushes e0, e1 and so on with one RPUSH, so that element "e3" sits at index 3. n must be at
    // least 1, since RPUSH needs an element.
    void seedList(const std::string& key, int n)
    {
        std::vector<std::string> args{"RPUSH", key};
        for (int i = 0; i < n; ++i)
            args.push_back("e" + std::to_string(i));
        cli(args);
    }
};

// ---- copy texts --------------------------------------------------------

TEST(CollectionCopyText, ArgumentsPasteBackAsTheSameBytes)
{
    struct Case {
        QByteArray bytes;
        QString expected;
    };
    // Plain words stay bare; whitespace, punctuation or an unprintable byte brings quotes. The
    // empty argument needs them too, or it would vanish from the command. Valid UTF-8 is kept, and
    // a byte that is not becomes \xNN, even next to valid text, as in the last case. The literal
    // before "a" is split because C++ would otherwise read the a as one more hex digit.
    const std::vector<Case> cases{
        {"x", "x"},
        {"a$b+c", "a$b+c"},       // symbols are not punctuation
        {"a b", "\"a b\""},
        {"a/b", "\"a\\/b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"line\nbreak", "\"line\\nbreak\""},
        {"", "\"\""},
        {"it's", "\"it's\""},
        {QByteArray("\x01", 1), "\"\\x01\""},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {QByteArray("\xff\xfe" "a", 3), "\"\\xff\\xfea\""},
        {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \\xff\""},
    };
    for (const auto& c : cases) {
        const QString quoted = quotedCommandArgument(c.bytes);
        EXPECT_EQ(quoted, QString::fromUtf8(c.expected.toUtf8())) << c.bytes.toHex().constData();
    }
    // The underscore counts as punctuation, while signs such as < | ~ ^ = are symbols and do not.
    EXPECT_TRUE(containsPunctuation(QStringLiteral("a_b")));
    EXPECT_FALSE(containsPunctuation(QStringLiteral("a<b>|~^=")));
    // Whitespace and line ends go beyond ASCII: U+3000 is the ideographic space, U+2028 the line
    // separator.
    EXPECT_TRUE(containsWhitespace(QString(QChar(0x3000))));
    EXPECT_TRUE(containsNewline(QString(QChar(0x2028))));
}

TEST(CollectionCopyText, CommandAndJSONCopies)
{
    // Key and values are quoted one by one, and the empty value stays visible as "". With no
    // values, in the next check, no space trails the key.
    EXPECT_EQ(commandCopyText(QStringLiteral("LPUSH"), "my list", {"a b", "x", ""}),
              QStringLiteral("LPUSH \"my list\" \"a b\" x \"\""));
    EXPECT_EQ(commandCopyText(QStringLiteral("SADD"), "k", {}), QStringLiteral("SADD k"));
    EXPECT_EQ(jsonArrayCopyText({}), QStringLiteral("[\n]"));
    const auto json = jsonArrayCopyText({"a/b", QByteArray("\xff", 1)});
    ASSERT_TRUE(json);
    // A slash is left alone in JSON, unlike in a quoted command argument, where it becomes \/.
    EXPECT_TRUE(json->contains(QStringLiteral("\"a/b\""))) << json->toStdString();
    // The byte FF is not valid UTF-8 and cannot stand in JSON text, so its hex form is written
    // instead.
    EXPECT_TRUE(json->contains(QStringLiteral("BINARY HEX FF"))) << json->toStdString();
}

// ---- list -----------------------------------------------------------------

TEST_F(CollectionRequests, ListPagesAscendingToTheExactEnd)
{
    seedList("l", 5);
    ListKeyRequests list(context("l", RedisKeyType::list));
    auto first = await(list.fetchPage(QStringLiteral("0"), 2));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(names(first.value()), (std::vector<QByteArray>{"0", "1"}));
    EXPECT_EQ(first.value().nextCursor, QStringLiteral("2"));
    EXPECT_EQ(first.value().length, 5);
    const auto sent = redis->sentNamed(QStringLiteral("LRANGE"));
    ASSERT_EQ(sent.size(), 1u);
    // LRANGE includes both ends, so 0 to 2 asks for three elements for a page of two. The third
    // only tells that more follow: the page keeps 0 and 1, and the next cursor is 2.
    EXPECT_EQ(sent[0].args, (QStringList{"l", "0", "2"}));

    auto last = await(list.fetchPage(QStringLiteral("3"), 2)); // exactly s + n elements
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(contents(last.value()), (std::vector<QByteArray>{"e3", "e4"}));
    // Cursor 3 with a page of two finds only e3 and e4, with no extra element behind them. Cursor
    // "0" then means the end, not another page.
    EXPECT_EQ(last.value().nextCursor, QStringLiteral("0"));

    auto bad = await(list.fetchPage(QStringLiteral("x"), 100)); // not a number: from the start
    ASSERT_TRUE(bad.ok());
    EXPECT_EQ(bad.value().rows.size(), 5u);
}

TEST_F(CollectionRequests, ListPagesDescendingWithTrueIndexes)
{
    seedList("l", 5);
    ListKeyRequests list(context("l", RedisKeyType::list));
    list.ascending = false;
    auto page = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    // Rows come newest index first, but each keeps its index in the list as it is stored, not its
    // place on the page.
    EXPECT_EQ(names(page.value()), (std::vector<QByteArray>{"4", "3", "2", "1", "0"}));
    EXPECT_EQ(contents(page.value()).front(), QByteArray("e4"));
    EXPECT_EQ(page.value().nextCursor, QStringLiteral("0"));
    EXPECT_EQ(redis->sentNamed(QStringLiteral("LRANGE"))[0].args, (QStringList{"l", "-101", "-1"}));
    // When descending, the cursor counts elements already passed from the tail. For cursor 100 and
    // a page of 100 the range is -(100 + 100 + 1) to -(100 + 1), again one element more than the
    // page.
    EXPECT_EQ(ListKeyRequests::range(100, 100, false), (std::pair<qint64, qint64>{-201, -101}));

    // Cursor 2 passes e4 and e3, and the range is -5 to -3, which is e0 to e2. The page takes e2
    // and e1, and e0 is the extra that makes the next cursor 4.
    auto second = await(list.fetchPage(QStringLiteral("2"), 2));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(names(second.value()), (std::vector<QByteArray>{"2", "1"}));
    EXPECT_EQ(second.value().nextCursor, QStringLiteral("4"));
}

TEST_F(CollectionRequests, ListFilterKeepsTrueIndexes)
{
    cli({"RPUSH", "l", "apple", "banana", "avocado", "cherry", "apricot"});
    ListKeyRequests list(context("l", RedisKeyType::list));
    list.filter = [](const QString& text) { return text.startsWith(QLatin1String("a")); };
    auto page = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    // Rows the filter drops still count: avocado is the second row shown but keeps index 2. An
    // edit or delete needs that index to reach the right element.
    EXPECT_EQ(names(page.value()), (std::vector<QByteArray>{"0", "2", "4"}));
    Glob glob(QStringLiteral("*an*"));
    // The glob is captured by value, so the filter does not depend on the local variable. Of the
    // five words only banana contains "an".
    list.filter = [glob](const QString& text) { return glob.matches(text); };
    page = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(names(page.value()), (std::vector<QByteArray>{"1"}));
}

TEST_F(CollectionRequests, ListOfAMissingKeyIsOneEmptyPageAndAWrongShapeFails)
{
    ListKeyRequests list(context("none", RedisKeyType::list));
    // Redis answers LRANGE on a missing key with an empty list and not an error, so this is an
    // ordinary last page.
    auto page = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page.value().rows.empty());
    EXPECT_EQ(page.value().nextCursor, QStringLiteral("0"));

    // The parser is static and can be given a reply that a server would not send for LRANGE.
    const auto bad = ListKeyRequests::parsePage(RESPValue::integer(3), 0, 10, 0, true, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(errorText(bad.error()), QStringLiteral("Invalid response for LRANGE"));

    cli({"SET", "s", "v"});
    // The temporary request object lives until the whole statement ends, which is after await has
    // returned.
    auto wrong = await(ListKeyRequests(context("s", RedisKeyType::list)).fetchPage(QStringLiteral("0"), 10));
    ASSERT_FALSE(wrong.ok());
    EXPECT_TRUE(errorText(wrong.error()).contains(QLatin1String("WRONGTYPE")));
}

TEST_F(CollectionRequests, ListEditWritesTheElementTheUserSaw)
{
    seedList("l", 3);
    ListKeyRequests list(context("l", RedisKeyType::list));
    auto page = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    // The new content ends in a byte that is not valid UTF-8, so it arrives unchanged only if it
    // is sent as bytes and not as text. The length is given for the same bytes to be taken whole.
    ASSERT_TRUE(await(list.setContent(page.value().rows[1], QByteArray("new\xff", 4))).ok());
    EXPECT_EQ(lrange("l"), (std::vector<std::string>{"e0", "new\xff", "e2"}));
}

TEST_F(CollectionRequests, ListEditRefusesAfterAConcurrentPush)
{
    seedList("l", 3);
    ListKeyRequests list(context("l", RedisKeyType::list));
    auto page = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    // A second client pushes at the head between reading and writing.
    auto other = test::connectTo(*server);
    ASSERT_TRUE(other);
    ASSERT_TRUE(test::sendNow(*other, QStringLiteral("LPUSH"), {QByteArray("l"), QByteArray("pushed")}).ok());

    // The row was read as e1 at index 1, but after the push index 1 holds e0. Writing by index
    // alone would overwrite the wrong element, so the edit is refused and the list stays as the
    // push left it.
    auto edit = await(list.setContent(page.value().rows[1], "changed"));
    ASSERT_FALSE(edit.ok());
    const DravoError error = DravoError::wrap(edit.error());
    EXPECT_EQ(error.detail(), ListKeyRequests::listChangedText());
    EXPECT_EQ(lrange("l"), (std::vector<std::string>{"pushed", "e0", "e1", "e2"}));

    // A vanished index refuses the same way.
    cli({"DEL", "l"});
    // The row is from the page read before the key was deleted.
    EXPECT_FALSE(await(list.setContent(page.value().rows[0], "x")).ok());
    // The refused edit must not bring the key back either.
    EXPECT_EQ(cli({"EXISTS", "l"}), "0\n");
}

TEST_F(CollectionRequests, ListDeletesRowsInOneStep)
{
    seedList("l", 10);
    ListKeyRequests list(context("l", RedisKeyType::list));
    auto page = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    redis->clear();
    // Taking out index 3 first would move e7 from index 7 to 6. The result lacks exactly e3 and
    // e7, so the rows are not deleted by indexes that have shifted.
    ASSERT_TRUE(await(list.deleteRows({page.value().rows[3], page.value().rows[7]})).ok());
    EXPECT_EQ(lrange("l"), (std::vector<std::string>{"e0", "e1", "e2", "e4", "e5", "e6", "e8", "e9"}));
    EXPECT_EQ(redis->sent().size(), 1u); // one EVAL: one confirmation, nothing half done

    // After a concurrent push nothing is deleted and no marker is left.
    cli({"LPUSH", "l", "pushed"});
    auto again = await(list.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(again.ok());
    cli({"LPUSH", "l", "pushed2"});
    // These rows were read as e0 and e1 at indexes 1 and 2. The second push moved them to 2 and 3,
    // so neither index holds what was shown.
    auto refused = await(list.deleteRows({again.value().rows[1], again.value().rows[2]}));
    ASSERT_FALSE(refused.ok());
    const auto after = lrange("l");
    // Eight elements were left by the first delete and two were pushed since, so 10 means that
    // nothing was removed.
    EXPECT_EQ(after.size(), 10u);
    for (const auto& element : after)
        EXPECT_EQ(element.find("__deletedByDravo("), std::string::npos);

    const QString marker = ListKeyRequests::deletionMarker();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^__deletedByDravo\\(\\d+(\\.\\d+)?-[A-Za-z0-9]{10}$"))
                    .match(marker)
                    .hasMatch())
        << marker.toStdString();
}

TEST_F(CollectionRequests, ListPushesAtHeadOrTail)
{
    seedList("l", 1);
    ListKeyRequests list(context("l", RedisKeyType::list));
    // True pushes at the tail, false at the head.
    ASSERT_TRUE(await(list.push(true, "tail")).ok());
    ASSERT_TRUE(await(list.push(false, "head")).ok());
    EXPECT_EQ(lrange("l"), (std::vector<std::string>{"head", "e0", "tail"}));
}

// ---- set ----------------------------------------------------------------

TEST_F(CollectionRequests, SetScansWithTheSearchPattern)
{
    cli({"SADD", "s", "ab1", "xab", "zzz", "a*b"});
    SetKeyRequests set(context("s", RedisKeyType::set));
    set.matchPattern = QStringLiteral("*ab*");
    auto page = await(set.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    auto members = contents(page.value());
    // SSCAN promises no order, so the members are sorted before they are compared.
    std::sort(members.begin(), members.end());
    // "a*b" is not found, since the pattern needs an a directly followed by a b.
    EXPECT_EQ(members, (std::vector<QByteArray>{"ab1", "xab"}));
    EXPECT_EQ(page.value().nextCursor, QStringLiteral("0"));
    EXPECT_EQ(redis->sentNamed(QStringLiteral("SSCAN"))[0].args,
              (QStringList{"s", "0", "COUNT", "100", "MATCH", "*ab*"}));

    set.matchPattern = QStringLiteral("a*b"); // typed glob characters act as pattern characters
    page = await(set.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    // As a pattern, a*b must match the whole member, so ab1 and xab fall out and only the member
    // "a*b" is left.
    EXPECT_EQ(page.value().rows.size(), 1u);

    SetKeyRequests empty(context("nothing", RedisKeyType::set));
    page = await(empty.fetchPage(QStringLiteral("0"), 100));
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page.value().rows.empty());
    EXPECT_EQ(page.value().nextCursor, QStringLiteral("0"));
}

TEST(SetKeyRequestsParse, AnEmptyRoundWithACursorContinuesAndWrongShapesFail)
{
    // SSCAN may return no members and still have more to scan. Only cursor "0" ends it, so the
    // empty round has to pass on 17 or the rest of the set would be missed.
    const auto page = SetKeyRequests::parsePage(
        RESPValue::array({RESPValue::bulkText("17"), RESPValue::array({})}));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page.value().nextCursor, QStringLiteral("17"));
    EXPECT_TRUE(page.value().rows.empty());
    // A reply that is no array, one without its list of members, and one whose second part is not
    // a list.
    for (const RESPValue& bad : {RESPValue::integer(1), RESPValue::array({RESPValue::bulkText("0")}),
                                 RESPValue::array({RESPValue::bulkText("0"), RESPValue::integer(2)})}) {
        const auto r = SetKeyRequests::parsePage(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(errorText(r.error()), QStringLiteral("Invalid response for SCAN"));
    }
}

// Another client removes the member after it was shown: changing it adds
// nothing.
TEST_F(CollectionRequests, SetMemberChangeWritesOnlyWhileTheMemberShownIsThere)
{
    cli({"SADD", "s", "a", "b"});
    SetKeyRequests set(context("s", RedisKeyType::set));
    cli({"SREM", "s", "a"});
    const auto refused = await(set.setContent({{}, "a"}, "z"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(DravoError::wrap(refused.error()).detail(),
              QStringLiteral("The value was changed by someone else since it was shown, so nothing was written. Refresh to see its current content."));
    // Neither was z added in place of the missing a, nor was b touched.
    EXPECT_EQ(cli({"SMEMBERS", "s"}), "b\n");
}

TEST_F(CollectionRequests, SetMemberChangeIsAtomicAndRefusedOntoAnExistingMember)
{
    cli({"SADD", "s", "a", "b", "c"});
    SetKeyRequests set(context("s", RedisKeyType::set));
    // The length is given because the new member holds a zero byte, at which a plain C string
    // would end.
    ASSERT_TRUE(await(set.setContent({{}, "a"}, QByteArray("z\x00", 2))).ok());
    EXPECT_EQ(cli({"SISMEMBER", "s", "a"}), "0\n");
    EXPECT_EQ(test::sendNow(*redis, QStringLiteral("SISMEMBER"), {QByteArray("s"), QByteArray("z\x00", 2)})
                  .value()
                  .intValue(),
              1);

    for (const QByteArray& target : {QByteArray("b"), QByteArray("c")}) { // another member, and itself
        // Moving c onto b would silently lose a member, and c onto itself changes nothing. Both
        // get the same refusal, and c is still in the set afterwards.
        auto refused = await(set.setContent({{}, "c"}, target));
        ASSERT_FALSE(refused.ok());
        const DravoError error = DravoError::wrap(refused.error());
        EXPECT_EQ(error.primaryText(), QStringLiteral("Unable to update"));
        EXPECT_EQ(error.detail(), QStringLiteral("Item with the same content already exists."));
    }
    // The members are now the renamed a, b and c, so the count is still 3.
    EXPECT_EQ(cli({"SCARD", "s"}), "3\n");
    EXPECT_EQ(cli({"SISMEMBER", "s", "c"}), "1\n");
}

TEST_F(CollectionRequests, SetDeletesWithOneSREMAndRefusesAnExistingAddition)
{
    cli({"SADD", "s", "a", "b", "c", "d"});
    SetKeyRequests set(context("s", RedisKeyType::set));
    redis->clear();
    ASSERT_TRUE(await(set.deleteRows({{{}, "a"}, {{}, "b"}, {{}, "c"}})).ok());
    // One SREM carries the three members, so the delete cannot stop halfway.
    ASSERT_EQ(redis->sent().size(), 1u);
    EXPECT_EQ(redis->sent()[0].args, (QStringList{"s", "a", "b", "c"}));
    EXPECT_EQ(cli({"SMEMBERS", "s"}), "d\n");

    // SADD of a member that is there already changes nothing, so the user is told instead of
    // seeing a success.
    auto refused = await(set.add("d"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(DravoError::wrap(refused.error()).detail(), QStringLiteral("The content is already a member of this set."));
    EXPECT_TRUE(await(set.add("e")).ok());
    EXPECT_EQ(cli({"SCARD", "s"}), "2\n");
}

// Stands in for the user pressing Cancel: it keeps the commands of each question and answers 0,
// which the requests report as cancelled by the user.
class RefusingConfirmer : public ProtectionConfirmer {
public:
    int confirm(const std::vector<ProtectedCommand>& commands) override
    {
        // One entry is one question, however many commands it lists.
        asked.push_back(commands);
        return 0;
    }
    std::vector<std::vector<ProtectedCommand>> asked;
};

TEST_F(CollectionRequests, AlertModeRefusalSendsNothing)
{
    std::shared_ptr<vantor::RedisConnection> connection;
    auto alerted = test::connectTo(*server, &connection);
    ASSERT_TRUE(alerted);
    auto audit = AuditRedis::make(QStringLiteral("alerted"), connection, true);
    auto confirmer = std::make_shared<RefusingConfirmer>();
    // The confirmer is set for the whole program, not for this connection. It has to be in place
    // before the first write and is taken away again at the end, so later tests do not meet it.
    setProtectionConfirmer(confirmer);
    cli({"SADD", "s", "a", "b"});
    seedList("l", 4);
    SetKeyRequests set(KeyContentContext{alerted, "s", RedisKeyType::set, QStringLiteral("alerted"), 0});
    ListKeyRequests list(KeyContentContext{alerted, "l", RedisKeyType::list, QStringLiteral("alerted"), 0});

    auto page = await(list.fetchPage(QStringLiteral("0"), 100)); // reads pass
    ASSERT_TRUE(page.ok());
    // The three awaits run in this order, and have finished, before the loop body checks the first
    // result. Each one must end as cancelled by the user and not as another error.
    for (auto r : {await(set.deleteRows({{{}, "a"}, {{}, "b"}})), await(set.setContent({{}, "a"}, "z")),
                   await(list.deleteRows({page.value().rows[0], page.value().rows[2]}))}) {
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(DravoError::wrap(r.error()).isUserCanceled());
    }
    EXPECT_EQ(confirmer->asked.size(), 3u); // one question per action
    // Read through cli, not the alerted connection: both keys still have the size they were seeded
    // with.
    EXPECT_EQ(cli({"SCARD", "s"}), "2\n");
    EXPECT_EQ(cli({"LLEN", "l"}), "4\n");
    setProtectionConfirmer(nullptr);
}

// ---- stream -----------------------------------------------------------

TEST_F(CollectionRequests, StreamPagesWithExclusiveCursorsToTheEnd)
{
    for (int i = 1; i <= 5; ++i)
        cli({"XADD", "st", std::to_string(i) + "-0", "n", std::to_string(i)});
    StreamKeyRequests stream(context("st", RedisKeyType::stream));
    auto first = await(stream.fetchPage(stream.initialCursor(), 2));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(names(first.value()), (std::vector<QByteArray>{"1-0", "2-0"}));
    EXPECT_EQ(contents(first.value())[0], QByteArray("n: 1"));
    // The cursor is the last id on the page, 2-0, not the id of the extra entry that COUNT 3
    // fetched. Passing on 3-0 would lose that entry, since the next page starts after the cursor.
    EXPECT_EQ(first.value().nextCursor, QStringLiteral("2-0"));
    EXPECT_EQ(first.value().length, 5);
    EXPECT_EQ(redis->sentNamed(QStringLiteral("XRANGE"))[0].args, (QStringList{"st", "-", "+", "COUNT", "3"}));

    auto second = await(stream.fetchPage(first.value().nextCursor, 3)); // exactly the rest
    ASSERT_TRUE(second.ok());
    // The "(" makes the range start after 2-0, so that entry is not shown twice. Three entries are
    // wanted, so COUNT is 4.
    EXPECT_EQ(redis->sentNamed(QStringLiteral("XRANGE"))[1].args, (QStringList{"st", "(2-0", "+", "COUNT", "4"}));
    EXPECT_EQ(names(second.value()), (std::vector<QByteArray>{"3-0", "4-0", "5-0"}));
    // Only three entries came for a COUNT of 4, so this is the end, and the cursor goes back to
    // the initial one. A caller must not take it for another page.
    EXPECT_EQ(second.value().nextCursor, QStringLiteral("-"));

    // Reading the other way swaps the ends of the range, and "+" becomes both the initial cursor
    // and the sign of the end.
    stream.ascending = false;
    auto newest = await(stream.fetchPage(stream.initialCursor(), 100));
    ASSERT_TRUE(newest.ok());
    EXPECT_EQ(redis->sentNamed(QStringLiteral("XREVRANGE"))[0].args, (QStringList{"st", "+", "-", "COUNT", "101"}));
    EXPECT_EQ(names(newest.value()).front(), QByteArray("5-0"));
    EXPECT_EQ(newest.value().nextCursor, QStringLiteral("+"));

    auto empty = await(StreamKeyRequests(context("none", RedisKeyType::stream)).fetchPage(QStringLiteral("-"), 10));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().rows.empty());
    EXPECT_EQ(empty.value().nextCursor, QStringLiteral("-"));
}

TEST_F(CollectionRequests, StreamFilterGoesOnPastPagesWithoutMatches)
{
    for (int i = 1; i <= 6; ++i)
        cli({"XADD", "st", std::to_string(i) + "-0", "name", i == 5 ? "match" : "other"});
    StreamKeyRequests stream(context("st", RedisKeyType::stream));
    stream.filter = [](const QString& text) { return text.contains(QLatin1String("match")); };
    auto page = await(stream.fetchPage(QStringLiteral("-"), 2));
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page.value().rows.empty());
    // The cursor follows the entries read, not the rows kept. Without this a page with no match
    // would look like the end, and the match in 5-0 would not be reached.
    EXPECT_EQ(page.value().nextCursor, QStringLiteral("2-0"));
    // Starting after 4-0, the page reads 5-0 and 6-0, and the filter keeps only the first.
    page = await(stream.fetchPage(QStringLiteral("4-0"), 2));
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(names(page.value()), (std::vector<QByteArray>{"5-0"}));
}

TEST(StreamKeyRequestsParse, EntryTextsAndWrongShapes)
{
    // Builds one entry as XRANGE replies with it: the id, then a flat list in which fields and
    // values alternate.
    auto entry = [](std::vector<RESPValue> fields) {
        return RESPValue::array({RESPValue::bulkText("1-1"), RESPValue::array(std::move(fields))});
    };
    EXPECT_EQ(StreamKeyRequests::parseEntry(entry({RESPValue::bulkText("a"), RESPValue::bulkText("1"),
                                                   RESPValue::bulkText("b"), RESPValue::bulkText("2")}))
                  .content,
              QStringLiteral("a: 1, b: 2"));
    EXPECT_EQ(StreamKeyRequests::parseEntry(entry({})).content, QString());
    // A malformed entry gives an empty id and content instead of an error; a malformed page, as
    // below, fails as a whole.
    const auto odd = StreamKeyRequests::parseEntry(RESPValue::integer(4));
    EXPECT_TRUE(odd.id.isEmpty());
    EXPECT_TRUE(odd.content.isEmpty());
    // The parser serves both directions, so it is told which command was sent in order to name it
    // in the error.
    for (const QString& command : {QStringLiteral("XRANGE"), QStringLiteral("XREVRANGE")}) {
        const auto r = StreamKeyRequests::parsePage(RESPValue::integer(1), command, 10, true, {});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(errorText(r.error()), QStringLiteral("Invalid response for ") + command);
    }
}

TEST_F(CollectionRequests, StreamDeletesInOneXDELAndAddsEntries)
{
    for (int i = 1; i <= 4; ++i)
        cli({"XADD", "st", std::to_string(i) + "-0", "n", std::to_string(i)});
    StreamKeyRequests stream(context("st", RedisKeyType::stream));
    redis->clear();
    ASSERT_TRUE(await(stream.deleteRows({{"1-0", {}}, {"2-0", {}}, {"4-0", {}}})).ok());
    // The three ids go out in one XDEL, so the rows are deleted together.
    ASSERT_EQ(redis->sent().size(), 1u);
    EXPECT_EQ(redis->sent()[0].args, (QStringList{"st", "1-0", "2-0", "4-0"}));
    EXPECT_EQ(cli({"XLEN", "st"}), "1\n");

    ASSERT_TRUE(await(stream.addEntry(QString(), {QStringLiteral("f"), QStringLiteral("v")})).ok());
    // An empty id is sent as "*", which has the server make the id.
    EXPECT_EQ(redis->sentNamed(QStringLiteral("XADD"))[0].args, (QStringList{"st", "*", "f", "v"}));
    // The g has no value to go with it. The uneven list is sent as it is, and the refusal is the
    // server's own.
    auto odd = await(stream.addEntry(QString(), {QStringLiteral("f"), QStringLiteral("v"), QStringLiteral("g")}));
    ASSERT_FALSE(odd.ok());
    EXPECT_TRUE(errorText(odd.error()).contains(QLatin1String("wrong number of arguments"))) << errorText(odd.error()).toStdString();
    // One entry was left by the delete and one was added; the refused one adds nothing.
    EXPECT_EQ(cli({"XLEN", "st"}), "2\n");
}

} // namespace
} // namespace dravo
