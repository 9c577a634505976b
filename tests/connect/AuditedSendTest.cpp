// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include <gtest/gtest.h>

#include "ConnectTestSupport.h"
#include "connect/AuditRedis.h"
#include "connect/RedisConnectionAuditable.h"
#include "model/DravoError.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::RESPValue;

// Runs RedisConnectionAuditable against a real redis-server started for each test. Commands go
// through redis, questions land in scripted, and the server's state is read back through cli,
// which bypasses the audited client and so adds nothing to the history.
class AuditedSend : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip leaves SetUp at once with the pointers still null. GoogleTest runs TearDown even
        // then, which is why that checks connection before closing it.
        if (!vantor::test::redisServerAvailable()) GTEST_SKIP() << "redis-server is not installed";
        server = std::make_unique<vantor::test::RedisServer>();
        auto address = vantor::SocketAddress::resolving(server->host(), server->port());
        ASSERT_TRUE(address.ok());
        auto opened = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                    vantor::EventLoopGroup::shared().next())
                          .wait();
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        connection = opened.value();
        redis = std::make_shared<RedisConnectionAuditable>(connection);
    }

    void TearDown() override {
        if (connection) (void)connection->close().wait();
    }

    // Called by the tests rather than by SetUp, so that one of them can send with no entry
    // registered. The id "config-1" is the one a protection level notification has to carry to
    // reach this record.
    std::shared_ptr<AuditRedis> registerAudit(bool alertMode) {
        return AuditRedis::make(QStringLiteral("config-1"), connection, alertMode);
    }

    std::string cli(std::vector<std::string> args) { return server->cli(args); }

    // Waits until the history holds n entries (appends arrive on the main loop).
    bool historyReaches(const AuditRedis& audit, std::size_t n) {
        return test::waitUntil([&] { return audit.history().size() >= n; }, vantor::test::patienceMs);
    }

    test::ScopedSettings settings;
    // Stands in for the user: answer 0 refuses, and a test that sets no answer gets its commands
    // accepted. Each question adds one element to asked, itself the list of commands shown
    // together.
    test::ScopedConfirmer scripted;
    // Members are destroyed in reverse order, so the client and its connection go before the
    // server they talk to.
    std::unique_ptr<vantor::test::RedisServer> server;
    std::shared_ptr<vantor::RedisConnection> connection;
    std::shared_ptr<RedisConnectionAuditable> redis;
};

TEST_F(AuditedSend, RefusedWriteIsNeitherSentNorRecorded) {
    auto audit = registerAudit(true);
    scripted.confirmer->answer = 0;
    auto result =
        test::awaitResult(redis->send(QStringLiteral("SET"), {QStringLiteral("k"), QStringLiteral("v")}));
    ASSERT_FALSE(result.ok());
    const auto* error = result.error().as<DravoError>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isUserCanceled());
    ASSERT_EQ(scripted.confirmer->asked.size(), 1u);
    EXPECT_EQ(scripted.confirmer->asked[0][0].name, QStringLiteral("SET"));
    // History entries arrive through the main loop, so an empty history proves something only
    // after the loop has had time to deliver a wrong one.
    test::spin(50);
    EXPECT_TRUE(audit->history().empty());
    EXPECT_EQ(cli({"EXISTS", "k"}), "0\n");
}

TEST_F(AuditedSend, AcceptedWriteIsRecordedThenSent) {
    auto audit = registerAudit(true);
    auto result =
        test::awaitResult(redis->send(QStringLiteral("SET"), {QStringLiteral("k"), QByteArray("v\xff", 2)}));
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(scripted.confirmer->asked.size(), 1u);
    ASSERT_TRUE(historyReaches(*audit, 1));
    EXPECT_EQ(audit->history()[0].command, QStringLiteral("SET"));
    // The byte 0xff is not valid UTF-8. Had the value passed through text, it would have become a
    // three-byte replacement character and the length 4 instead of 2.
    EXPECT_EQ(cli({"STRLEN", "k"}), "2\n");
}

TEST_F(AuditedSend, KnownReadsAndSkippedConfirmationGoUnasked) {
    auto audit = registerAudit(true);
    cli({"SET", "k", "v"});
    cli({"XADD", "s", "*", "f", "v"});
    // The subcommand decides for commands such as CONFIG or ACL, in either case and given as text
    // or as bytes. DEL is a write that goes unasked because its skip flag is set; it stands last
    // as it removes the key the others read.
    const struct {
        QString command;
        RedisArgs args;
        bool skip;
    } cases[] = {
        {QStringLiteral("GET"), {QStringLiteral("k")}, false},
        {QStringLiteral("INFO"), {QStringLiteral("server")}, false},
        {QStringLiteral("PING"), {}, false},
        {QStringLiteral("SELECT"), {2}, false},
        {QStringLiteral("CONFIG"), {QStringLiteral("GET"), QStringLiteral("maxmemory")}, false},
        {QStringLiteral("config"), {QByteArray("get"), QByteArray("databases")}, false},
        {QStringLiteral("CLIENT"), {QStringLiteral("LIST")}, false},
        {QStringLiteral("CLIENT"), {QStringLiteral("INFO")}, false},
        {QStringLiteral("ACL"), {QStringLiteral("LIST")}, false},
        {QStringLiteral("acl"), {QStringLiteral("whoami")}, false},
        {QStringLiteral("MEMORY"), {QStringLiteral("USAGE"), QStringLiteral("k")}, false},
        {QStringLiteral("OBJECT"), {QStringLiteral("ENCODING"), QStringLiteral("k")}, false},
        {QStringLiteral("SLOWLOG"), {QStringLiteral("GET"), 10}, false},
        {QStringLiteral("COMMAND"), {QStringLiteral("COUNT")}, false},
        {QStringLiteral("XINFO"), {QStringLiteral("STREAM"), QStringLiteral("s")}, false},
        {QStringLiteral("PUBSUB"), {QStringLiteral("CHANNELS")}, false},
        {QStringLiteral("JSON.GET"), {QStringLiteral("k")}, false},
        {QStringLiteral("DEL"), {QStringLiteral("k")}, true},
    };
    // Replies are ignored, since asking and recording are what is tested. Waiting for each one
    // before sending the next keeps the history in table order.
    for (const auto& c : cases) (void)test::awaitResult(redis->send(c.command, c.args, std::nullopt, c.skip));
    EXPECT_TRUE(scripted.confirmer->asked.empty());
    // Must stop the test on failure: the loop below indexes the history by table position.
    ASSERT_TRUE(historyReaches(*audit, std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(audit->history()[i].command, cases[i].command);
}

// Alert mode asks before everything that is not known only to read: the
// administrative subcommands that change the server, module commands and
// names nobody knows. Refused, none of them reaches the server.
TEST_F(AuditedSend, AdministrativeModuleAndUnknownCommandsAsk) {
    auto audit = registerAudit(true);
    scripted.confirmer->answer = 0;
    // These four commands give the server a state in which a leaked command would show: a user to
    // delete, and a slow log that is emptied and then, with its threshold at 0, logs every
    // command, the marker included.
    cli({"ACL", "SETUSER", "keep", "on", ">pw"});
    cli({"SLOWLOG", "RESET"});
    cli({"CONFIG", "SET", "slowlog-log-slower-than", "0"});
    cli({"SET", "slow", "slowlog-marker"});
    // A subcommand that changes something asks even where its siblings are known reads. CONFIG
    // without arguments has no subcommand to recognise, so it asks as well.
    const struct {
        QString command;
        RedisArgs args;
    } cases[] = {
        {QStringLiteral("CONFIG"), {QStringLiteral("SET"), QStringLiteral("maxmemory-policy"), QStringLiteral("allkeys-lru")}},
        {QStringLiteral("ACL"), {QStringLiteral("SETUSER"), QStringLiteral("intruder"), QStringLiteral("on")}},
        {QStringLiteral("ACL"), {QStringLiteral("DELUSER"), QStringLiteral("keep")}},
        {QStringLiteral("client"), {QByteArray("kill"), QByteArray("type"), QByteArray("normal")}},
        {QStringLiteral("MEMORY"), {QStringLiteral("PURGE")}},
        {QStringLiteral("SLOWLOG"), {QStringLiteral("RESET")}},
        {QStringLiteral("CLIENT"), {QStringLiteral("SETNAME"), QStringLiteral("renamed")}},
        {QStringLiteral("CONFIG"), {}},
        {QStringLiteral("JSON.SET"), {QStringLiteral("k"), QStringLiteral("$"), QStringLiteral("1")}},
        {QStringLiteral("JSON.DEL"), {QStringLiteral("k")}},
        {QStringLiteral("FT.DROPINDEX"), {QStringLiteral("idx")}},
        {QStringLiteral("NOSUCHCOMMAND"), {QStringLiteral("x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        // The list of questions grows through the whole loop, so each command is measured against
        // the count just before it: exactly one question more.
        const auto before = scripted.confirmer->asked.size();
        auto result = test::awaitResult(redis->send(c.command, c.args));
        ASSERT_EQ(scripted.confirmer->asked.size(), before + 1);
        EXPECT_EQ(scripted.confirmer->asked.back()[0].name, c.command);
        ASSERT_FALSE(result.ok());
        ASSERT_NE(result.error().as<DravoError>(), nullptr);
        EXPECT_TRUE(result.error().as<DravoError>()->isUserCanceled());
    }
    // The server saw none of them.
    EXPECT_EQ(cli({"CONFIG", "GET", "maxmemory-policy"}), "maxmemory-policy\nnoeviction\n");
    // Both directions are covered: "intruder" was not added and "keep" was not deleted.
    EXPECT_EQ(cli({"ACL", "USERS"}), "default\nkeep\n");
    // A SLOWLOG RESET that got through would have wiped the marker. Asking for 128 entries keeps
    // it from being cut off by the commands logged since, as the default reply is shorter.
    EXPECT_NE(cli({"SLOWLOG", "GET", "128"}).find("slowlog-marker"), std::string::npos);
    EXPECT_EQ(cli({"CLIENT", "GETNAME"}).find("renamed"), std::string::npos);
    test::spin(50);
    EXPECT_TRUE(audit->history().empty());
}

// A read sent first with a write pending asks for both.
TEST_F(AuditedSend, PendingWriteBehindAReadAsks) {
    registerAudit(true);
    scripted.confirmer->answer = 0;
    // GET alone would go out unasked; the pending CONFIG SET makes the group need consent, and a
    // single question lists both commands.
    auto result = test::awaitResult(redis->send(
        QStringLiteral("GET"), {QStringLiteral("k")},
        std::vector<PendingCommand>{{QStringLiteral("CONFIG"), {QStringLiteral("SET"), QStringLiteral("maxmemory"), 1}}},
        false));
    EXPECT_FALSE(result.ok());
    ASSERT_EQ(scripted.confirmer->asked.size(), 1u);
    EXPECT_EQ(scripted.confirmer->asked[0].size(), 2u);
}

TEST_F(AuditedSend, PendingCommandsAreShownTogether) {
    registerAudit(true);
    // The pending ZREM is there to be shown with the ZADD. The caller sends it separately
    // afterwards, with the skip flag set because the user has already agreed to it.
    auto first = test::awaitResult(redis->send(
        QStringLiteral("ZADD"), {QStringLiteral("z"), 1.5, QStringLiteral("new")},
        std::vector<PendingCommand>{{QStringLiteral("ZREM"), {QStringLiteral("z"), QStringLiteral("old")}}},
        false));
    ASSERT_TRUE(first.ok());
    auto second = test::awaitResult(redis->send(
        QStringLiteral("ZREM"), {QStringLiteral("z"), QStringLiteral("old")}, std::nullopt, true));
    // The member "old" was never added; ZREM then removes nothing and answers 0, which is still a
    // success.
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(scripted.confirmer->asked.size(), 1u);
    const auto& shown = scripted.confirmer->asked[0];
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].name, QStringLiteral("ZADD"));
    // Arguments are counted without the command name, so index 1 is the score, a double shown as
    // the text "1.5".
    EXPECT_EQ(shown[0].arguments[1].string(), "1.5");
    EXPECT_EQ(shown[1].name, QStringLiteral("ZREM"));
    EXPECT_EQ(cli({"ZSCORE", "z", "new"}), "1.5\n");
}

// A command of many arguments (more than are let go on a pool thread) takes
// the same road as a short one: in alert mode the user is shown every
// argument, the server gets every one, the history keeps every one, and the
// entry goes like any other when the history is full.
TEST_F(AuditedSend, LongCommandsAreShownSentAndRecordedWhole) {
    const struct {
        bool alertMode;
        int names;
    } cases[] = {{false, 3}, {false, 5000}, {true, 3}, {true, 5000}};
    for (const auto& c : cases) {
        SCOPED_TRACE((c.alertMode ? "alert mode, " : "normal mode, ") + std::to_string(c.names) + " names");
        // Registering again on the same connection replaces the record, so each case starts with
        // an empty history. The questions are not tied to the record and have to be cleared by
        // hand.
        auto audit = registerAudit(c.alertMode);
        scripted.confirmer->asked.clear();
        RedisArgs names;
        std::vector<std::string> mset{"MSET"};
        // Builds the names to delete and the MSET that creates them side by side: 3 names give
        // MSET key:0 v key:1 v key:2 v.
        for (int i = 0; i < c.names; ++i) {
            const std::string name = "key:" + std::to_string(i);
            names.push_back(RedisArg::data(QByteArray::fromStdString(name)));
            mset.insert(mset.end(), {name, "v"});
        }
        cli(mset);
        // Holds for the later cases because the DEL of the case before left the database empty.
        ASSERT_EQ(cli({"DBSIZE"}), std::to_string(c.names) + "\n");

        auto result = test::awaitResult(redis->send(QStringLiteral("DEL"), names));
        ASSERT_TRUE(result.ok()) << result.error().message();
        // DEL answers with the number of keys it removed, so 5000 here means that every argument
        // reached the server.
        EXPECT_EQ(result.value().intValue(), std::optional<std::int64_t>(c.names));
        EXPECT_EQ(cli({"DBSIZE"}), "0\n");
        if (c.alertMode) {
            ASSERT_EQ(scripted.confirmer->asked.size(), 1u);
            const auto& shown = scripted.confirmer->asked[0][0].arguments;
            ASSERT_EQ(shown.size(), std::size_t(c.names));
            EXPECT_EQ(shown.back().string(), "key:" + std::to_string(c.names - 1));
        } else {
            EXPECT_TRUE(scripted.confirmer->asked.empty());
        }
        ASSERT_TRUE(historyReaches(*audit, 1));
        EXPECT_EQ(audit->history().back().command, QStringLiteral("DEL"));
        EXPECT_TRUE(audit->history().back().args == names);

        // With the limit at 0, the PING trims the DEL entry away before adding itself. PING is a
        // known read, so it raises no question in alert mode either.
        settings.store().setValue(SettingsKeys::historyLimit, 0);
        (void)test::awaitResult(redis->send(QStringLiteral("PING")));
        // Size 1 alone would already be true before the PING is recorded, when the DEL is the one
        // entry; the command name tells the two apart.
        EXPECT_TRUE(test::waitUntil(
            [&] { return audit->history().size() == 1 && audit->history().back().command == QLatin1String("PING"); }, vantor::test::patienceMs));
        settings.store().setValue(SettingsKeys::historyLimit, 200);
    }
}

TEST_F(AuditedSend, NormalModeRecordsEverythingUnasked) {
    auto audit = registerAudit(false);
    // The entry was registered under the raw connection, yet the auditable wrapper around it finds
    // the same one.
    EXPECT_EQ(AuditRedis::lookup(*redis), audit);
    (void)test::awaitResult(redis->send(QStringLiteral("SET"), {QStringLiteral("k"), QStringLiteral("v")}));
    (void)test::awaitResult(
        redis->send(QStringLiteral("auth"), {QStringLiteral("user"), QStringLiteral("secret")}));
    EXPECT_TRUE(scripted.confirmer->asked.empty());
    ASSERT_TRUE(historyReaches(*audit, 2));
    // The record is made whatever the server answers: no such user was set up, so the AUTH itself
    // cannot succeed. Index 1 is safe to read after the wait for two entries.
    EXPECT_EQ(audit->history()[1].args, (RedisArgs{QStringLiteral("********"), QStringLiteral("********")}));
}

TEST_F(AuditedSend, ProtectionLevelChangeAppliesToTheNextCommand) {
    auto audit = registerAudit(false);
    // The connection starts in normal mode, and the post carries its own configId. No wait is
    // needed before the next send, as the record switches during the post.
    NotificationCenter::defaultCenter().post(QStringLiteral("protectionLevelChanged"), nullptr,
                                             UserInfo().set("alertMode", true).set("configId", "config-1"));
    scripted.confirmer->answer = 0;
    auto result = test::awaitResult(redis->send(QStringLiteral("DEL"), {QStringLiteral("k")}));
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(scripted.confirmer->asked.size(), 1u);
}

TEST_F(AuditedSend, WithoutRegistryEntryNothingIsAskedOrRecorded) {
    // No entry is registered here, so the write goes straight to the server. The lookup at the end
    // shows that sending does not create an entry by itself.
    auto result =
        test::awaitResult(redis->send(QStringLiteral("SET"), {QStringLiteral("k"), QStringLiteral("v")}));
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(scripted.confirmer->asked.empty());
    EXPECT_EQ(AuditRedis::lookup(connection.get()), nullptr);
}

TEST_F(AuditedSend, ServerErrorsReachTheCaller) {
    registerAudit(false);
    // GET on a list is a type error in Redis. It has to come back through the audited path as a
    // failed result with the server's own text.
    cli({"LPUSH", "list", "a"});
    auto result = test::awaitResult(redis->send(QStringLiteral("GET"), {QStringLiteral("list")}));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message().find("WRONGTYPE"), std::string::npos);
}

}  // namespace
}  // namespace dravo
