/*
 * Checks the three ways to build a SocketAddress: from an IP literal and port, by resolving a host
 * name, and from a Unix domain path. Each gives a result holding an address or an error, so ok()
 * is checked before either is read. The resolving test needs a machine whose resolver knows
 * localhost.
 */
#include "runtime/RuntimeError.h"
#include "runtime/SocketAddress.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(SocketAddressTest, IPLiterals)
{
    struct Case {
        std::string text;
        int port;
        bool literal;
        std::optional<SocketAddress::Kind> kind;  // none: refused
        std::string ip;
        std::string written = {};  // text(): as a user writes it
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", 6379, true, SocketAddress::Kind::ipv4, "127.0.0.1", "127.0.0.1:6379"},
        {"::1", 1, true, SocketAddress::Kind::ipv6, "::1", "[::1]:1"},
        {"[::1]", 65535, true, SocketAddress::Kind::ipv6, "::1", "[::1]:65535"},
        {"localhost", 6379, false, std::nullopt, ""},
        {"127.0.0.1", 65536, true, std::nullopt, ""},
        {"127.0.0.1", -1, true, std::nullopt, ""},
        {"", 6379, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + ":" + std::to_string(c.port));
        auto a = SocketAddress::ipAddress(c.text, c.port);
        EXPECT_EQ(SocketAddress::isIPLiteral(c.text), c.literal);
        if (!c.kind) {
            ASSERT_FALSE(a.ok());
            EXPECT_EQ(a.error().as<RuntimeError>()->kind, RuntimeError::Kind::resolutionFailed);
            continue;
        }
        ASSERT_TRUE(a.ok());
        EXPECT_EQ(a.value().kind(), *c.kind);
        EXPECT_EQ(a.value().ipText(), c.ip);
        EXPECT_EQ(a.value().port(), c.port);
        // The host text keeps the caller's brackets while ipText() drops them: "[::1]" gives
        // "[::1]" here and "::1" there.
        EXPECT_EQ(a.value().hostText(), c.text);
        EXPECT_EQ(a.value().text(), c.written);
    }
}

TEST(SocketAddressTest, ResolvingKeepsTheHostText)
{
    auto a = SocketAddress::resolving("localhost", 6380);
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a.value().hostText(), "localhost");
    EXPECT_EQ(a.value().port(), 6380);
    EXPECT_NE(a.value().description().find("localhost/"), std::string::npos);
    // The .invalid top-level domain is reserved and never resolves, so this fails on the name
    // itself.
    auto bad = SocketAddress::resolving("no-such-host.invalid", 6379);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message().find("no-such-host.invalid"), std::string::npos);
}

TEST(SocketAddressTest, UnixDomainPaths)
{
    auto a = SocketAddress::unixDomain("/tmp/redis.sock");
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value().kind(), SocketAddress::Kind::unixDomain);
    EXPECT_EQ(a.value().path(), "/tmp/redis.sock");
    EXPECT_FALSE(a.value().hostText());
    EXPECT_FALSE(a.value().port());
    EXPECT_EQ(a.value().description(), "[UDS]/tmp/redis.sock");
    EXPECT_EQ(a.value().text(), "/tmp/redis.sock");
    // sun_path holds 107 bytes and the terminating NUL.
    EXPECT_TRUE(SocketAddress::unixDomain("/" + std::string(106, 'a')).ok());
    // The slash and 107 letters make 108 bytes, which leaves no room for the NUL.
    EXPECT_FALSE(SocketAddress::unixDomain("/" + std::string(107, 'a')).ok());
    EXPECT_FALSE(SocketAddress::unixDomain("").ok());
    // The explicit length 8 keeps the embedded NUL in the string; without it the path would end at
    // "/tmp/a" and be an ordinary one.
    EXPECT_FALSE(SocketAddress::unixDomain(std::string("/tmp/a\0b", 8)).ok());
}

}  // namespace
}  // namespace vantor
