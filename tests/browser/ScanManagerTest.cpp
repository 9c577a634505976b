#include "BrowserTestSupport.h"

#include "browser/ScanManager.h"
#include "runtime/RuntimeError.h"

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::RESPValue;

struct Batch {
    bool scanContinues;
    QList<RedisKey> keys;
};

class RecordingDelegate : public ScanManagerDelegate {
public:
    void didScanKeys(bool scanContinues, const QList<RedisKey>& keys) override { batches.push_back({scanContinues, keys}); }
    void didFailScan(const vantor::Error&) override { ++failures; }
    std::vector<Batch> batches;
    int failures = 0;
};

class Scanner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
    }
    void connect(qint64 iterSize)
    {
        redis = test::connectTo(*server);
        ASSERT_TRUE(redis);
        scanner = ScanManager::make(redis, iterSize);
        scanner->setDelegate(&delegate);
    }
    bool idle() { return test::waitUntil([&] { return !scanner->scanning(); }); }

    std::unique_ptr<vantor::test::RedisServer> server;
    std::shared_ptr<test::RecordingRedis> redis;
    std::shared_ptr<ScanManager> scanner;
    RecordingDelegate delegate;
};

TEST_F(Scanner, ProbeWithoutPatternReportsTheKeyOrItsAbsence)
{
    server->cli({"HSET", "k1", "f", "v"});
    connect(1000);
    scanner->start(QString(), QStringLiteral("k1"));
    ASSERT_TRUE(test::waitUntil([&] { return delegate.batches.size() == 1; }));
    EXPECT_FALSE(delegate.batches[0].scanContinues);
    ASSERT_EQ(delegate.batches[0].keys.size(), 1);
    EXPECT_EQ(delegate.batches[0].keys[0], (RedisKey{"k1", RedisKeyType::hash}));

    scanner->start(QString(), QStringLiteral("missing"));
    ASSERT_TRUE(test::waitUntil([&] { return delegate.batches.size() == 2; }));
    EXPECT_FALSE(delegate.batches[1].scanContinues);
    EXPECT_TRUE(delegate.batches[1].keys.isEmpty());
    EXPECT_TRUE(redis->sentNamed("SCAN").empty());
}

TEST_F(Scanner, PatternThatMatchesNothingDeliversOneEmptyBatchAtTheEnd)
{
    test::populateKeys(*server, 3000, "k:");
    connect(100);
    scanner->start(QStringLiteral("nothing*"), QString());
    ASSERT_TRUE(test::waitUntil([&] { return scanner->complete(); }, vantor::test::patienceMs));
    ASSERT_EQ(delegate.batches.size(), 1u);
    EXPECT_FALSE(delegate.batches[0].scanContinues);
    EXPECT_TRUE(delegate.batches[0].keys.isEmpty());
    EXPECT_GT(redis->sentNamed("SCAN").size(), 10u);
}

TEST_F(Scanner, FewMatchesPauseAfterTwoHundredRoundsAndScanMoreResumes)
{
    test::populateKeys(*server, 6000, "k:");
    for (int i = 0; i < 60; ++i)
        server->cli({"SET", "hit:" + std::to_string(i), "v"});
    connect(5);
    scanner->start(QStringLiteral("hit:*"), QString());
    ASSERT_TRUE(idle());
    if (scanner->complete() || scanner->keyCount() == 0)
        GTEST_SKIP() << "the first 201 rounds found nothing or everything";
    EXPECT_EQ(scanner->times(), 201);
    EXPECT_EQ(redis->sentNamed("SCAN").size(), 201u);
    EXPECT_FALSE(delegate.batches.back().scanContinues);
    for (std::size_t i = 0; i + 1 < delegate.batches.size(); ++i) {
        EXPECT_TRUE(delegate.batches[i].scanContinues);
        EXPECT_FALSE(delegate.batches[i].keys.isEmpty()) << "empty batches are not delivered mid-scan";
    }
    scanner->scanMore();
    ASSERT_TRUE(idle());
    EXPECT_GT(redis->sentNamed("SCAN").size(), 202u) << "the round count starts again";
}

TEST_F(Scanner, FirstRoundIsFollowedAndTheScanPausesAtAHundredKeys)
{
    test::populateKeys(*server, 5000, "k:");
    connect(400);
    scanner->start(QStringLiteral("k:*"), QString());
    ASSERT_TRUE(idle());
    const auto scans = redis->sentNamed("SCAN");
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].args, (QStringList{"0", "MATCH", "k:*", "COUNT", "200"}));
    EXPECT_EQ(scans[1].args.value(4), "400");
    ASSERT_EQ(delegate.batches.size(), 2u);
    EXPECT_TRUE(delegate.batches[0].scanContinues);
    EXPECT_FALSE(delegate.batches[1].scanContinues);

    // Once past a hundred keys every Scan More is exactly one round.
    scanner->scanMore();
    ASSERT_TRUE(idle());
    EXPECT_EQ(redis->sentNamed("SCAN").size(), 3u);
}

TEST_F(Scanner, StaleMalformedAndFailedReplies)
{
    connect(1000);
    scanner->start(QStringLiteral("*"), QString());
    const qint64 old = scanner->epoch();
    scanner->start(QStringLiteral("other*"), QString());
    ASSERT_TRUE(scanner->scanning());
    // A reply of the earlier scan changes nothing; the new round stays in flight.
    const auto names = RESPValue::array({RESPValue::bulkText("stale")});
    scanner->handleScanReply(old, true, RESPValue::array({RESPValue::bulkText("7"), names}));
    EXPECT_TRUE(scanner->scanning());
    EXPECT_FALSE(scanner->cursor());
    EXPECT_TRUE(delegate.batches.empty());
    ASSERT_TRUE(idle());
    delegate.batches.clear();

    const qint64 now = scanner->epoch();
    // A reply of the wrong shape ends the round silently.
    scanner->handleScanReply(now, false, RESPValue::integer(3));
    EXPECT_FALSE(scanner->scanning());
    EXPECT_TRUE(delegate.batches.empty());
    // A non-string name is skipped.
    scanner->handleScanReply(now, false,
                             RESPValue::array({RESPValue::bulkText("0"),
                                               RESPValue::array({RESPValue::integer(5), RESPValue::bulkBytes("\xff")})}));
    ASSERT_EQ(delegate.batches.size(), 1u);
    EXPECT_EQ(delegate.batches[0].keys, (QList<RedisKey>{RedisKey{"\xff", std::nullopt}}));
    // A failed round reports and leaves the cursor for a retry.
    scanner->handleScanReply(now, false, vantor::Error(vantor::RuntimeError{vantor::RuntimeError::Kind::cancelled, "x"}));
    EXPECT_EQ(delegate.failures, 1);
    EXPECT_EQ(scanner->cursor(), QString("0"));
}

TEST_F(Scanner, StopThenScanMoreRepeatsTheLastAnsweredCursor)
{
    test::populateKeys(*server, 5000, "k:");
    connect(50);
    scanner->start(QStringLiteral("k:*"), QString());
    ASSERT_TRUE(idle());
    const QString cursor = *scanner->cursor();
    const auto delivered = delegate.batches.size();
    scanner->scanMore();
    scanner->stop();
    EXPECT_FALSE(scanner->scanning());
    QTest::qWait(100);
    EXPECT_EQ(delegate.batches.size(), delivered) << "the stopped round's answer is dropped";
    scanner->scanMore();
    EXPECT_EQ(redis->sentNamed("SCAN").back().args.first(), cursor);
}

// A paused scan that is continued at once, again and again, has its next
// pages read ahead, one more with each quick continuation up to
// maxPagesAhead: the walk still hands over every key exactly once, each
// SCAN goes out with the cursor of the reply before it, and at most
// maxPagesAhead pages are asked for beyond those handed over. A restart
// drops the pages read ahead: nothing of the old walk reaches the new one.
TEST_F(Scanner, QuickContinuesReadPagesAheadWithoutLosingOrRepeatingKeys)
{
    test::populateKeys(*server, 3000, "k:");
    for (int i = 0; i < 40; ++i)
        server->cli({"SET", "other:" + std::to_string(i), "v"});
    const struct {
        qint64 iterSize;
        QString restartPattern; // empty: the walk runs to its end
        bool fillsReadAhead;    // the walk is long enough to read the most pages ahead
    } cases[] = {{150, QString(), true}, {700, QString(), false}, {150, QStringLiteral("other:*"), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iterSize);
        SCOPED_TRACE(c.restartPattern.toStdString());
        delegate.batches.clear();
        connect(c.iterSize);
        scanner->start(QStringLiteral("*"), QString());
        ASSERT_TRUE(idle());
        std::size_t continued = 0;
        bool filled = false;
        while (!scanner->complete()) {
            if (c.fillsReadAhead && scanner->pagesAhead() == ScanManager::maxPagesAhead && !filled) {
                // Every page ahead is asked for before the next is handed over.
                const std::size_t delivered = delegate.batches.size();
                ASSERT_TRUE(test::waitUntil([&] {
                    return redis->sentNamed("SCAN").size() == delivered + ScanManager::maxPagesAhead;
                }));
                filled = true;
                if (!c.restartPattern.isEmpty())
                    break;
            }
            scanner->scanMore();
            ++continued;
            ASSERT_TRUE(idle());
        }
        EXPECT_EQ(filled, c.fillsReadAhead);
        if (c.restartPattern.isEmpty()) {
            EXPECT_TRUE(scanner->readsAhead()) << "continued " << continued << " times";
            QSet<QByteArray> names;
            qsizetype total = 0;
            for (const Batch& b : delegate.batches) {
                total += b.keys.size();
                for (const RedisKey& key : b.keys)
                    names.insert(key.name);
            }
            EXPECT_EQ(names.size(), 3040);
            EXPECT_EQ(total, 3040) << "no key twice";
            const auto scans = redis->sentNamed("SCAN");
            EXPECT_LE(scans.size(), delegate.batches.size() + ScanManager::maxPagesAhead);
            QSet<QString> cursors;
            for (const auto& scan : scans)
                cursors.insert(scan.args.first());
            EXPECT_EQ(std::size_t(cursors.size()), scans.size()) << "no cursor asked for twice";
            continue;
        }
        delegate.batches.clear();
        scanner->start(c.restartPattern, QString());
        EXPECT_FALSE(scanner->readsAhead());
        ASSERT_TRUE(idle());
        while (!scanner->complete()) {
            scanner->scanMore();
            ASSERT_TRUE(idle());
        }
        QTest::qWait(50); // a dropped page would arrive by now
        qsizetype total = 0;
        for (const Batch& b : delegate.batches)
            for (const RedisKey& key : b.keys) {
                ++total;
                EXPECT_TRUE(key.name.startsWith("other:")) << key.name.toStdString();
            }
        EXPECT_EQ(total, 40);
    }
}

// The next round leaves as soon as a reply's cursor is read, before the
// page's names are copied and handed over: the walk still hands over every
// key once and in the server's own order (that of a second client's SCAN
// rounds with the same COUNTs), whether rounds follow by themselves, pause
// and are read ahead, or a walk read ahead is started over.
TEST_F(Scanner, RoundsSentAheadOfTheirPageKeepTheServersOrder)
{
    test::populateKeys(*server, 3000, "k:");
    for (int i = 0; i < 60; ++i)
        server->cli({"SET", "hit:" + std::to_string(i), "v"});
    const struct {
        QString pattern;
        qint64 iterSize;
        QString before; // a walk started over once it has read the most pages ahead
    } cases[] = {{QStringLiteral("hit:*"), 20, QString()},
                 {QStringLiteral("*"), 150, QString()},
                 {QStringLiteral("hit:*"), 150, QStringLiteral("*")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.toStdString() + " " + std::to_string(c.iterSize));
        const auto other = test::connectTo(*server);
        ASSERT_TRUE(other);
        auto serverOrder = [&] {
            QList<QByteArray> names;
            QString cursor = QStringLiteral("0");
            qint64 count = ScanManager::firstRoundCount;
            do {
                const auto reply = other->send(QStringLiteral("SCAN"), {cursor, QStringLiteral("MATCH"), c.pattern,
                                                                        QStringLiteral("COUNT"), count})
                                       .wait();
                if (!reply.ok())
                    return QList<QByteArray>();
                const auto page = ScanManager::readScanReply(reply.value());
                for (const RedisKey& key : page.keys)
                    names << key.name;
                cursor = page.cursor.value_or(QStringLiteral("0"));
                count = c.iterSize;
            } while (cursor != QStringLiteral("0"));
            return names;
        };
        // Until the server's tables are settled (no rehash under way), two
        // walks may differ.
        QList<QByteArray> expected;
        ASSERT_TRUE(test::waitUntil([&] {
            const QList<QByteArray> walk = serverOrder();
            return std::exchange(expected, walk) == walk && !walk.isEmpty();
        }));

        connect(c.iterSize);
        delegate.batches.clear();
        if (!c.before.isEmpty()) {
            scanner->start(c.before, QString());
            ASSERT_TRUE(idle());
            while (scanner->pagesAhead() < ScanManager::maxPagesAhead) {
                ASSERT_FALSE(scanner->complete());
                scanner->scanMore();
                ASSERT_TRUE(idle());
            }
            ASSERT_TRUE(test::waitUntil([&] { return scanner->pagesReadAhead() == ScanManager::maxPagesAhead; }));
        }
        delegate.batches.clear();
        scanner->start(c.pattern, QString());
        ASSERT_TRUE(idle());
        while (!scanner->complete()) {
            scanner->scanMore();
            ASSERT_TRUE(idle());
        }
        QList<QByteArray> walked;
        for (const Batch& b : delegate.batches)
            for (const RedisKey& key : b.keys)
                walked << key.name;
        EXPECT_EQ(walked, expected);
    }
}

// A page's names share one block: each stays valid and zero-terminated
// after the page and the other names are gone, and changing one never
// changes another.
TEST(ScanReply, NamesOutliveThePageAndChangeIndependently)
{
    using namespace std::string_view_literals;
    QList<RedisKey> keys;
    {
        const auto page = ScanManager::readScanReply(RESPValue::array(
            {RESPValue::bulkText("5"),
             RESPValue::array({RESPValue::bulkText("alpha"), RESPValue::bulkText(""), RESPValue::integer(1),
                               RESPValue::bulkBytes("n\0ul"sv), RESPValue::bulkText("omega")})}));
        EXPECT_EQ(page.cursor, QString("5"));
        keys = page.keys;
    }
    const QList<QByteArray> expected{"alpha", "", QByteArray("n\0ul", 4), "omega"};
    ASSERT_EQ(keys.size(), expected.size());
    for (qsizetype i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].name, expected[i]);
        EXPECT_EQ(keys[i].name.constData()[keys[i].name.size()], '\0') << i;
    }

    QByteArray first = keys[0].name;
    first.append("++");
    keys[1].name.append("x");
    EXPECT_EQ(first, "alpha++");
    EXPECT_EQ(keys[0].name, "alpha");
    EXPECT_EQ(keys[1].name, "x");
    EXPECT_EQ(keys[2].name, expected[2]);
    EXPECT_EQ(keys[3].name, "omega");

    // The last name over the block may grow in place.
    QByteArray last = keys[3].name;
    keys.clear();
    last.append(QByteArray(100, '!'));
    EXPECT_EQ(last, "omega" + QByteArray(100, '!'));
    EXPECT_EQ(first, "alpha++");
}

} // namespace
} // namespace dravo
