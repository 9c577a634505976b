/*
 * Checks the list, set, stream, hash and sorted set views against a live Redis server: loading
 * rows, wording the delete question, copying a selection as a command and adding rows. Tests swap
 * the openers in the shared CollectionSheets for lambdas that keep the request, then play the user
 * by calling its callback. Views built directly need start() before rows arrive, and each test
 * waits for an idle model with the expected row count before it goes on. The delete questions are
 * read from the recording prompts.
 */
#include "ValuesTestSupport.h"

#include "values/CollectionSheets.h"
#include "values/HashKeyView.h"
#include "values/KeyContentView.h"
#include "values/ListKeyView.h"
#include "values/PagedCollectionModel.h"
#include "values/RowDeletionQuestion.h"
#include "values/SetKeyView.h"
#include "values/StreamKeyView.h"
#include "values/ZSetKeyView.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <gtest/gtest.h>

namespace dravo {
namespace {

class CollectionViews : public test::SharedServerTest {
protected:
    // The sheets are shared by the whole process, and the lambdas tests put there refer to their
    // own locals, so the former openers are put back after each test.
    void TearDown() override { CollectionSheets::shared() = saved; }
    // The count must match exactly, so callers pass the number of rows expected after the change
    // they wait for, not a minimum.
    static bool loaded(PagedCollectionView& view, std::size_t rows)
    {
        return test::waitUntil([&] { return !view.model()->busy() && view.model()->rows().size() == rows; });
    }
    // Adds to the selection without clearing it. The Rows flag widens each index of the first
    // column to its full row.
    static void select(PagedCollectionView& view, std::initializer_list<int> rows)
    {
        auto* selection = view.tableView()->selectionModel();
        for (int row : rows)
            selection->select(view.tableView()->model()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Does nothing unless a target directory is set in the environment. The key needs at least two
    // rows, as the second one is selected for the picture.
    void screenshot(const char* type, const QByteArray& key, RedisKeyType keyType)
    {
        const QString dir = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        KeyContentView view(context(key, keyType), prompts.prompts());
        view.resize(900, 480);
        view.show();
        auto* paged = view.findChild<PagedCollectionView*>();
        ASSERT_TRUE(paged);
        ASSERT_TRUE(test::waitUntil([&] { return !paged->model()->busy() && !paged->model()->rows().empty(); }));
        paged->tableView()->selectRow(1);
        QTest::qWait(300);
        view.grab().save(dir + QStringLiteral("/%1-view.png").arg(QLatin1String(type)));
    }

    // Copied when the fixture is constructed, before a test body can replace an opener.
    CollectionSheets saved = CollectionSheets::shared();
    test::RecordingPrompts prompts;
};

TEST_F(CollectionViews, TheContainerOpensEachTypesView)
{
    cli({"RPUSH", "l", "a"});
    cli({"SADD", "s", "a"});
    cli({"XADD", "x", "*", "f", "v"});
    for (const auto& [key, type, name] : {std::tuple{"l", RedisKeyType::list, "listKeyView"},
                                          std::tuple{"s", RedisKeyType::set, "setKeyView"},
                                          std::tuple{"x", RedisKeyType::stream, "streamKeyView"}}) {
        KeyContentView view(context(key, type), prompts.prompts());
        auto* paged = view.findChild<PagedCollectionView*>();
        ASSERT_TRUE(paged) << name;
        EXPECT_EQ(paged->objectName(), QLatin1String(name));
        // The rows arrive without a call to start() here: the container starts the view it builds.
        EXPECT_TRUE(loaded(*paged, 1)) << name;
    }
    // A stream stands alone: its entries are not edited in a sidebar.
    KeyContentView stream(context("x", RedisKeyType::stream), prompts.prompts());
    // The value view is the stream view itself, whereas a hash is wrapped in the split that holds
    // its sidebar.
    EXPECT_EQ(stream.valueView()->objectName(), QStringLiteral("streamKeyView"));
    EXPECT_FALSE(stream.findChild<StreamKeyView*>()->rowsEditable());
}

// The question names what goes: fields, members, indexes or entry ids, as
// the console reads them back.
TEST_F(CollectionViews, TheRowDeleteQuestionNamesTheRows)
{
    // The expected text lists the fields in insertion order, which Redis keeps for a hash this
    // small.
    cli({"HSET", "h", "my field", "v", "f2", "v", "f3", "v"});
    cli({"SADD", "s", "say \"hi\""});
    cli({"ZADD", "z", "1", "m"});
    cli({"RPUSH", "l", "x", "y"});
    cli({"XADD", "x", "1-1", "f", "v"});
    cli({"SADD", "many", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9"});
    // Each case gives the rows to wait for, the rows to select and the exact question. A list
    // element is named by its index, since equal elements could not be told apart by content.
    const struct {
        const char* key;
        RedisKeyType type;
        std::size_t loadedRows;
        std::initializer_list<int> rows;
        const char* title;
        const char* text;
    } cases[] = {
        {"h", RedisKeyType::hash, 3, {0}, "Delete Row", "Are you sure you want to delete the field \"my field\"?"},
        {"h", RedisKeyType::hash, 3, {0, 1, 2}, "Delete 3 Rows",
         "Are you sure you want to delete these 3 fields: \"my field\", \"f2\" and \"f3\"?"},
        {"s", RedisKeyType::set, 1, {0}, "Delete Row", "Are you sure you want to delete the member \"say \\\"hi\\\"\"?"},
        {"z", RedisKeyType::zset, 1, {0}, "Delete Row", "Are you sure you want to delete the member \"m\"?"},
        {"l", RedisKeyType::list, 2, {1}, "Delete Row", "Are you sure you want to delete the element at index 1?"},
        {"x", RedisKeyType::stream, 1, {0}, "Delete Row", "Are you sure you want to delete the entry 1-1?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const KeyContentContext ctx = context(c.key, c.type);
        std::unique_ptr<PagedCollectionView> view;
        // The views are built directly, without the container. Stream is the only type in the
        // table left for the default branch.
        switch (c.type) {
        case RedisKeyType::hash: view = std::make_unique<HashKeyView>(ctx, prompts.prompts()); break;
        case RedisKeyType::set: view = std::make_unique<SetKeyView>(ctx, prompts.prompts()); break;
        case RedisKeyType::zset: view = std::make_unique<ZSetKeyView>(ctx, prompts.prompts()); break;
        case RedisKeyType::list: view = std::make_unique<ListKeyView>(ctx, prompts.prompts()); break;
        default: view = std::make_unique<StreamKeyView>(ctx, prompts.prompts()); break;
        }
        view->start();
        ASSERT_TRUE(loaded(*view, c.loadedRows));
        select(*view, c.rows);
        // The prompts belong to the fixture and collect questions across cases, so the record is
        // emptied to make the count below hold for each.
        prompts.asked.clear();
        view->deleteSelectedRows(); // refused: no answer queued
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(prompts.asked[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(prompts.asked[0].button, QStringLiteral("Delete"));
    }

    // Past seven names the rest is counted.
    SetKeyView many(context("many", RedisKeyType::set), prompts.prompts());
    many.start();
    ASSERT_TRUE(loaded(many, 9));
    select(many, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    prompts.asked.clear();
    many.deleteSelectedRows();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Delete 9 Rows"));
    const QString text = prompts.asked[0].text;
    // A set has no fixed order, so which seven members are named is unknown. Only the start, the
    // end and the number of names can be checked.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Are you sure you want to delete these 9 members: \"m"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\" and 2 more?"))) << text.toStdString();
    // Each member begins with m, so a quote followed by m counts the names shown: 9 selected, 7
    // named and 2 counted.
    EXPECT_EQ(text.count(QStringLiteral("\"m")), 7);
    EXPECT_EQ(cli({"SCARD", "many"}), "9\n") << "nothing is deleted before the answer";
}

// The wording is a plain function of the naming kind and the raw names, so it is tested without a
// server.
TEST(RowDeletionQuestion, NamesAreQuotedCutAndCounted)
{
    const QByteArray longName(200, 'a');
    // Unprintable bytes appear as escapes, so a line feed in a name cannot break the question. Of
    // eight entry ids seven are named and one is counted, and a name of 200 characters is cut with
    // an ellipsis.
    const struct {
        RowNaming naming;
        std::vector<QByteArray> names;
        const char* text;
    } cases[] = {
        // A name is never read as a place holder of the text around it.
        {RowNaming::field, {"%1", "%2"}, "Are you sure you want to delete these 2 fields: \"%1\" and \"%2\"?"},
        {RowNaming::member, {QByteArray("\xff\n", 2)}, "Are you sure you want to delete the member \"\\xff\\n\"?"},
        {RowNaming::index, {"0", "4"}, "Are you sure you want to delete the 2 elements at indexes 0 and 4?"},
        {RowNaming::entryId, {"1-1", "1-2", "1-3", "1-4", "1-5", "1-6", "1-7", "1-8"},
         "Are you sure you want to delete these 8 entries: 1-1, 1-2, 1-3, 1-4, 1-5, 1-6, 1-7 and 1 more?"},
        {RowNaming::field, {longName},
         "Are you sure you want to delete the field \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…\"?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(deleteRowsQuestion(c.naming, c.names), QString::fromUtf8(c.text));
    }
}

TEST_F(CollectionViews, ListSortsBothWaysAndCopiesTheSelection)
{
    // The elements cover the quoting cases: a blank, a plain word, an empty string and a slash.
    cli({"RPUSH", "my list", "a b", "x", "", "a/b"});
    ListKeyView view(context("my list", RedisKeyType::list), prompts.prompts());
    view.resize(600, 400);
    view.show();
    view.start();
    ASSERT_TRUE(loaded(view, 4));
    select(view, {0, 1, 2, 3});
    // A plain word stays bare. The others are quoted, the empty one so that it remains an argument
    // at all, and the slash is written with a backslash before it.
    EXPECT_EQ(view.lpushCopyText(), QStringLiteral("LPUSH \"my list\" \"a b\" x \"\" \"a\\/b\""));
    view.model()->setAscendingSort(false);
    // Four rows were loaded before the change too, so it is the busy state or emptied rows that
    // holds this wait until the reversed rows are in.
    ASSERT_TRUE(test::waitUntil([&] { return !view.model()->busy() && view.model()->rows().size() == 4; }));
    // The name is the element's real index and not its row number: in descending order the first
    // row is index 3, the last element pushed.
    EXPECT_EQ(view.model()->rows().front().name, QByteArray("3"));
    EXPECT_EQ(view.model()->rows().front().content, QByteArray("a/b"));
}

TEST_F(CollectionViews, ListAddsAtTheChosenEnd)
{
    cli({"RPUSH", "l", "middle"});
    std::optional<AddRowSheetRequest> opened;
    CollectionSheets::shared().openAddRow = [&](AddRowSheetRequest r) { opened = std::move(r); };
    ListKeyView view(context("l", RedisKeyType::list), prompts.prompts());
    view.start();
    ASSERT_TRUE(loaded(view, 1));
    view.addRow();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->kind, AddRowSheetRequest::Kind::list);
    // The number in the input selects the end: 0 appends at the tail and 1 inserts at the head, as
    // the LRANGE below confirms.
    auto tail = opened->callback(AddRowInput{{}, 0, "tail"});
    ASSERT_TRUE(tail);
    auto head = opened->callback(AddRowInput{{}, 1, "head"});
    ASSERT_TRUE(head);
    // Neither result is awaited by itself; three rows can appear only once both additions are done
    // and the view shows them.
    ASSERT_TRUE(loaded(view, 3));
    EXPECT_EQ(cli({"LRANGE", "l", "0", "-1"}), "head\nmiddle\ntail\n");
}

TEST_F(CollectionViews, SetAddsThroughTheSingleValueSheetAndRefusesAnExistingMember)
{
    cli({"SADD", "s", "x", "y z"});
    std::optional<SingleValueSheetRequest> opened;
    CollectionSheets::shared().openSingleValue = [&](SingleValueSheetRequest r) { opened = std::move(r); };
    SetKeyView view(context("s", RedisKeyType::set), prompts.prompts());
    view.start();
    ASSERT_TRUE(loaded(view, 2));
    view.addRow();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->label, QStringLiteral("Content"));
    // No starting text is given, because the sheet is opened for a new member and not to edit one.
    EXPECT_FALSE(opened->start);
    auto refused = opened->callback("x");
    ASSERT_TRUE(refused);
    // The callback hands back a pending result even for a member that exists; the refusal is known
    // only after waiting for it.
    const auto result = refused->wait();
    ASSERT_FALSE(result.ok());
    auto added = opened->callback("w");
    ASSERT_TRUE(added);
    ASSERT_TRUE(loaded(view, 3));
    view.tableView()->selectAll();
    const QString sadd = view.saddCopyText();
    // Members may come in either order, so the test checks the command's start and the quoted
    // member apart from each other.
    EXPECT_TRUE(sadd.startsWith(QStringLiteral("SADD s ")));
    EXPECT_TRUE(sadd.contains(QStringLiteral(" \"y z\""))) << sadd.toStdString();
}

TEST_F(CollectionViews, StreamAddsThroughTheEntrySheetAndTheServerJudgesTheLines)
{
    cli({"XADD", "x", "1-0", "a", "1"});
    std::optional<StreamEntrySheetRequest> opened;
    CollectionSheets::shared().openStreamEntry = [&](StreamEntrySheetRequest r) { opened = std::move(r); };
    StreamKeyView view(context("x", RedisKeyType::stream), prompts.prompts());
    view.start();
    ASSERT_TRUE(loaded(view, 1));
    // An entry's fields are flattened into one text, here field a and value 1 as "a: 1".
    EXPECT_EQ(view.model()->rows()[0].content, QByteArray("a: 1"));
    view.addRow();
    ASSERT_TRUE(opened);
    // Three lines leave the field g without a value. The callback does not reject them itself: it
    // returns a result, and that result fails.
    auto odd = opened->callback(QString(), {QStringLiteral("f"), QStringLiteral("v"), QStringLiteral("g")});
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->wait().ok());
    // The id has to be greater than the stream's last one, 1-0, or XADD would refuse it.
    auto added = opened->callback(QStringLiteral("2-0"), {QStringLiteral("f"), QStringLiteral("v")});
    ASSERT_TRUE(added);
    ASSERT_TRUE(loaded(view, 2));
    // Entries are shown in ascending id order, so the new one comes second.
    EXPECT_EQ(view.model()->rows()[1].name, QByteArray("2-0"));
}

// Without a screenshot directory this only fills the keys, since each screenshot call then returns
// at once.
TEST_F(CollectionViews, Screenshots)
{
    std::vector<std::string> push{"RPUSH", "queue:jobs"};
    // Jobs whose number is divisible by 3 are waiting and the others done, so the picture shows
    // both states.
    for (int i = 0; i < 40; ++i)
        push.push_back("{\"job\": " + std::to_string(i) + ", \"state\": \"" + (i % 3 ? "done" : "waiting") + "\"}");
    cli(push);
    cli({"SADD", "tags", "redis", "database", "cache", "in memory", "key/value", "fast"});
    // The remainders vary the rows: sensors run from s0 to s3 and temperatures from 18 to 24, so
    // entry 30 is s2 at 20.
    for (int i = 1; i <= 30; ++i)
        cli({"XADD", "events", "*", "sensor", "s" + std::to_string(i % 4), "temp", std::to_string(18 + i % 7),
             "unit", "C"});
    screenshot("list", "queue:jobs", RedisKeyType::list);
    screenshot("set", "tags", RedisKeyType::set);
    screenshot("stream", "events", RedisKeyType::stream);
}

} // namespace
} // namespace dravo
