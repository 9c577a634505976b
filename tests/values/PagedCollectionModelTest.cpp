/*
 * Drives a paged model over a Redis-style cursor scan through a hand-fed delegate, then checks the
 * search patterns as plain functions. A fixture starts the model, which sends its first page
 * request; the test then answers or fails the oldest waiting request and runs the event loop so
 * that the model can react, perhaps with a further request. Replies therefore arrive exactly when
 * a test says so, which makes late, empty and failed pages repeatable. Requests stay recorded
 * after they are answered, so a test can check the cursor and count the model chose.
 */
#include "ValuesTestSupport.h"

#include "platform/MainThreadExecutor.h"
#include "values/PagedCollectionModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace dravo {
namespace {

using vantor::Future;
using vantor::Promise;

// A delegate whose replies the test gives: each request waits in a queue
// until the test answers it.
class ScriptedDelegate : public PagedCollectionDelegate {
public:
    // Grows for the whole test, while pending holds just the unanswered requests. The two line up
    // by index only until the first answer.
    std::vector<PageRequest> requests;
    std::vector<Promise<Page>> pending;
    int deletes = 0;

    Future<std::optional<qint64>> contentLength() override
    {
        return vantor::makeSucceededFuture(MainThreadExecutor::shared(), length);
    }
    void followRename(const QByteArray&) override {}
    // The request is recorded and its promise queued in the same call, so pending keeps the order
    // of asking. The caller gets a future that stays open until answer or fail takes that promise.
    Future<Page> fetchPage(const PageRequest& request) override
    {
        requests.push_back(request);
        pending.emplace_back(MainThreadExecutor::shared());
        return pending.back().futureResult();
    }
    // Content writes and field updates share one promise, so completing it settles whichever is
    // running. A test that needs a second write still open must put in a new promise first.
    Future<void> setContent(const Field&, const QByteArray&) override { return write.futureResult(); }
    Future<void> updateField(const Field&, const Field&) override { return write.futureResult(); }
    // Completes at once and only counts the call. No rows are removed here, so a test sets the
    // length and rows that the model sees after a delete.
    Future<void> deleteFields(const std::vector<Field>&, bool) override
    {
        ++deletes;
        return vantor::makeSucceededFuture(MainThreadExecutor::shared());
    }

    // Answers the oldest open request.
    void answer(QString cursor, int rows, int firstRow = 0)
    {
        Page page;
        page.nextCursor = std::move(cursor);
        for (int i = 0; i < rows; ++i)
            page.rows.push_back(Field{QByteArray::number(firstRow + i), "v"});
        // The promise leaves the queue before it is completed, because the model may ask for more
        // in response; that new request must join the queue behind the others and not be mixed up
        // with the one just answered.
        auto promise = pending.front();
        pending.erase(pending.begin());
        promise.succeed(std::move(page));
        QCoreApplication::processEvents();
    }
    void fail(const QString& message)
    {
        auto promise = pending.front();
        pending.erase(pending.begin());
        promise.fail(DravoError::redisError(message));
        QCoreApplication::processEvents();
    }
    std::vector<int> counts() const
    {
        std::vector<int> out;
        for (const auto& r : requests)
            out.push_back(r.count);
        return out;
    }

    // Read at each contentLength call, so a test can change it between loads. No value means the
    // length is unknown.
    std::optional<qint64> length;
    Promise<void> write{MainThreadExecutor::shared()};
};

// The delegate is declared before the model, so it is destroyed after it: the model holds a plain
// pointer to it. The length is set before start, and the events run here leave the first page
// request waiting in pending.
struct Fixture {
    explicit Fixture(int pageSize, std::optional<qint64> length = std::nullopt)
    {
        delegate.length = length;
        model = std::make_unique<PagedCollectionModel>(&delegate, pageSize);
        model->start();
        QCoreApplication::processEvents();
    }
    ScriptedDelegate delegate;
    std::unique_ptr<PagedCollectionModel> model;
};

// Each reply carries a cursor other than "0", so only the model's own limits can end the page. It
// stops once half the page size is reached (10 rows a reply, page size 100: 50 rows after five
// replies) or after six replies (3 rows each: 18 rows).
TEST(PagedCollectionModel, ShortPagesAreToppedUpWithAGrowingCount)
{
    struct Case {
        int pageSize;
        int rowsPerReply;
        std::vector<int> counts;
        int rows;
    };
    const std::vector<Case> cases = {
        {100, 3, {100, 1000, 1000, 1000, 1000, 1000}, 18},
        {100, 10, {100, 100, 100, 100, 1000}, 50},
        {150, 1, {150, 1000, 1000, 1000, 1000, 1000}, 6},
        {600, 1, {600, 1200, 1200, 1200, 1200, 1200}, 6},
        {1, 0, {1}, 0}, // 1 / 2 is 0: never a further fetch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pageSize);
        Fixture f(c.pageSize);
        // Ends only because the model stops asking; each answer may put one more request in the
        // queue.
        while (!f.delegate.pending.empty())
            f.delegate.answer("17", c.rowsPerReply);
        EXPECT_EQ(f.delegate.counts(), c.counts);
        EXPECT_EQ(int(f.model->rows().size()), c.rows);
        EXPECT_FALSE(f.model->busy());
        EXPECT_TRUE(f.model->canGoForward());
    }
}

TEST(PagedCollectionModel, TheInitialCursorEndsThePageAtOnce)
{
    Fixture f(100, 0);
    // No rows is below half a page, which would normally bring a further fetch, but cursor "0"
    // means the scan is complete.
    f.delegate.answer("0", 0);
    EXPECT_EQ(f.delegate.requests.size(), 1u);
    EXPECT_EQ(f.model->cachedPageCount(), 1);
    EXPECT_FALSE(f.model->canGoForward());
    EXPECT_EQ(f.model->countLabel(0), "0 rows");
    EXPECT_EQ(f.model->pageLabel(), " Page 1 of 1 ");
}

TEST(PagedCollectionModel, LabelsAndCachedPagesBackAndForth)
{
    Fixture f(100, 250);
    // 250 rows at 100 a page round up to 3 pages. The "~" stays until a reply with cursor "0"
    // shows where the last page really is.
    EXPECT_EQ(f.model->pageLabel(), " Page 1 of ~3 ");
    EXPECT_EQ(f.model->countLabel(0), "Loading...");
    f.delegate.answer("5", 100);
    EXPECT_EQ(f.model->pageLabel(), " Page 1 of ~3 ");
    EXPECT_EQ(f.model->countLabel(0), "250 rows");
    EXPECT_EQ(f.model->countLabel(3), "3 of 250 selected");
    f.model->nextPage();
    f.delegate.answer("9", 100, 100);
    f.model->nextPage();
    f.delegate.answer("0", 50, 200);
    EXPECT_EQ(f.model->pageLabel(), " Page 3 of 3 ");
    EXPECT_FALSE(f.model->canGoForward());
    f.model->previousPage();
    f.model->previousPage();
    EXPECT_EQ(f.model->rows().front().name, "0");
    f.model->nextPage();
    EXPECT_EQ(f.model->rows().front().name, "100");
    EXPECT_EQ(f.delegate.requests.size(), 3u); // back and forth asked nothing
    // The length counts unfiltered rows, so under a search neither label may show a total.
    f.model->setSearchCriteria(SearchCriteria{SearchCriteria::Target::name, SearchCriteria::Strategy::contains, "x"});
    f.delegate.answer("0", 1);
    EXPECT_EQ(f.model->pageLabel(), " Page 1 ");
    EXPECT_EQ(f.model->countLabel(0), "");
    EXPECT_EQ(f.model->countLabel(1), "1 selected");
}

TEST(PagedCollectionModel, ReloadOnAMiddlePageRefetchesItFromTheCursorBeforeIt)
{
    Fixture f(10);
    f.delegate.answer("c1", 10);
    for (const char* cursor : {"c2", "c3", "c4", "c5"}) {
        f.model->nextPage();
        f.delegate.answer(cursor, 10);
    }
    f.model->previousPage();
    f.model->previousPage();
    ASSERT_EQ(f.model->currentPage(), 3);
    // Page 1 starts at "0", page 2 at "c1" and page 3 at "c2", so reloading page 3 must ask from
    // "c2". Pages 4 and 5 followed from the old reply and are dropped, which leaves 3 of the 5
    // cached pages.
    f.model->reloadCurrentPage();
    EXPECT_EQ(f.delegate.requests.back().cursor, "c2");
    f.delegate.answer("c3", 10);
    EXPECT_EQ(f.model->cachedPageCount(), 3);
    EXPECT_EQ(f.model->currentPage(), 3);
}

TEST(PagedCollectionModel, APageOfAnEarlierSearchIsDropped)
{
    Fixture f(10);
    f.model->setSearchCriteria(SearchCriteria{SearchCriteria::Target::name, SearchCriteria::Strategy::contains, "a"});
    // The new search does not withdraw the first request, so both are open and the older one is
    // answered first. Its rows start at "1000" to tell them apart from the search's own.
    ASSERT_EQ(f.delegate.pending.size(), 2u);
    f.delegate.answer("0", 7, 1000); // the unfiltered first page arrives late
    EXPECT_TRUE(f.model->rows().empty());
    EXPECT_TRUE(f.model->busy());
    f.delegate.answer("0", 2);
    ASSERT_EQ(f.model->rows().size(), 2u);
    EXPECT_EQ(f.model->rows().front().name, "0");
    EXPECT_EQ(f.model->cachedPageCount(), 1);
    // The same criteria again ask nothing.
    f.model->setSearchCriteria(SearchCriteria{SearchCriteria::Target::name, SearchCriteria::Strategy::contains, "a"});
    EXPECT_TRUE(f.delegate.pending.empty());
}

TEST(PagedCollectionModel, AFilteredPageScansOnUntilFullOrStoppedAndSaysHowFar)
{
    const SearchCriteria rare{SearchCriteria::Target::name, SearchCriteria::Strategy::contains, "rare"};
    {
        // Far more rounds than an unfiltered page would take, until the page is full.
        Fixture f(10, 1000000);
        f.model->setSearchCriteria(rare);
        f.delegate.answer("0", 0); // the unfiltered first page, dropped
        for (int round = 0; round < 40; ++round)
            f.delegate.answer("c", 0);
        EXPECT_TRUE(f.model->searching());
        EXPECT_TRUE(f.model->countLabel(0).startsWith("Searching... about ")) << f.model->countLabel(0).toStdString();
        EXPECT_TRUE(f.model->countLabel(0).endsWith(" of 1000000 scanned")) << f.model->countLabel(0).toStdString();
        EXPECT_LE(f.delegate.requests.back().count, 10000);
        f.delegate.answer("c", 4);
        // 4 + 6 fills the page of 10 exactly.
        f.delegate.answer("c", 6);
        EXPECT_FALSE(f.model->busy());
        EXPECT_EQ(f.model->rows().size(), 10u);
        EXPECT_TRUE(f.model->canGoForward());
    }
    {
        // Stopped: the page shows what was found, and the next one goes on from there.
        Fixture f(10);
        f.model->setSearchCriteria(rare);
        f.delegate.answer("0", 0);
        f.delegate.answer("c1", 1);
        // A request is still open at this point. Its reply is taken in before the page ends, so
        // the next page starts from "c2"; starting from "c1" would scan that stretch twice.
        f.model->stopSearching();
        f.delegate.answer("c2", 0);
        EXPECT_FALSE(f.model->busy());
        EXPECT_EQ(f.model->rows().size(), 1u);
        f.model->nextPage();
        EXPECT_EQ(f.delegate.requests.back().cursor, "c2");
    }
    {
        // The end of the scan ends the page.
        Fixture f(10);
        f.model->setSearchCriteria(rare);
        f.delegate.answer("0", 0);
        f.delegate.answer("c", 0);
        f.delegate.answer("0", 2);
        EXPECT_FALSE(f.model->busy());
        EXPECT_EQ(f.model->rows().size(), 2u);
        EXPECT_FALSE(f.model->canGoForward());
    }
}

TEST(PagedCollectionModel, WrongTypeCallsBackOnceEvenFromAFurtherFetch)
{
    Fixture f(100);
    int called = 0;
    f.model->wrongTypeCallback = [&] { ++called; };
    QSignalSpy failed(f.model.get(), &PagedCollectionModel::pageFailed);
    // 2 rows are under half of 100, so the model asks again, and it is this second request that
    // fails.
    f.delegate.answer("3", 2);
    f.delegate.fail("(Redis) WRONGTYPE Operation against a key holding the wrong kind of value");
    EXPECT_EQ(called, 1);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(f.model->busy());
}

TEST(PagedCollectionModel, AnotherFailureLeavesTheBusyStateAndSaysWhy)
{
    Fixture f(10);
    f.delegate.answer("c1", 10);
    f.model->nextPage();
    QSignalSpy failed(f.model.get(), &PagedCollectionModel::pageFailed);
    f.delegate.fail("(Redis) LOADING Redis is loading the dataset in memory");
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(f.model->busy());
    EXPECT_EQ(f.model->currentPage(), 1);
    EXPECT_EQ(f.model->rows().size(), 10u);
    EXPECT_TRUE(f.model->pageError().contains("LOADING"));
    // The failed page was not cached and the position did not move, so the same step asks from
    // "c1" again.
    f.model->nextPage();
    EXPECT_EQ(f.delegate.requests.back().cursor, "c1");
}

TEST(PagedCollectionModel, ARowIsPatchedOnlyWhileItHoldsWhatTheWriteStartedFrom)
{
    Fixture f(10);
    f.delegate.answer("0", 3);
    auto write = f.model->setContent(1, "new");
    f.delegate.write.succeed();
    QCoreApplication::processEvents();
    ASSERT_TRUE(write.wait().ok());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.model->rows()[1], (Field{"1", "new"}));

    // A reload while the write runs: the fresh page is not overwritten.
    f.delegate.write = vantor::Promise<void>(MainThreadExecutor::shared());
    auto late = f.model->setContent(2, "late");
    // The reload is answered before the write finishes. The fresh row equals the old one, {"2",
    // "v"}, and is still not patched, so comparing row values alone would not be enough.
    f.model->reloadCurrentPage();
    f.delegate.answer("0", 3);
    f.delegate.write.succeed();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.model->rows()[2], (Field{"2", "v"}));
    EXPECT_FALSE(f.model->setContent(7, "x").wait().ok()); // outside the page
}

TEST(PagedCollectionModel, DeleteReloadsThePageShown)
{
    Fixture f(10);
    f.delegate.answer("c1", 10);
    f.model->nextPage();
    f.delegate.answer("c2", 10, 10);
    f.model->previousPage();
    f.delegate.length = 18;
    // The delete finishes during the event run below, and the reload follows it. Both cached pages
    // go, since removed rows shift what each page holds, and the count stays empty until the reply
    // comes.
    f.model->deleteRows({0, 1});
    QCoreApplication::processEvents();
    EXPECT_EQ(f.delegate.deletes, 1);
    EXPECT_EQ(f.model->cachedPageCount(), 0);
    EXPECT_EQ(f.delegate.requests.back().cursor, "0");
    f.delegate.answer("c1", 8);
    EXPECT_EQ(f.model->countLabel(0), "18 rows") << "the count is read again with the page";
}

TEST(SearchCriteria, PatternsAndLiteralMatching)
{
    using S = SearchCriteria::Strategy;
    // The server's MATCH looks for the text as it is.
    EXPECT_EQ(scanMatchPattern({{}, S::contains, "a*b"}), "*a\\*b*");
    // "[", "?" and the backslash are escaped, while "]" has no meaning without an open class and
    // stays bare. Only the closing star acts as a wildcard.
    EXPECT_EQ(scanMatchPattern({{}, S::beginsWith, "[x]?\\"}), "\\[x]\\?\\\\*");
    EXPECT_EQ(scanMatchPattern({{}, S::beginsWith, "a"}), "a*");
    EXPECT_EQ(scanMatchPattern({{}, S::endsWith, "a"}), "*a");
    EXPECT_EQ(scanMatchPattern({{}, S::matchesGlob, "a[bc]"}), "a[bc]");
    EXPECT_TRUE((SearchCriteria{{}, S::contains, "a*b"}.matches(QByteArray("xa*by"))));
    // As a wildcard the star would match "xx" here.
    EXPECT_FALSE((SearchCriteria{{}, S::contains, "a*b"}.matches(QByteArray("axxb"))));
    EXPECT_TRUE((SearchCriteria{{}, S::matchesGlob, "a?c"}.matches(QByteArray("abc"))));
    // The class takes "c" and stands for one byte, which "[" does not satisfy.
    EXPECT_FALSE((SearchCriteria{{}, S::matchesGlob, "a[c"}.matches(QByteArray("a[c"))));
    // As the server reads it: an unclosed class takes the rest, "?" is one byte.
    EXPECT_TRUE((SearchCriteria{{}, S::matchesGlob, "a[c"}.matches(QByteArray("ac"))));
    // These two bytes are one character in UTF-8, so "?" covers only the first and the second is
    // left over.
    EXPECT_FALSE((SearchCriteria{{}, S::matchesGlob, "?"}.matches(QByteArray("\xc3\xa9"))));
    const Field row{"name", "content"};
    // The text begins the content, not the name, so it matches for any and fails for name alone.
    EXPECT_TRUE((SearchCriteria{SearchCriteria::Target::any, S::beginsWith, "cont"}.matches(row)));
    EXPECT_FALSE((SearchCriteria{SearchCriteria::Target::name, S::beginsWith, "cont"}.matches(row)));
}

} // namespace
} // namespace dravo
