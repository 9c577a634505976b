/*
 * Gives tests a real redis-server to run against, one process per suite, with its data wiped and a
 * new connection opened before each test. Setup also installs a settings store and a scripted
 * confirmer as the process-wide ones, and teardown takes both out again, so tests of this fixture
 * can't share a process in parallel. Both the plain and the audited Redis objects sit on the same
 * connection, which teardown closes.
 */
#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "connect/AuditRedis.h"
#include "connect/ProtectionConfirmer.h"
#include "connect/RedisConnectionAuditable.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace dravo::test {

// Answers every protection question with `answer` and keeps what it showed.
class ScriptedConfirmer : public ProtectionConfirmer {
public:
    int confirm(const std::vector<ProtectedCommand>& commands) override
    {
        // Recorded before answering, so the size of `asked` is the number of questions put so far.
        asked.push_back(commands);
        return answer;
    }
    int answer = 1;
    std::vector<std::vector<ProtectedCommand>> asked;
};

// One redis-server for a whole fixture, and a fresh connection (with its
// command history, not in alert mode) for each test.
class QueryServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (vantor::test::redisServerAvailable())
            server_ = new vantor::test::RedisServer();
    }
    static void TearDownTestSuite()
    {
        // Deleting null is fine where no server was started; the reset keeps a later suite from
        // seeing a dangling pointer.
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // The skip leaves SetUp here, but GoogleTest still runs TearDown, which is why that one
        // checks the connection for null.
        if (!server_)
            GTEST_SKIP() << "redis-server is not installed";
        store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        SettingsStore::setStandard(store);
        confirmer = std::make_shared<ScriptedConfirmer>();
        setProtectionConfirmer(confirmer);
        server_->cli({"FLUSHALL"});
        auto address = vantor::SocketAddress::resolving(server_->host(), server_->port());
        ASSERT_TRUE(address.ok());
        // Blocks the test thread until the event loop has opened the connection, so a test body
        // starts with a usable one.
        auto opened = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                    vantor::EventLoopGroup::shared().next())
                          .wait();
        ASSERT_TRUE(opened.ok());
        connection = opened.value();
        redis = std::make_shared<RedisConnectionAuditable>(connection);
        audit = AuditRedis::make(QStringLiteral("config-1"), connection, false);
    }
    void TearDown() override
    {
        if (connection)
            (void)connection->close().wait();
        setProtectionConfirmer(nullptr);
        SettingsStore::setStandard(nullptr);
    }
    // Builds a new object over the same connection; a pointer a test copied from `audit` earlier
    // keeps its old mode.
    void setAlertMode(bool on) { audit = AuditRedis::make(QStringLiteral("config-1"), connection, on); }
    std::string cli(const std::vector<std::string>& args) const { return server_->cli(args); }

    static inline vantor::test::RedisServer* server_ = nullptr;
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store;
    std::shared_ptr<ScriptedConfirmer> confirmer;
    std::shared_ptr<vantor::RedisConnection> connection;
    std::shared_ptr<AuditableRedis> redis;
    std::shared_ptr<AuditRedis> audit;
};

} // namespace dravo::test
