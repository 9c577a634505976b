/*
 * Checks the code behind the pages that needs no server or widget: slow-log replies become table
 * rows, CLIENT LIST text becomes sorted clients, and pub/sub payloads become short cell texts.
 * Input is built by hand, with malformed entries beside good ones, so the tests fix what is
 * dropped, what gets a default and what is kept. The last tests follow pub/sub messages through
 * the inbox, which tells a sender when a drain must be scheduled, and into a model that shows the
 * newest first.
 */
#include "protocol/RESPValue.h"
#include "server/ClientList.h"
#include "server/PubSubMessageModel.h"
#include "server/SlowLogRows.h"

#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

namespace dravo {
namespace {

using vantor::RESPValue;

// Short builders keep the nested replies below readable. Text and integer stay apart because some
// cases send a number as text on purpose.
RESPValue bulk(const char* text) { return RESPValue::bulkText(text); }
RESPValue integer(std::int64_t value) { return RESPValue::integer(value); }
RESPValue array(RESPValue::Array elements) { return RESPValue::array(std::move(elements)); }

// A fixed zone and locale: with the machine's own, the hour and the month name in the expected
// rows would differ from place to place.
SlowLogFormat utc()
{
    return {QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)};
}

// The entry's elements are id, time in seconds, duration in microseconds, command with arguments,
// address and, if present, client name. A row of nullopt means that the whole entry is refused.
struct SlowLogCase {
    const char* name;
    RESPValue entry;
    std::optional<QStringList> row;
};

class SlowLogRow : public ::testing::TestWithParam<SlowLogCase> {};

TEST_P(SlowLogRow, IsBuiltFromTheEntry)
{
    // Durations are cut to whole milliseconds, not rounded: 1500 gives "1 ms" and 999 gives "0
    // ms". Numbers sent as text count, so "3000" gives "3 ms", but a time of "soon" refuses the
    // entry. Only the command's name reaches the row, not its arguments.
    EXPECT_EQ(makeSlowLogRow(GetParam().entry, utc()), GetParam().row);
}

// 1700000000 is Nov 14 2023 22:13:20 UTC.
INSTANTIATE_TEST_SUITE_P(
    Entries, SlowLogRow,
    ::testing::Values(
        SlowLogCase{"six_elements",
                    array({integer(7), integer(1700000000), integer(1500), array({bulk("SET"), bulk("k"), bulk("v")}),
                           bulk("127.0.0.1:50000"), bulk("worker")}),
                    QStringList{"Nov 14 22:13:20", "1 ms", "SET", "127.0.0.1:50000", "worker"}},
        SlowLogCase{"five_elements_have_no_client_name",
                    array({integer(1), integer(1700000000), integer(999), array({bulk("GET")}),
                           bulk("[::1]:6000")}),
                    QStringList{"Nov 14 22:13:20", "0 ms", "GET", "[::1]:6000", ""}},
        SlowLogCase{"four_elements_give_no_row",
                    array({integer(1), integer(1700000000), integer(10), array({bulk("GET")})}), std::nullopt},
        SlowLogCase{"empty_command_is_unknown",
                    array({integer(1), integer(1700000000), integer(2000000), array({}), bulk("a:1"), bulk("")}),
                    QStringList{"Nov 14 22:13:20", "2000 ms", "Unknown", "a:1", ""}},
        SlowLogCase{"duration_as_text_counts",
                    array({integer(1), bulk("1700000000"), bulk("3000"), array({bulk("PING")}), bulk("a:1")}),
                    QStringList{"Nov 14 22:13:20", "3 ms", "PING", "a:1", ""}},
        SlowLogCase{"command_not_an_array", array({integer(1), integer(1), integer(1), bulk("GET"), bulk("a:1")}),
                    std::nullopt},
        SlowLogCase{"time_not_an_integer",
                    array({integer(1), bulk("soon"), integer(1), array({bulk("GET")}), bulk("a:1")}), std::nullopt},
        SlowLogCase{"address_not_a_text",
                    array({integer(1), integer(1), integer(1), array({bulk("GET")}), array({})}), std::nullopt},
        SlowLogCase{"not_an_array", bulk("entry"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlowLogRows, SkipMalformedEntriesAndKeepReplyOrder)
{
    // The middle entry has one element and is dropped alone; its neighbours still become rows, in
    // the order of the reply.
    const RESPValue reply = array({
        array({integer(2), integer(1700000060), integer(5000), array({bulk("KEYS")}), bulk("b:2"), bulk("")}),
        array({integer(1)}),
        array({integer(0), integer(1700000000), integer(1000), array({bulk("GET")}), bulk("a:1"), bulk("")}),
    });
    const QList<QStringList> rows = slowLogRows(reply, utc());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][2], "KEYS");
    EXPECT_EQ(rows[1][2], "GET");
    // A reply that is not an array gives no rows, just like an empty one.
    EXPECT_TRUE(slowLogRows(bulk("OK"), utc()).isEmpty());
    EXPECT_TRUE(slowLogRows(array({}), utc()).isEmpty());
}

TEST(SlowLogRows, TimeZoneSuffix)
{
    // A moment is passed along with the zone because a zone's abbreviation can change with
    // daylight saving time.
    EXPECT_EQ(slowLogTimeZoneSuffix(QTimeZone::utc(), QDateTime::currentDateTimeUtc()), " (UTC)");
    // A zone given only as an offset has no abbreviation of its own in some
    // time-zone databases; whatever it gives, the suffix is empty or bracketed.
    const QString offset = slowLogTimeZoneSuffix(QTimeZone(3600), QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(offset.isEmpty() || (offset.startsWith(" (") && offset.endsWith(')')));
}

TEST(ClientLine, ReadsEveryField)
{
    // laddr and psub contain the names addr and sub, so this line also shows that a key is matched
    // as a whole. The empty name= has to be read as an empty name.
    const QString line = "id=9 addr=127.0.0.1:50101 laddr=127.0.0.1:6379 name= age=12 idle=3 db=2 sub=0 psub=1 "
                         "cmd=client|list user=ops";
    const Client client = parseClientLine(line);
    EXPECT_EQ(client.id, "9");
    EXPECT_EQ(client.name, "");
    EXPECT_EQ(client.address, "127.0.0.1:50101");
    EXPECT_EQ(client.localAddress, "127.0.0.1:6379");
    EXPECT_EQ(client.age, 12);
    EXPECT_EQ(client.idle, 3);
    EXPECT_EQ(client.db, 2);
    EXPECT_EQ(client.subs, 0);
    EXPECT_EQ(client.psubs, 1);
    EXPECT_EQ(client.lastCommand, "client|list");
    EXPECT_EQ(client.user, "ops");
    EXPECT_EQ(client.raw, line);
    // age and idle are seconds and get a unit, while db and id stay bare. A column the function
    // does not know gives an empty cell.
    EXPECT_EQ(clientCellText(client, "age"), "12 s");
    EXPECT_EQ(clientCellText(client, "idle"), "3 s");
    EXPECT_EQ(clientCellText(client, "db"), "2");
    EXPECT_EQ(clientCellText(client, "id"), "9");
    EXPECT_EQ(clientCellText(client, "other"), "");
}

// Each rule concerns another field, so a case carries its own check; what is printed when it
// fails.
struct TokenCase {
    const char* line;
    std::function<bool(const Client&)> check;
    const char* what;
};

TEST(ClientLine, TokenRules)
{
    // A token is split at = with empty pieces dropped, and counts only if two pieces remain.
    // "name==x" leaves name and x and is kept, "a=b=c" leaves three and is ignored, and "age="
    // leaves one, so age keeps its 0. The twenty-digit age exceeds 64 bits and also gives 0.
    const TokenCase cases[] = {
        {"name=a", [](const Client& c) { return c.user == "default" && !c.id && !c.lastCommand; },
         "missing keys take their defaults"},
        {"age=abc", [](const Client& c) { return c.age == 0; }, "age that is not a number is 0"},
        {"age=", [](const Client& c) { return c.age == 0; }, "empty age is 0"},
        {"age=99999999999999999999", [](const Client& c) { return c.age == 0; }, "age too large is 0"},
        {"age=-5", [](const Client& c) { return c.age == -5; }, "signed age"},
        {"a=b=c name=x", [](const Client& c) { return c.name == "x"; }, "three pieces ignored"},
        {"name==x", [](const Client& c) { return c.name == "x"; }, "empty pieces dropped"},
        {"name=a name=b", [](const Client& c) { return c.name == "b"; }, "later key wins"},
        {"  id=3   name=z  ", [](const Client& c) { return c.id == "3" && c.name == "z"; }, "extra spaces"},
    };
    for (const TokenCase& c : cases)
        EXPECT_TRUE(c.check(parseClientLine(c.line))) << c.what;
    // A missing id stays distinct from an empty text and is shown as "Unknown".
    EXPECT_EQ(clientCellText(parseClientLine("name=a"), "id"), "Unknown");
}

TEST(ClientList, SplitsLinesAndSortsById)
{
    // Mixes both line endings with a blank line, which must not produce a client. The ids compare
    // as text, hence 10, 11, 9.
    QList<Client> clients = parseClientList("id=9 name=a\r\nid=10 name=b\n\nid=11 name=c\r\n");
    ASSERT_EQ(clients.size(), 3);
    sortClients(clients);
    EXPECT_EQ(clients[0].id, "10");
    EXPECT_EQ(clients[1].id, "11");
    EXPECT_EQ(clients[2].id, "9");

    // Without ids the names decide, so "aa" moves to the front, and the two equal names come out
    // in the order they went in. The Unicode line separator and the vertical tab end a line as
    // well.
    QList<Client> named = parseClientList(QStringLiteral("name=same addr=first\u2028name=same addr=second\vname=aa"));
    sortClients(named);
    ASSERT_EQ(named.size(), 3);
    EXPECT_EQ(named[0].name, "aa");
    EXPECT_EQ(named[1].address, "first");
    EXPECT_EQ(named[2].address, "second");
    EXPECT_TRUE(parseClientList("\n\r\n").isEmpty());
}

TEST(PubSubTexts, CountLabelAndCells)
{
    EXPECT_EQ(messageCountText(0), "");
    EXPECT_EQ(messageCountText(1), "1 message");
    EXPECT_EQ(messageCountText(2), "2 messages");
    // The length is given because the payload holds a zero byte, where a plain C string would end.
    EXPECT_TRUE(pubSubBytesText(QByteArray("\xff\xfe\x00\x01", 4)).startsWith("BINARY HEX "));
}

// A cell shows one line of at most cellTextLength code units of the
// payload, and an ellipsis when there is more, whatever the payload's size.
TEST(PubSubTexts, CellsShowABoundedLine)
{
    const QString ellipsis(QChar(0x2026));
    const QString full(cellTextLength, u'x');
    // A euro sign is three bytes in UTF-8 but one UTF-16 code unit, so this catches a limit
    // counted in bytes.
    const QString euros(cellTextLength, QChar(0x20AC));
    // Each emoji takes two code units. With an "a" in front, the limit falls inside a pair: were
    // it 10, the "a" and four emoji would fill 9 units, and the tenth would be half a character.
    const QString emoji = QString::fromUtf16(u"\U0001F600").repeated(cellTextLength);
    // Each line break becomes one space, so \r\n gives two. A text of exactly the limit gets no
    // ellipsis, one unit more does. A single bad byte at the end of a megabyte turns the whole
    // cell to hex, so validity is judged on the full payload.
    const struct {
        QByteArray payload;
        QString shown;
    } cases[] = {
        {"line one\nline two", "line one line two"},
        {QString::fromUtf16(u"cr\rcrlf\r\nvt\vff\fnel\u0085ls\u2028ps\u2029end").toUtf8(),
         "cr crlf  vt ff nel ls ps end"},
        {full.toUtf8(), full},
        {(full + u'y').toUtf8(), full + ellipsis},
        {QByteArray(16 << 20, 'z'), QString(cellTextLength, u'z') + ellipsis},
        {(euros + euros).toUtf8(), euros + ellipsis},
        // A character of two code units is not cut in half.
        {(u'a' + emoji).toUtf8(), u'a' + emoji.left(cellTextLength - 2) + ellipsis},
        // Bytes that are not UTF-8 anywhere (here past the part shown).
        {QByteArray(1 << 20, 'a') + QByteArray("\xff", 1), "BINARY HEX 61 61 61 61 61 61 61 61 61 61"},
    };
    for (const auto& c : cases) {
        // Only the first 40 bytes name the case: the largest payload is 16 MiB and would flood the
        // output.
        SCOPED_TRACE(c.payload.left(40).toStdString());
        EXPECT_EQ(pubSubBytesText(c.payload), c.shown);
    }
}

TEST(PubSubModel, NewestMessageIsRowZero)
{
    PubSubMessageModel model;
    // Batches arrive oldest first, and the order is turned round within a batch as well as between
    // batches: "second" stands above "first".
    model.append({{"first", "ch", 0}, {"second", "ch", 0}});
    model.append({{"third", "ch", 0}});
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.index(0, PubSubMessageModel::messageColumn).data().toString(), "third");
    EXPECT_EQ(model.index(1, PubSubMessageModel::messageColumn).data().toString(), "second");
    EXPECT_EQ(model.index(2, PubSubMessageModel::messageColumn).data().toString(), "first");
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(PubSubInbox, WakesOncePerBatch)
{
    PubSubInbox inbox;
    // push returns true when the caller has to schedule a drain. Later pushes return false until
    // the inbox has been emptied, so a burst of messages costs one wake-up.
    EXPECT_TRUE(inbox.push({"a", "c", 0}));
    EXPECT_FALSE(inbox.push({"b", "c", 0}));
    auto batch = inbox.takeAll();
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].message, "a");
    // takeAll emptied the inbox, so the next message must ask for a drain again.
    EXPECT_TRUE(inbox.push({"c", "c", 0}));
}

TEST(PubSubInbox, BoundedBatchesKeepTheDrainScheduledAndTheOrder)
{
    PubSubInbox inbox;
    for (const char* text : {"1", "2", "3"})
        inbox.push({text, "c", 0});
    bool more = false;
    // Takes 1 and 2 and leaves 3, so more is true. Whoever drains must then call take again by
    // itself, because pushes stay silent while messages are left.
    auto first = inbox.take(2, more);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].message, "2");
    EXPECT_TRUE(more);
    EXPECT_FALSE(inbox.push({"4", "c", 0})); // still scheduled: no second wake-up
    // Message 4, pushed between the two calls, follows 3 in this batch. Now the inbox is empty,
    // more is false, and the push of 5 asks for a new wake-up.
    auto second = inbox.take(2, more);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].message, "3");
    EXPECT_EQ(second[1].message, "4");
    EXPECT_FALSE(more);
    EXPECT_TRUE(inbox.push({"5", "c", 0}));
}

} // namespace
} // namespace dravo
