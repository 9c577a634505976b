/*
 * Runs the sorted-set requests, the paging model, the table view with its score editor, and the
 * map view, most of them against a live Redis server. Each server test writes its data first,
 * builds requests or a view on a context from the fixture, acts, and then checks both the reply or
 * widget and what the server holds. Commands given through cli act as another client, so they can
 * change the key behind the back of a view that has already loaded. The connection records what
 * was sent, which lets a test prove that a refused edit never left the program. Results arrive
 * asynchronously, so they are awaited or polled before anything is checked.
 */
#include "CollectionViewsTestSupport.h"

#include "values/GeoMapView.h"
#include "values/NumericFieldEditViewController.h"
#include "values/ZSetKeyRequests.h"
#include "values/ZSetKeyView.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <cmath>
#include <limits>

namespace dravo {
namespace {

using test::await;

class ZSetRequests : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        // The base goes first because the wrapper is built on its connection; without a connection
        // asking stays null.
        test::SharedServerTest::SetUp();
        if (redis)
            asking = std::make_shared<test::AskingRedis>(redis);
    }
    // Puts the wrapper in place of the context's own connection, so one edit can be checked twice:
    // asking keeps the questions, redis keeps the commands sent.
    KeyContentContext zsetContext(const QByteArray& key = "z")
    {
        auto c = context(key, RedisKeyType::zset);
        c.redis = asking;
        return c;
    }
    // Scores equal the number in the name, so rank, score and name agree: seed(3) sends ZADD z 0
    // m0 1 m1 2 m2. Needs at least one member, since ZADD without a pair is an error.
    void seed(int members)
    {
        std::vector<std::string> args{"ZADD", "z"};
        for (int i = 0; i < members; ++i) {
            args.push_back(std::to_string(i));
            args.push_back("m" + std::to_string(i));
        }
        cli(args);
    }
    // Pages through everything; the names of the rows of each page.
    std::vector<std::vector<QByteArray>> pages(PagedCollectionModel& model)
    {
        std::vector<std::vector<QByteArray>> out;
        // The model must already be started and have just its first page cached; a model that has
        // been paged further would fail here.
        EXPECT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
        for (;;) {
            std::vector<QByteArray> page;
            // In a row of a sorted set, name holds the score and content the member.
            for (const Field& row : model.rows())
                page.push_back(row.content);
            out.push_back(page);
            if (!model.canGoForward())
                return out;
            // Taken before the step, because arrival of the next page is recognised by the cache
            // growing by one. On a timeout the pages so far are returned, and the caller's
            // comparison then fails instead of the test hanging.
            const int count = model.cachedPageCount();
            model.nextPage();
            if (!test::waitUntil([&] { return model.cachedPageCount() == count + 1 && !model.busy(); }))
                return out;
        }
    }
    // A one-line reply of redis-cli without its line end.
    std::string line(const std::vector<std::string>& args)
    {
        // A member that does not exist gives an empty line, so ZSCORE of a missing member comes
        // out as "".
        std::string out = cli(args);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    std::shared_ptr<test::AskingRedis> asking;
    test::RecordingPrompts prompts;
};

TEST_F(ZSetRequests, PagesOfNAndNPlusOneMembers)
{
    seed(3);
    {
        // The block ends this model before the fourth member is added, so the second model loads
        // everything afresh.
        ZSetKeyRequests requests(zsetContext());
        PagedCollectionModel model(&requests, 3);
        model.start();
        const auto got = pages(model);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), 3u);
        EXPECT_EQ(model.pageLabel(), " Page 1 of 1 ");
        // The stop index of ZRANGE is inclusive: 0 to 3 asks for four members, one more than the
        // page shows. The extra one tells whether a next page exists; with three members it is
        // missing, so this page is the last.
        EXPECT_EQ(redis->sentNamed("ZRANGE").front().args, (QStringList{"z", "0", "3", "WITHSCORES"}));
    }
    cli({"ZADD", "z", "3", "m3"});
    ZSetKeyRequests requests(zsetContext());
    PagedCollectionModel model(&requests, 3);
    model.start();
    const auto got = pages(model);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 3u);
    EXPECT_EQ(got[1], std::vector<QByteArray>{"m3"});
    EXPECT_EQ(model.countLabel(0), "4 rows");
}

TEST_F(ZSetRequests, DescendingPagesFromTheHighestScore)
{
    seed(5);
    ZSetKeyRequests requests(zsetContext());
    PagedCollectionModel model(&requests, 2);
    model.start();
    // The sort is turned on a model that has loaded, so the ascending page m0, m1 has to be
    // dropped and must not turn up among the descending ones.
    ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
    model.setAscendingSort(false);
    const auto got = pages(model);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::vector<QByteArray>{"m4", "m3"}));
    EXPECT_EQ(got[2], std::vector<QByteArray>{"m0"});
    // ZREVRANGE counts ranks from the highest score, so the descending order starts at 0 too, and
    // the five members come as m4 m3, m2 m1, m0.
    EXPECT_EQ(redis->sentNamed("ZREVRANGE").front().args.at(1), "0");
}

// With b filtered out, rows shown and ranks passed differ. a1, b, a2 have ranks 0, 1, 2, so two
// shown rows have used up three ranks; going on from rank 2, the number of rows shown, would bring
// a2 again.
TEST_F(ZSetRequests, AFilteredPageNeverRepeatsAMember)
{
    cli({"ZADD", "z", "1", "a1", "2", "b", "3", "a2", "4", "a3"});
    ZSetKeyRequests requests(zsetContext());
    PagedCollectionModel model(&requests, 2);
    model.start();
    ASSERT_TRUE(test::waitUntil([&] { return model.cachedPageCount() == 1 && !model.busy(); }));
    model.setSearchCriteria(SearchCriteria{SearchCriteria::Target::name, SearchCriteria::Strategy::beginsWith, "a"});
    std::vector<QByteArray> all;
    // The pages are joined, so the check holds however the matches are spread over them.
    for (const auto& page : pages(model))
        all.insert(all.end(), page.begin(), page.end());
    EXPECT_EQ(all, (std::vector<QByteArray>{"a1", "a2", "a3"}));
}

TEST_F(ZSetRequests, ScoresAreReadStrictly)
{
    struct Case {
        QString text;
        bool accepted;
    };
    // The whole text must be a number: blanks at either end and trailing letters are refused.
    // Infinity is accepted with either sign and in any of the cases listed, but nan is not, and
    // 1e999 is refused for exceeding the range of a double and does not turn into infinity.
    const std::vector<Case> cases = {
        {"2.5", true},  {"-3", true},   {"1e3", true},    {".5", true},    {"inf", true},  {"-inf", true},
        {"+Inf", true}, {"1abc", false}, {"abc", false},  {"", false},     {"nan", false}, {" 1", false},
        {"1 ", false},  {"1e", false},  {"1e999", false}, {"--1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZSetKeyRequests::strictScore(c.text).has_value(), c.accepted) << c.text.toStdString();

    ZSetKeyRequests requests(zsetContext());
    EXPECT_EQ(test::operationTexts(await(requests.addMember("12abc", "m"))).second, "The score is not a valid number.");
    // The score is checked before anything is sent, so a bad one costs no command at all.
    EXPECT_TRUE(redis->sent().empty());
    ASSERT_TRUE(await(requests.addMember("inf", "top")).ok());
    ASSERT_TRUE(await(requests.addMember("-inf", "bottom")).ok());
    EXPECT_EQ(line({"ZSCORE", "z", "top"}), "inf");
}

// A plain ZADD of 7 would silently replace the score 5 of m, so an add has to notice the existing
// member first.
TEST_F(ZSetRequests, AddingAnExistingMemberIsRefusedAndKeepsItsScore)
{
    cli({"ZADD", "z", "5", "m"});
    ZSetKeyRequests requests(zsetContext());
    EXPECT_EQ(test::operationTexts(await(requests.addMember("7", "m"))),
              (std::pair<QString, QString>{"Unable to add row", "Item with the same content already exists."}));
    EXPECT_EQ(line({"ZSCORE", "z", "m"}), "5");
}

TEST_F(ZSetRequests, ChangingAMemberOntoAnExistingOneChangesNothing)
{
    cli({"ZADD", "z", "1", "a", "2", "b"});
    ZSetKeyRequests requests(zsetContext());
    // The second target is the member's own name: a change to the same name counts as existing
    // too, and must not remove a.
    for (const QByteArray& target : {QByteArray("b"), QByteArray("a")}) {
        EXPECT_EQ(test::operationTexts(await(requests.setContent({"1", "a"}, target))).second,
                  "Item with the same content already exists.");
    }
    EXPECT_TRUE(redis->sentNamed("ZADD").empty());
    EXPECT_TRUE(redis->sentNamed("ZREM").empty());
    // The sidebar's change of score and member onto an existing member is refused too.
    EXPECT_FALSE(await(requests.updateField({"1", "a"}, {"9", "b"})).ok());
    // Both scores are read back because a move that went through would leave b at 9 and a gone.
    EXPECT_EQ(line({"ZSCORE", "z", "b"}), "2");
    EXPECT_EQ(line({"ZSCORE", "z", "a"}), "1");
    // A new member keeps the score, in one step (one question).
    asking->questions.clear();
    ASSERT_TRUE(await(requests.setContent({"1", "a"}, "c")).ok());
    EXPECT_EQ(line({"ZSCORE", "z", "c"}), "1");
    EXPECT_EQ(line({"ZSCORE", "z", "a"}), "");
    // Redis runs a script as a whole, so no other client can see both members, or neither, between
    // the add and the removal.
    ASSERT_EQ(asking->questions.size(), 1u);
    EXPECT_EQ(asking->questions.back().command, "EVAL"); // checks, adds the new member, removes the old one
}

// Another client changes a member's score after it was shown: neither a
// score edit nor a member change writes anything.
TEST_F(ZSetRequests, EditsWriteOnlyOverTheScoreShown)
{
    cli({"ZADD", "z", "1.5", "a", "2", "b"});
    // The expiry is there to show that edits change the key in place; deleting and rebuilding it
    // would lose the expiry.
    cli({"EXPIRE", "z", "100000"});
    ZSetKeyRequests requests(zsetContext());
    const std::pair<QString, QString> changed{"Unable to update score", "The value was changed by someone else since it was shown, so nothing was written. Refresh to see its current content."};
    // The server now has 7 while the edits below still pass 1.5 as the score shown, so all three
    // kinds of edit must stop.
    cli({"ZADD", "z", "7", "a"});
    EXPECT_EQ(test::operationTexts(await(requests.renameField({"1.5", "a"}, "4"))), changed);
    EXPECT_EQ(test::operationTexts(await(requests.setContent({"1.5", "a"}, "c"))).second, changed.second);
    EXPECT_EQ(test::operationTexts(await(requests.updateField({"1.5", "a"}, {"3", "c"}))).second, changed.second);
    EXPECT_EQ(line({"ZSCORE", "z", "a"}), "7");
    EXPECT_EQ(line({"ZSCORE", "z", "c"}), "");
    // As shown (scores compare as numbers): written, TTL kept.
    ASSERT_TRUE(await(requests.renameField({"7.0", "a"}, "4")).ok());
    EXPECT_EQ(line({"ZSCORE", "z", "a"}), "4");
    ASSERT_TRUE(await(requests.setContent({"4", "a"}, "c")).ok());
    EXPECT_EQ(line({"ZSCORE", "z", "c"}), "4");
    EXPECT_EQ(line({"ZSCORE", "z", "a"}), "");
    // TTL answers -1 for a key without expiry, which fails this check as well; the margin allows
    // about a thousand seconds to pass.
    EXPECT_GT(std::stoi(line({"TTL", "z"})), 99000); // a loaded machine may take many seconds
}

TEST_F(ZSetRequests, ScoreChangeAfterAnotherClientRemovedTheMember)
{
    cli({"ZADD", "z", "1", "a"});
    ZSetKeyRequests requests(zsetContext());
    ASSERT_TRUE(await(requests.renameField({"1", "a"}, "4.5")).ok());
    EXPECT_EQ(line({"ZSCORE", "z", "a"}), "4.5");
    // a is the only member, so removing it deletes the key itself. The edit must then neither add
    // a again nor bring the key back, as a plain ZADD would.
    cli({"ZREM", "z", "a"});
    EXPECT_EQ(test::operationTexts(await(requests.renameField({"4.5", "a"}, "3"))),
              (std::pair<QString, QString>{"Unable to update score", "Content had changed when updated the score. "
                                                                     "Please refresh the key and try again."}));
    EXPECT_EQ(line({"EXISTS", "z"}), "0");
}

// JSON has no number for infinity, so one infinite score in the selection withholds the whole JSON
// text, while the ZADD command can still carry inf.
TEST_F(ZSetRequests, InfiniteScoresShowAndCopyOnlyAsCommands)
{
    cli({"ZADD", "z", "+inf", "top", "1.5", "mid"});
    ZSetKeyView view(zsetContext(), prompts.prompts());
    view.resize(700, 400);
    view.show();
    view.start();
    ASSERT_TRUE(test::waitUntil([&] { return view.model()->rows().size() == 2; }));
    EXPECT_EQ(view.model()->rows()[1].name, "inf");
    // Ascending order puts mid, with 1.5, in row 0 and top in row 1, so this selection has finite
    // scores only and copies as JSON.
    view.tableView()->selectRow(0);
    EXPECT_TRUE(view.jsonCopyText().value_or("").contains("\"content\": \"mid\""));
    view.tableView()->selectAll();
    EXPECT_FALSE(view.jsonCopyText());
    // Scores and members quoted where the console needs it ("." is punctuation).
    EXPECT_EQ(view.zaddCopyText(), "ZADD z \"1.5\" mid inf top");
}

// The score editor, opened from the table on a member scored 1.5: Save
// follows the typing; a number (inf and -inf included) is saved and closes
// the sheet; anything else is refused with the reason, sends nothing and
// keeps the sheet with the typed text and Save back, to correct or cancel.
TEST_F(ZSetRequests, ScoreEditorSavesNumbersAndRefusesEverythingElse)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QString typed;
        std::optional<double> stored; // none: refused
    };
    // Signs, a bare leading or trailing point and exponents are fine, so 1.5E-2 is stored as
    // 0.015. Hexadecimal 0x10 is refused although common C parsers read it, and 1e400 is refused
    // as too large for a double.
    const std::vector<Case> cases = {
        {"2", 2},      {"-3", -3},       {"+4", 4},          {"1.25", 1.25},  {".5", 0.5},
        {"5.", 5},     {"1e3", 1000},    {"1.5E-2", 0.015},  {"inf", inf},    {"-inf", -inf},
        {"+Inf", inf}, {"NaN", {}},      {"nan", {}},        {"", {}},        {"abc", {}},
        {"1x", {}},    {"0x10", {}},     {" 1", {}},         {"1 ", {}},      {"1 2", {}},
        {"1e400", {}}, {"--1", {}},
    };
    // The key is set and read on the test's own connection: a redis-cli
    // process for each of these would be most of the test's time.
    const auto score = [&] {
        const auto reply =
            test::sendNow(*redis, QStringLiteral("ZSCORE"), {QByteArray("z"), QByteArray("m")});
        const auto text = reply.ok() ? reply.value().string() : std::nullopt;
        // A missing member or failed read gives NaN, which equals nothing, so a comparison with it
        // fails and cannot pass by chance.
        return text ? std::stod(*text) : std::nan("");
    };
    const auto type = [](QLineEdit* field, const QString& text) {
        // Selecting and then deleting matters for the empty case: typing no keys over a selection
        // would leave the old text there.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    };
    // Pictures of the sheet are written only when this variable names a folder.
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Every case starts again from 1.5, since a saved case leaves its own score behind; DEL
        // also succeeds when the key is absent.
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("DEL"), {QByteArray("z")}).ok());
        ASSERT_TRUE(
            test::sendNow(*redis, QStringLiteral("ZADD"), {QByteArray("z"), QByteArray("1.5"), QByteArray("m")}).ok());
        ZSetKeyView view(zsetContext(), prompts.prompts());
        view.resize(600, 300);
        view.show();
        view.start();
        ASSERT_TRUE(test::waitUntil([&] { return view.model()->rows().size() == 1 && !view.model()->busy(); }));
        view.editName(0);
        // The guarded pointer turns null if the sheet is destroyed, so the waits below can accept
        // a sheet that is either deleted or merely hidden.
        QPointer<NumericFieldEditViewController> sheet = view.findChild<NumericFieldEditViewController*>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->label()->text(), QStringLiteral("Score:"));
        EXPECT_EQ(sheet->textField()->text(), QStringLiteral("1.5"));
        EXPECT_FALSE(sheet->saveChangeButton()->isEnabled());
        // The text goes through empty and back to 1.5, so Save has to compare with the opening
        // text and not just remember that something was typed.
        type(sheet->textField(), QStringLiteral("1.5"));
        EXPECT_FALSE(sheet->saveChangeButton()->isEnabled()) << "the text it opened with";
        type(sheet->textField(), c.typed);
        // Save is enabled for invalid and empty text as well; the number is judged when Save is
        // clicked, not while typing.
        ASSERT_TRUE(sheet->saveChangeButton()->isEnabled());

        // prompts outlives the passes of this loop and gathers their alerts, so each case counts
        // from where the last one ended.
        const std::size_t alertsBefore = prompts.alerts.size();
        // Forgets the commands that loaded the page, leaving only what the click sends.
        redis->clear();
        sheet->saveChangeButton()->click();
        if (c.stored) {
            ASSERT_TRUE(test::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
            EXPECT_EQ(score(), *c.stored);
            EXPECT_EQ(prompts.alerts.size(), alertsBefore);
            continue;
        }
        ASSERT_TRUE(test::waitUntil([&] { return prompts.alerts.size() == alertsBefore + 1; }));
        EXPECT_EQ(prompts.alerts.back().messageText, QStringLiteral("Unable to update score"));
        EXPECT_EQ(prompts.alerts.back().informativeText, QStringLiteral("The score is not a valid number."));
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(sheet->isSaving());
        EXPECT_TRUE(sheet->saveChangeButton()->isVisible());
        EXPECT_TRUE(sheet->saveChangeButton()->isEnabled());
        EXPECT_EQ(sheet->textField()->text(), c.typed);
        EXPECT_TRUE(redis->sentNamed("EVAL").empty());
        EXPECT_EQ(score(), 1.5);
        if (c.typed == QStringLiteral("abc") && !folder.isEmpty()) {
            EXPECT_TRUE(sheet->grab().save(QDir(folder).filePath(QStringLiteral("score-editor-refused.png"))));
        }
    }
}

// A score the server side refuses (the member went meanwhile) asks what to
// do; Cancel keeps the sheet with the typing, and Escape then closes it
// and sends nothing.
TEST_F(ZSetRequests, ScoreEditorShowsTheServersRefusalAndCancels)
{
    // n keeps the key alive once m is removed, so the save meets an existing key that lacks the
    // member.
    cli({"ZADD", "z", "1.5", "m", "2", "n"});
    ZSetKeyView view(zsetContext(), prompts.prompts());
    view.resize(600, 300);
    view.show();
    view.start();
    ASSERT_TRUE(test::waitUntil([&] { return view.model()->rows().size() == 2 && !view.model()->busy(); }));
    view.editName(0);
    QPointer<NumericFieldEditViewController> sheet = view.findChild<NumericFieldEditViewController*>();
    ASSERT_TRUE(sheet);
    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_TRUE(sheet->grab().save(QDir(folder).filePath(QStringLiteral("score-editor.png"))));
    }
    sheet->textField()->selectAll();
    QTest::keyClicks(sheet->textField(), QStringLiteral("3"));
    // The removal comes after the sheet has opened and before Save, so the sheet still believes in
    // the score 1.5.
    cli({"ZREM", "z", "m"});
    sheet->saveChangeButton()->click();
    // In the view this conflict is put as a question with choices, not as the alert used for a bad
    // number.
    ASSERT_TRUE(test::waitUntil([&] { return !prompts.chosen.empty(); }));
    EXPECT_EQ(prompts.chosen.back().title, QStringLiteral("The key has changed"));
    EXPECT_EQ(prompts.chosen.back().button, QStringLiteral("Overwrite|Reload|Cancel"));
    EXPECT_TRUE(prompts.alerts.empty());
    ASSERT_TRUE(sheet);
    // The question can be recorded before the sheet has dealt with the answer, so the return of
    // Save is waited for.
    ASSERT_TRUE(test::waitUntil([&] { return sheet && sheet->saveChangeButton()->isEnabled(); }));
    EXPECT_TRUE(sheet->saveChangeButton()->isVisible());
    EXPECT_TRUE(sheet->saveChangeButton()->isEnabled());
    EXPECT_EQ(sheet->textField()->text(), QStringLiteral("3"));
    EXPECT_EQ(line({"ZSCORE", "z", "m"}), "");

    // Drops the traffic of the refused save, so that anything sent by Escape would stand out.
    redis->clear();
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
    EXPECT_TRUE(redis->sent().empty());
    EXPECT_EQ(line({"ZSCORE", "z", "n"}), "2");
}

TEST(GeoMap, APinOnlyWithBothCoordinates)
{
    GEOMapViewController map;
    map.resize(520, 300);
    // Both coordinates are set before the map is shown, because showing it is what reads them.
    map.lon = 13.361389;
    map.lat = 38.115556;
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    const auto pin = map.pinPosition();
    ASSERT_TRUE(pin);
    // The middle of the 520 by 300 map is x 260, y 150. Widget y grows downwards, so a place north
    // of the equator has the smaller y.
    EXPECT_GT(pin->x(), 260);  // east of Greenwich
    EXPECT_LT(pin->y(), 150);  // north of the equator
    map.lat = 0; // read once, when shown
    // Had the new latitude been read again, the pin would have moved down to the equator.
    EXPECT_EQ(map.pinPosition(), pin);

    GEOMapViewController empty;
    // Only the longitude is given; half a position must yield no pin, not one at an assumed
    // latitude.
    empty.lon = 1;
    empty.show();
    EXPECT_FALSE(empty.pinPosition());
}

} // namespace
} // namespace dravo
