/*
 * Checks the metrics and logging helpers without a server. Metrics go to a recording back end
 * shared by the tests, so totals are compared with a value read beforehand, and a test that swaps
 * the factory or a gauge puts the old one back. Logging tests write through Logger into a
 * RecordingLogHandler and inspect the records. The last two tests compare masked command words and
 * masked server texts with tables of expected results.
 */
#include "RecordingMetrics.h"
#include "client/RedisLogging.h"
#include "client/RedisMetrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

using test::recordingMetrics;

TEST(RedisMetricsTest, LabelsFromRawValues)
{
    for (auto label : RedisMetrics::allLabels) {
        // Raw value and label must convert back into each other, while the text form adds a prefix
        // that the lookup does not accept.
        EXPECT_EQ(RedisMetrics::labelFromRawValue(RedisMetrics::rawValue(label)), label);
        EXPECT_EQ(RedisMetrics::textForm(label), "Vantor." + std::string(RedisMetrics::rawValue(label)));
    }
    // The match is exact: a prefix, a different first letter, an empty string and a trailing space
    // are each refused.
    for (const char* refused : {"Vantor.commandRoundTripTime", "CommandRoundTripTime", "", "commandRoundTripTime "})
        EXPECT_EQ(RedisMetrics::labelFromRawValue(refused), std::nullopt) << refused;
}

TEST(RedisMetricsTest, IncrementalGaugeRecordsTheCountAfterEachChange)
{
    RedisMetrics::IncrementalGauge gauge(Gauge("test.incremental"));
    gauge.increment();
    gauge.increment();
    gauge.increment();
    gauge.decrement();
    EXPECT_EQ(gauge.currentCount(), 2);
    // The gauge receives the running count and not the change, so three increments and a decrement
    // read 1, 2, 3, 2.
    EXPECT_EQ(recordingMetrics().gaugeValues("test.incremental"), (std::vector<std::int64_t>{1, 2, 3, 2}));

    RedisMetrics::IncrementalGauge negative(Gauge("test.negative"));
    // The count is not held at zero.
    negative.decrement();
    EXPECT_EQ(recordingMetrics().gaugeValues("test.negative"), std::vector<std::int64_t>{-1});

    RedisMetrics::IncrementalGauge reset(Gauge("test.reset"));
    reset.increment(5);
    reset.reset();
    EXPECT_EQ(reset.currentCount(), 0);
    // increment(5) is recorded once as 5, not as five steps, and the reset records its 0 as well.
    EXPECT_EQ(recordingMetrics().gaugeValues("test.reset"), (std::vector<std::int64_t>{5, 0}));
}

TEST(RedisMetricsTest, CountersAndTimersSayWhetherTheirValuesGoAnywhere)
{
    EXPECT_TRUE(Counter("test.recorded").records());
    EXPECT_TRUE(Timer("test.recorded.timer").records());
    // Kept so that the recording back end can be put back; other tests read their values from it.
    const auto recording = MetricsSystem::factory();
    MetricsSystem::bootstrap(nullptr);  // back to the factory that drops everything
    const Counter dropped("test.dropped");
    const Timer droppedTimer("test.dropped.timer");
    MetricsSystem::bootstrap(recording);
    // Asked after the recording factory is back: a metric keeps the back end it was made with.
    EXPECT_FALSE(dropped.records());
    EXPECT_FALSE(droppedTimer.records());
}

TEST(RedisMetricsTest, LibraryMetricsUseTheirNames)
{
    // Other tests in the same process may have raised this counter, so only the difference is
    // checked.
    const auto before = recordingMetrics().counterTotal("Vantor.commandSuccessCount");
    RedisMetrics::commandSuccessCount().increment();
    EXPECT_EQ(recordingMetrics().counterTotal("Vantor.commandSuccessCount"), before + 1);
    RedisMetrics::commandRoundTripTime().recordNanoseconds(1234);
    EXPECT_EQ(recordingMetrics().timerValues("Vantor.commandRoundTripTime").back(), 1234);

    // The gauges are replaceable; later uses go to the replacement.
    auto original = RedisMetrics::activeConnectionCount();
    auto replacement = std::make_shared<RedisMetrics::IncrementalGauge>(Gauge("test.replacement"));
    RedisMetrics::setActiveConnectionCount(replacement);
    RedisMetrics::activeConnectionCount()->increment();
    EXPECT_EQ(replacement->currentCount(), 1);
    // The gauge is shared by the whole process, so the original has to return before other code
    // counts on it.
    RedisMetrics::setActiveConnectionCount(original);
    EXPECT_EQ(RedisMetrics::activeConnectionCount(), original);
}

TEST(LoggingTest, LevelsFilterAndBuildersRunOnlyWhenAdmitted)
{
    auto records = std::make_shared<RecordingLogHandler>();
    Logger logger("test", records, LogLevel::notice);
    // Counts runs of both builders, the one for metadata and the one for the message.
    int built = 0;
    auto metadata = [&] {
        ++built;
        return LogMetadata{{"k", "v"}};
    };
    logger.log(LogLevel::info, "dropped", metadata);
    logger.log(LogLevel::debug, [&] {
        ++built;
        return std::string("dropped");
    });
    logger.info("dropped");
    logger.log(LogLevel::notice, "kept notice", metadata);
    logger.warning("kept warning");
    // Only the notice record ran its builder; the info metadata and the debug message below the
    // level were never built.
    EXPECT_EQ(built, 1);
    const auto seen = records->records();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].level, LogLevel::notice);
    EXPECT_EQ(seen[0].message, "kept notice");
    EXPECT_EQ(seen[0].metadata, (LogMetadata{{"k", "v"}}));
    EXPECT_EQ(seen[0].label, "test");
    EXPECT_EQ(seen[1].level, LogLevel::warning);
}

TEST(LoggingTest, CopiesCarryTheirOwnMetadata)
{
    auto records = std::make_shared<RecordingLogHandler>();
    Logger base("test", records, LogLevel::trace);
    Logger copy = base;
    copy.setMetadata(std::string(RedisLogging::MetadataKeys::connectionID), "id-1");
    copy.trace("hello");
    base.trace("plain");
    // The copy writes to the same handler but holds its own metadata, so the id set on it must not
    // show up in base.
    EXPECT_FALSE(base.metadataValue("vntor_conn_id"));
    const auto seen = records->records();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].metadata.at("vntor_conn_id"), "id-1");
    EXPECT_TRUE(seen[1].metadata.empty());

    // The shared base loggers hand out copies.
    auto a = RedisLogging::defaultConnectionLogger();
    // If the function gave out the shared logger itself, this key would be found by the second
    // call.
    a.setMetadata("x", "y");
    EXPECT_FALSE(RedisLogging::defaultConnectionLogger().metadataValue("x"));
    EXPECT_EQ(a.label(), "Vantor.RedisConnection");
    EXPECT_EQ(RedisLogging::defaultPoolLogger().label(), "Vantor.RedisConnectionPool");
    EXPECT_EQ(RedisLogging::defaultDiscoveryLogger().label(), "Vantor.RedisServiceDiscoveryClient");
}

TEST(RedisLoggingTest, SecretsAreMaskedInCommandWords)
{
    const std::string m(RedisLogging::mask);
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> logged;
    };
    // What is masked depends on the command: all arguments of AUTH, one or two words after an AUTH
    // or AUTH2 option, the value after a password setting in CONFIG SET, and ACL SETUSER modifiers
    // behind their first character. Names match in either letter case and are logged as written.
    // AUTH as a key of GET, or a setting's name in CONFIG GET, stays readable.
    const std::vector<Case> cases = {
        {{"AUTH", "pw"}, {"AUTH", m}},
        {{"auth", "user", "pw"}, {"auth", m, m}},
        {{"HELLO", "3", "AUTH", "user", "pw", "SETNAME", "x"}, {"HELLO", "3", "AUTH", m, m, "SETNAME", "x"}},
        {{"MIGRATE", "h", "1", "", "0", "5000", "AUTH", "pw", "KEYS", "a"},
         {"MIGRATE", "h", "1", "", "0", "5000", "AUTH", m, "KEYS", "a"}},
        {{"MIGRATE", "h", "1", "k", "0", "5000", "auth2", "u", "pw"}, {"MIGRATE", "h", "1", "k", "0", "5000", "auth2", m, m}},
        {{"CONFIG", "SET", "maxmemory", "1mb", "requirepass", "pw", "MasterAuth", "pw2"},
         {"CONFIG", "SET", "maxmemory", "1mb", "requirepass", m, "MasterAuth", m}},
        {{"ACL", "SETUSER", "bob", "on", ">pw", "<old", "#abc", "!def", "~*", "+@all"},
         {"ACL", "SETUSER", "bob", "on", ">" + m, "<" + m, "#" + m, "!" + m, "~*", "+@all"}},
        {{"GET", "AUTH"}, {"GET", "AUTH"}},
        {{"CONFIG", "GET", "requirepass"}, {"CONFIG", "GET", "requirepass"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedisLogging::redactSecrets(c.words), c.logged) << (c.words.empty() ? "" : c.words[0]);
}

TEST(RedisLoggingTest, EchoedSecretsAreMaskedWhereverTheyStand)
{
    const std::string m(RedisLogging::mask);
    struct Case {
        std::vector<std::string> words;
        std::string text, logged;
    };
    // Where one secret begins another, the longer has to be replaced first: masking pw before
    // pw-long would leave "-long" in the text. An empty secret, as in a lone ">", changes nothing.
    // The explicit length 6 keeps the bytes after the NUL in the word, which a plain literal would
    // lose.
    const std::vector<Case> cases = {
        {{"ACL", "SETUSER", "bob", ">pw-long", ">pw"}, "'>pw-long' and '>pw'", "'>" + m + "' and '>" + m + "'"},
        {{"AUTH", "user", "secret"}, "secret user secret", m + " " + m + " " + m},
        {{"CONFIG", "SET", "requirepass", "abc"}, "argument 'requirepass'", "argument 'requirepass'"},
        {{"GET", "secret"}, "secret", "secret"},
        {{"ACL", "SETUSER", "bob", ">"}, "modifier '>'", "modifier '>'"},
        // As the server writes an argument: line breaks as spaces, cut at a NUL.
        {{"ACL", "SETUSER", "bob", "<ab\r\ncd\nef"}, "modifier '<ab  cd ef': no", "modifier '<" + m + "': no"},
        {{"ACL", "SETUSER", "bob", std::string("<ab\0cd", 6)}, "modifier '<ab': no", "modifier '<" + m + "': no"},
        {{"CONFIG", "SET", "requirepass", "x\ny"}, "x\ny, x y", m + ", " + m},
    };
    // The secrets come from the command's words, so the same text is masked for one command and
    // left alone for another, as the GET case shows.
    for (const auto& c : cases)
        EXPECT_EQ(RedisLogging::redactEchoedSecrets(c.text, RedisLogging::secretsOf(c.words)), c.logged) << c.text;
}

}  // namespace
}  // namespace vantor
