/*
 * Runs the hash requests against a real server, alone and beneath the paged model, and checks the
 * copy texts of the hash view. Requests go first through asking, which notes or refuses each
 * question, and then through redis, which records the commands that were really sent. Tests seed
 * and inspect the data with redis-cli, apart from that road, so those commands do not show up in
 * the recorded ones. Model tests start a load and then wait until the model is idle with the
 * expected pages or rows. Sorting by name is also checked without a server, against the collators
 * of several locales.
 */
#include "CollectionViewsTestSupport.h"

#include "model/RatingManager.h"
#include "values/HashKeyRequests.h"
#include "values/HashKeyView.h"

#include "model/DisplayHelpers.h"

#include <QCollator>
#include <QLocale>
#include <QTableView>

namespace dravo {
namespace {

using test::await;

// Two records serve the tests: asking->questions tells what the user would have been asked,
// redis->sent() what reached the server. A refused question appears in the first but not in the
// second.
class HashRequests : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        test::SharedServerTest::SetUp();
        // Without a connection there is nothing to wrap, so asking stays null.
        if (!redis)
            return;
        asking = std::make_shared<test::AskingRedis>(redis);
    }
    KeyContentContext hashContext(const QByteArray& key = "h")
    {
        // Replacing the connection puts asking in front of everything the requests send.
        auto c = context(key, RedisKeyType::hash);
        c.redis = asking;
        return c;
    }
    void seed(int fields, const std::string& key = "h")
    {
        // Each HSET carries at most 1000 fields, which bounds the length of the command line. For
        // 1500 fields the first call writes f0 to f999 and the second f1000 to f1499.
        for (int start = 0; start < fields; start += 1000) {
            std::vector<std::string> args{"HSET", key};
            for (int i = start; i < std::min(fields, start + 1000); ++i) {
                args.push_back("f" + std::to_string(i));
                args.push_back("v" + std::to_string(i));
            }
            cli(args);
        }
    }
    // A one-line reply of redis-cli without its line end.
    std::string line(const std::vector<std::string>& args)
    {
        std::string out = cli(args);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    std::shared_ptr<test::AskingRedis> asking;
    test::RecordingPrompts prompts;
};

TEST_F(HashRequests, ScanPagesWithCountAndLeavesNothingOut)
{
    // Above the server's compact-encoding limit, so HSCAN really pages.
    seed(1500);
    ASSERT_EQ(line({"OBJECT", "ENCODING", "h"}), "hashtable");
    HashKeyRequests requests(hashContext(), 100);
    PagedCollectionModel model(&requests, 100);
    model.startUnsorted();
    model.start();
    ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
    // The length is that of the whole hash, although only one page has been loaded.
    EXPECT_EQ(model.length(), 1500);
    const auto scans = redis->sentNamed("HSCAN");
    ASSERT_FALSE(scans.empty());
    // A scan starts at cursor 0, and without a search it has no MATCH argument.
    EXPECT_EQ(scans.front().args, (QStringList{"h", "0", "COUNT", "100"}));
    EXPECT_TRUE(redis->sentNamed("HGETALL").empty());
    // HSCAN may return a field more than once, so distinct names are counted rather than rows.
    std::set<QByteArray> seen;
    for (;;) {
        for (const Field& row : model.rows())
            seen.insert(row.name);
        if (!model.canGoForward())
            break;
        // The count is taken before the step so that the wait ends only when one more page is
        // there; an idle model alone would not prove that the page had arrived.
        const int page = model.cachedPageCount();
        model.nextPage();
        ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == page + 1 && !model.busy(); }));
    }
    EXPECT_EQ(seen.size(), 1500u);
    ASSERT_GT(model.cachedPageCount(), 2);
    // Back and forth asks nothing.
    const size_t sent = redis->sent().size();
    const int last = model.currentPage();
    model.previousPage();
    EXPECT_EQ(model.currentPage(), last - 1);
    model.nextPage();
    EXPECT_EQ(model.currentPage(), last);
    // Past the end nothing is fetched either.
    model.nextPage();
    EXPECT_EQ(model.currentPage(), last);
    EXPECT_EQ(redis->sent().size(), sent);
}

TEST_F(HashRequests, SortingByNameLoadsOnceAndCutsPagesFromTheCopy)
{
    // Five fields at two a page make three pages, yet the HGETALL count below must be one: later
    // pages are cut from the sorted copy.
    cli({"HSET", "h", "b", "1", "B", "2", "a", "3", "c", "4", "A", "5"});
    HashKeyRequests requests(hashContext(), 2);
    PagedCollectionModel model(&requests, 2);
    model.startUnsorted();
    model.start();
    ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
    model.setAscendingSort(true);
    ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
    std::vector<QByteArray> names;
    for (;;) {
        for (const Field& row : model.rows())
            names.push_back(row.name);
        if (!model.canGoForward())
            break;
        const int page = model.cachedPageCount();
        model.nextPage();
        ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == page + 1 && !model.busy(); }));
    }
    EXPECT_EQ(redis->sentNamed("HGETALL").size(), 1u);
    ASSERT_EQ(names.size(), 5u);
    // Case-insensitive: a and A together, b and B together.
    EXPECT_EQ(names[0].toLower(), "a");
    EXPECT_EQ(names[1].toLower(), "a");
    EXPECT_EQ(names[2].toLower(), "b");
    EXPECT_EQ(names[4], "c");

    // The ascending result would be a, A, b, B. Merely reversing it would give B before b, so a
    // descending sort has to compare the other way round and stay stable.
    std::vector<Field> rows{{"b", ""}, {"B", ""}, {"a", ""}, {"A", ""}};
    HashKeyRequests::sortByName(rows, false);
    // Descending, equal texts keep their reply order.
    EXPECT_EQ(rows[0].name, "b");
    EXPECT_EQ(rows[1].name, "B");
    EXPECT_EQ(rows[2].name, "a");
    EXPECT_EQ(rows[3].name, "A");
}

// The sorted hash orders names as QCollator orders their display texts,
// case-insensitively, in the C locale and in locales with rules of their own
// (accents, letters after z, punctuation, digits, names that are not UTF-8);
// names whose texts compare equal keep their reply order.
TEST(HashSortOrder, FollowsTheLocaleCollatorCaseInsensitively)
{
    // The list mixes pairs that differ only in case, accented and non-Latin letters, an empty name
    // and two names that are not UTF-8, which are ordered by their display text.
    const std::vector<QByteArray> names{
        "b", "B", "a", "A", "\xc3\xa4", "\xc3\x84pfel", "apfel", "Apfel", "z", "Z", "_x", "-y", "x y", "1", "10", "2",
        "\xc3\xa9", "e", "E", "f", "\xc3\xb6", "o", "\xc3\xa5", "aa", "\xe4\xb8\xad\xe6\x96\x87", "", "\xff\xfe", "\xff\xfd",
        "ch", "cz", "h", "\xc3\x9f", "ss", "field:10", "field:9", "Field:9", "\xf0\x9f\x98\x80", "\xef\xbc\xa1"};
    // The default locale belongs to the whole process, so the current one is kept here and put
    // back after the loop.
    const QLocale saved;
    for (const char* locale : {"C", "en_US", "de_DE", "sv_SE", "cs_CZ"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        // The collator takes the default locale when it is built, so it must come after
        // setDefault.
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        const bool c = QLocale().language() == QLocale::C;
        // In the C locale the expected order folds the case of the texts itself before the
        // collator compares them.
        const auto text = [&](const QByteArray& name) {
            return c ? displayString(name).toCaseFolded() : displayString(name);
        };
        for (const bool ascending : {true, false}) {
            std::vector<Field> rows;
            // The content holds the position in the input, so that after sorting it shows whether
            // equal names kept their order.
            for (int i = 0; i < int(names.size()); ++i)
                rows.push_back(Field{names[i], QByteArray::number(i)});
            HashKeyRequests::sortByName(rows, ascending);
            ASSERT_EQ(rows.size(), names.size());
            // Checking neighbours is enough, since the order is transitive. Where two neighbours
            // compare equal, the earlier input position must come first in both directions.
            for (std::size_t i = 1; i < rows.size(); ++i) {
                const int order = collator.compare(text(rows[i - 1].name), text(rows[i].name));
                SCOPED_TRACE(std::string(locale) + (ascending ? " ascending: " : " descending: ") +
                             rows[i - 1].name.toStdString() + " before " + rows[i].name.toStdString());
                EXPECT_TRUE(ascending ? order <= 0 : order >= 0);
                if (order == 0) {
                    EXPECT_LT(rows[i - 1].content.toInt(), rows[i].content.toInt());
                }
            }
        }
    }
    QLocale::setDefault(saved);
}

TEST_F(HashRequests, NameSearchSendsMatchAndKeepsOnlyLiteralMatches)
{
    // As an unescaped pattern a*b would fit axxb as well, so that field shows whether the star was
    // taken literally.
    cli({"HSET", "h", "a*b", "1", "axxb", "2", "zzz", "3"});
    HashKeyRequests requests(hashContext(), 100);
    PageRequest request{"0", 100, true, false,
                        SearchCriteria{SearchCriteria::Target::name, SearchCriteria::Strategy::contains, "a*b"}};
    auto page = await(requests.fetchPage(request));
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page.value().rows.size(), 1u);
    EXPECT_EQ(page.value().rows.front().name, "a*b");
    // The typed "*" is literal: escaped in the MATCH pattern.
    EXPECT_TRUE(redis->sentNamed("HSCAN").back().args.contains("*a\\*b*"));
    // A content search filters on the client only.
    request.search = SearchCriteria{SearchCriteria::Target::content, SearchCriteria::Strategy::contains, "2"};
    page = await(requests.fetchPage(request));
    ASSERT_TRUE(page.ok());
    EXPECT_FALSE(redis->sentNamed("HSCAN").back().args.contains("MATCH"));
    ASSERT_EQ(page.value().rows.size(), 1u);
    EXPECT_EQ(page.value().rows.front().name, "axxb");
}

TEST_F(HashRequests, ContentSearchRefillsShortPagesWithALargerCount)
{
    // Only one of the 3001 fields matches, so the first scan cannot fill a page of 100 and the
    // search has to go on.
    seed(3000);
    cli({"HSET", "h", "needle", "hay-needle"});
    HashKeyRequests requests(hashContext(), 100);
    PagedCollectionModel model(&requests, 100);
    model.startUnsorted();
    model.start();
    ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
    // Drops the scans of the first, unfiltered page, so that scans[0] below is the first one of
    // the search.
    redis->clear();
    model.setSearchCriteria(SearchCriteria{SearchCriteria::Target::content, SearchCriteria::Strategy::contains, "needle"});
    ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
    const auto scans = redis->sentNamed("HSCAN");
    ASSERT_GE(scans.size(), 2u);
    // If the larger count is kept, 100 and three times 1000 cover the 3001 fields in about four
    // scans. COUNT is only a hint to the server, hence the looser bound.
    EXPECT_LE(scans.size(), 6u);
    // The arguments are key, cursor, COUNT and its value, so index 3 is the count.
    EXPECT_EQ(scans[0].args.at(3), "100");
    EXPECT_EQ(scans[1].args.at(3), "1000");
}

TEST_F(HashRequests, RenamingToItselfIsOneHsetAndOntoAnotherNameIsRefused)
{
    cli({"HSET", "h", "a", "1", "b", "2"});
    // The expiry is set so that the TTL check further down can tell a changed hash from one that
    // was deleted and written anew.
    cli({"EXPIRE", "h", "1000"});
    HashKeyRequests requests(hashContext(), 100);
    ASSERT_TRUE(await(requests.renameField({"a", "1"}, "a")).ok());
    EXPECT_EQ(redis->sent().size(), 1u);
    EXPECT_EQ(redis->sent().front().command, "EVAL"); // checks the value shown, then HSET

    const auto refused = await(requests.updateField({"a", "1"}, {"b", "9"}));
    EXPECT_EQ(test::operationTexts(refused),
              (std::pair<QString, QString>{"Unable to rename", "Field with the same name already exists."}));
    // Both fields must be untouched: a refused rename neither overwrites the target nor drops the
    // source.
    EXPECT_EQ(line({"HGET", "h", "a"}), "1");
    EXPECT_EQ(line({"HGET", "h", "b"}), "2");
    EXPECT_TRUE(redis->sentNamed("HDEL").empty());

    // A new name: one step (one question) adds the new field and removes the old one.
    asking->questions.clear();
    ASSERT_TRUE(await(requests.updateField({"a", "1"}, {"c", "3"})).ok());
    ASSERT_EQ(asking->questions.size(), 1u);
    EXPECT_EQ(asking->questions.front().command, "EVAL");
    EXPECT_TRUE(asking->questions.front().carried.isEmpty());
    EXPECT_EQ(line({"HGET", "h", "c"}), "3");
    EXPECT_EQ(line({"HEXISTS", "h", "a"}), "0");
    EXPECT_GT(std::stoi(line({"TTL", "h"})), 0); // the key keeps its TTL

    // The question now fails before anything is passed on to the server, so c keeps its value.
    asking->refuse = true;
    EXPECT_FALSE(await(requests.updateField({"c", "3"}, {"d", "3"})).ok());
    EXPECT_EQ(line({"HGET", "h", "c"}), "3");
}

// Another client changes or removes a field after it was shown: an edit of
// its value or its name writes nothing and says so; an edit of a field that
// still holds what was shown keeps the key's TTL.
TEST_F(HashRequests, FieldEditsWriteOnlyOverTheValueShown)
{
    // Field b stays in the hash throughout. Removing the last field would delete the key, and its
    // TTL with it.
    cli({"HSET", "h", "a", "1", "b", "2"});
    cli({"EXPIRE", "h", "100000"});
    HashKeyRequests requests(hashContext(), 100);
    const std::pair<QString, QString> changed{"Unable to update", "The value was changed by someone else since it was shown, so nothing was written. Refresh to see its current content."};
    struct Case {
        std::vector<std::string> peer;
        Field shown, updated;
    };
    // A peer's change and a peer's removal are each tried with an edit that keeps the name and
    // with one that renames to c. The last case even keeps the content, so it is the missing field
    // that stops it.
    const Case cases[] = {
        {{"HSET", "h", "a", "theirs"}, {"a", "1"}, {"a", "mine"}},
        {{"HSET", "h", "a", "theirs"}, {"a", "1"}, {"c", "mine"}},
        {{"HDEL", "h", "a"}, {"a", "1"}, {"a", "mine"}},
        {{"HDEL", "h", "a"}, {"a", "1"}, {"c", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer[0] + " then " + c.updated.name.toStdString());
        // Puts a back for each case, since the one before may have changed or removed it; the
        // peer's command then makes the shown value stale.
        cli({"HSET", "h", "a", "1"});
        cli(c.peer);
        // Read after the peer's command, so the comparison below proves both that a changed value
        // is not overwritten and that a removed field is not created again.
        const std::string before = line({"HGET", "h", "a"});
        EXPECT_EQ(test::operationTexts(await(requests.updateField(c.shown, c.updated))), changed);
        EXPECT_EQ(line({"HGET", "h", "a"}), before);
        EXPECT_EQ(line({"HEXISTS", "h", "c"}), "0");
    }
    // The last case removed a, so it is restored before the edits that should succeed.
    cli({"HSET", "h", "a", "1"});
    ASSERT_TRUE(await(requests.setContent({"b", "2"}, "two")).ok());
    ASSERT_TRUE(await(requests.updateField({"a", "1"}, {"c", "one"})).ok());
    EXPECT_EQ(line({"HGET", "h", "b"}), "two");
    EXPECT_EQ(line({"HGET", "h", "c"}), "one");
    EXPECT_EQ(line({"HEXISTS", "h", "a"}), "0");
    EXPECT_GT(std::stoi(line({"TTL", "h"})), 99000); // a loaded machine may take many seconds
}

// A saved row counts once, as a moderate event, towards the review request,
// whether or not the model still shows it; a write that fails counts nothing.
TEST_F(HashRequests, SavedRowsCountTowardsTheReviewRequest)
{
    cli({"HSET", "h", "a", "1", "b", "2"});
    HashKeyRequests requests(hashContext(), 100);
    // Held by pointer so that the test can destroy the model while a write is under way.
    auto model = std::make_unique<PagedCollectionModel>(&requests, 100);
    RatingManager counter(settings.store(), QStringLiteral("2.3"));
    model->reviewCounter = &counter;
    model->startUnsorted();
    model->start();
    ASSERT_TRUE(test::waitUntil([&] { return model->rows().size() == 2 && !model->busy(); }));
    // Rows are looked up by name because the server decides the order in which a hash is scanned.
    const auto rowOf = [&](const QByteArray& name) {
        for (int i = 0; i < int(model->rows().size()); ++i)
            if (model->rows()[size_t(i)].name == name)
                return i;
        return -1;
    };
    const auto level = [&] { return settings.store().integer(QStringLiteral("reviewWorthyLevel")); };
    struct Case {
        const char* what;
        // The write is a function so that its row is looked up when its turn comes: the first
        // rename turns a into c, and later cases look for c.
        std::function<vantor::Future<void>()> write;
        bool saved;
        // The level adds up over the cases: each saved row gives 3, so it goes 3, 6, 9, and the
        // two failing writes leave it at 9.
        qint64 levelAfter;
    };
    const Case cases[] = {
        {"content", [&] { return model->setContent(rowOf("a"), "10"); }, true, 3},
        {"name", [&] { return model->renameField(rowOf("a"), "c"); }, true, 6},
        {"name and content", [&] { return model->updateRow(rowOf("b"), {"d", "20"}); }, true, 9},
        {"name taken", [&] { return model->renameField(rowOf("c"), "d"); }, false, 9},
        {"refused by the user",
         [&] {
             // The refusal stays on after this case and is lifted behind the loop.
             asking->refuse = true;
             return model->setContent(rowOf("c"), "30");
         },
         false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(await(c.write()).ok(), c.saved);
        EXPECT_EQ(level(), c.levelAfter);
    }
    asking->refuse = false;
    EXPECT_EQ(line({"HGET", "h", "c"}), "10");
    EXPECT_EQ(line({"HGET", "h", "d"}), "20");

    // The view went before the write finished: it still counts.
    auto write = model->setContent(rowOf("c"), "40");
    // The model goes before the write is awaited, while the requests and the counter live on. The
    // level must still rise from 9 to 12.
    model.reset();
    EXPECT_TRUE(await(write).ok());
    EXPECT_EQ(level(), 12);
}

TEST_F(HashRequests, AddAndDeleteFields)
{
    cli({"HSET", "h", "a", "1", "b", "2", "c", "3"});
    HashKeyRequests requests(hashContext(), 100);
    EXPECT_EQ(test::operationTexts(await(requests.addField("a", "x"))),
              (std::pair<QString, QString>{"Unable to add row", "The field already exists in this hash."}));
    EXPECT_EQ(line({"HGET", "h", "a"}), "1");
    // A null QString becomes the empty field name, which is a valid one in Redis.
    ASSERT_TRUE(await(requests.addField(QString(), "empty")).ok());
    EXPECT_EQ(line({"HGET", "h", ""}), "empty");
    // Binary values travel as bytes.
    ASSERT_TRUE(await(requests.setContent({"b", "2"}, QByteArray("\xff\x00\x01", 3))).ok());
    // Read over the connection, not through redis-cli, because the value contains a zero byte and
    // is not text.
    const auto value = test::sendNow(*redis, "HGET", {QByteArray("h"), QByteArray("b")});
    EXPECT_EQ(value.value().data().value_or(""), std::string("\xff\x00\x01", 3));
    asking->questions.clear();
    ASSERT_TRUE(await(requests.deleteFields({{"a", "1"}, {"c", "3"}}, false)).ok());
    EXPECT_EQ(asking->questions.size(), 1u);
    EXPECT_EQ(redis->sentNamed("HDEL").back().args, (QStringList{"h", "a", "c"}));
    // The hash held a, b, c and the empty name; without a and c two are left.
    EXPECT_EQ(line({"HLEN", "h"}), "2");
}

TEST_F(HashRequests, WrongTypeIsReportedOnce)
{
    // The key holds a string, so a hash command on it fails with the server's wrong type error.
    cli({"SET", "h", "text"});
    HashKeyRequests requests(hashContext(), 100);
    PagedCollectionModel model(&requests, 100);
    model.startUnsorted();
    int calls = 0;
    model.wrongTypeCallback = [&] { ++calls; };
    model.start();
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0 && !model.busy(); }));
    // Leaves time for a second report, which the wait above would not notice because it ends at
    // the first.
    QTest::qWait(50);
    EXPECT_EQ(calls, 1);
}

TEST_F(HashRequests, CopyTextsQuoteEveryArgumentAsTheConsoleReadsIt)
{
    cli({"HSET", "my key", "plain", "abc123", "with space", "a \"q\"\nline"});
    HashKeyView view(hashContext("my key"), prompts.prompts());
    view.resize(700, 400);
    view.show();
    view.start();
    ASSERT_TRUE(test::waitUntil([&] { return view.model()->rows().size() == 2; }));
    // With no row selected the texts hold only the frame: the command with its quoted key, and an
    // empty JSON object.
    EXPECT_EQ(view.hmsetCopyText(), "HMSET \"my key\"");
    EXPECT_EQ(view.jsonCopyText(), "{\n}");
    view.tableView()->selectAll();
    const QString hmset = view.hmsetCopyText();
    EXPECT_TRUE(hmset.contains("plain abc123")) << hmset.toStdString();
    // An argument with spaces is put in quotes, a quote inside it gets a backslash, and the line
    // break becomes the two characters \n, so the command stays on one line. Only parts of the
    // text are checked, as the row order comes from the server.
    EXPECT_TRUE(hmset.contains("\"with space\" \"a \\\"q\\\"\\nline\"")) << hmset.toStdString();
    EXPECT_TRUE(view.jsonCopyText().contains("\"plain\": \"abc123\""));
}

} // namespace
} // namespace dravo
