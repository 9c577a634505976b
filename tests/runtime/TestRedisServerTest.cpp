#include "support/RedisServer.h"

#include <gtest/gtest.h>

namespace vantor::test {
namespace {

// The fixture is shared by every layer's tests, so each variant must really start.
TEST(TestRedisServer, VariantsStartAndAnswer)
{
    struct Case {
        const char* name;
        RedisServerOptions options;
        std::vector<std::string> cliArgs;
        std::string expected;
    };
    RedisServerOptions password, tls, tlsClients, debug;
    password.requirePass = "s3cret";
    tls.tls = tlsClients.tls = true;
    tlsClients.tlsAuthClients = true;
    debug.enableDebugCommand = true;
    std::vector<Case> cases = {
        {"plain", {}, {"PING"}, "PONG\n"},
        {"password", password, {"PING"}, "PONG\n"},
        {"tls", tls, {"PING"}, "PONG\n"},
        {"tls with client certificates", tlsClients, {"PING"}, "PONG\n"},
        {"debug command", debug, {"DEBUG", "SLEEP", "0"}, "OK\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        RedisServer server(c.options);
        EXPECT_GT(server.port(), 0);
        EXPECT_EQ(server.cli(c.cliArgs), c.expected);
    }
}

TEST(TestRedisServer, AclUserAndUnixSocket)
{
    RedisServerOptions options;
    options.aclUsers = {{"alice", "pw", "~app:* +get +acl|whoami"}};
    options.unixSocket = true;
    RedisServer server(options);
    const std::vector<std::string> asAlice = {"--user", "alice", "--pass", "pw", "--no-auth-warning"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), asAlice.begin(), asAlice.end());
        return server.cli(args);
    };
    EXPECT_EQ(run({"ACL", "WHOAMI"}), "alice\n");
    EXPECT_NE(run({"SET", "app:x", "1"}).find("NOPERM"), std::string::npos);
    EXPECT_EQ(server.cli({"-s", server.unixSocketPath(), "PING"}), "PONG\n");
}

TEST(TestRedisServer, StopIsIdempotentAndServersRunSideBySide)
{
    RedisServer a;
    RedisServer b;
    EXPECT_NE(a.port(), b.port());
    a.stop();
    a.stop();
    EXPECT_EQ(a.pid(), -1);
    EXPECT_EQ(b.cli({"PING"}), "PONG\n");
}

TEST(TestRedisServer, TlsMaterialHasPemTexts)
{
    const auto& tls = testTlsMaterial();
    for (const auto* pem : {&tls.caCertPem, &tls.clientCertPem, &tls.serverCertPem, &tls.otherCaCertPem})
        EXPECT_NE(pem->find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    EXPECT_NE(tls.clientKeyPem.find("PRIVATE KEY-----"), std::string::npos);
}

}  // namespace
}  // namespace vantor::test
