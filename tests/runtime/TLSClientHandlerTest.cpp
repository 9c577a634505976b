#include "runtime/ByteBuffer.h"
#include "runtime/Channel.h"
#include "runtime/ClientBootstrap.h"
#include "runtime/TLSClientHandler.h"
#include "support/LineCollector.h"
#include "support/RedisServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantor {
namespace {

struct TlsPing {
    Result<void> handshake = Result<void>::success();
    Result<std::string> reply = Error(RuntimeError{RuntimeError::Kind::cancelled, "not run"});
    std::vector<std::string> names;
};

// Connects with TLS, sends PING before the handshake is done, and reports
// the handshake and the first reply line.
TlsPing ping(EventLoop& loop, int port, const TLSConfiguration& configuration, std::optional<std::string> host)
{
    TlsPing out;
    auto context = TLSContext::make(configuration);
    if (!context.ok()) {
        out.handshake = context.error();
        return out;
    }
    Promise<std::string> reply(loop);
    std::shared_ptr<TLSClientHandler> tls;
    auto connected = ClientBootstrap(loop)
                         .channelInitializer([&](Channel& channel) {
                             auto handler = TLSClientHandler::make(context.value(), host, loop);
                             if (!handler.ok())
                                 return makeFailedFuture<void>(loop, handler.error());
                             tls = handler.value();
                             return channel.pipeline().addFirst(tls).flatMap([&channel, reply] {
                                 return channel.pipeline().addLast(std::make_shared<test::LineCollector>(reply), "reply");
                             });
                         })
                         .connect("127.0.0.1", port)
                         .wait();
    if (!connected.ok()) {
        out.handshake = connected.error();
        return out;
    }
    auto channel = connected.value();
    channel->writeAndFlush(ByteBuffer::copyOf("PING\r\n"));
    out.names = channel->pipeline().names().wait().value();
    out.handshake = tls->handshakeFuture().wait();
    out.reply = reply.futureResult().wait();
    (void)channel->close().wait();
    (void)channel->closeFuture().wait();
    return out;
}

TLSConfiguration insecure()
{
    TLSConfiguration c;
    c.certificateVerification = CertificateVerification::none;
    return c;
}

TLSConfiguration withClientCertificate(TLSConfiguration c)
{
    const auto& m = test::testTlsMaterial();
    c.certificateChain = TLSCertificate::fromPEMChain(m.clientCertPem).value();
    c.privateKey = TLSPrivateKey::fromPEM(m.clientKeyPem).value();
    return c;
}

// Points OpenSSL's default trust store at one file for the scope.
class TrustRoots {
public:
    explicit TrustRoots(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
    ~TrustRoots() { unsetenv("SSL_CERT_FILE"); }
};

TEST(TLSClientHandlerTest, PingWithoutVerification)
{
    test::RedisServerOptions options;
    options.tls = true;
    test::RedisServer server(options);
    EventLoop loop;
    auto p = ping(loop, server.port(), insecure(), "localhost");
    ASSERT_TRUE(p.handshake.ok()) << p.handshake.error().message();
    ASSERT_TRUE(p.reply.ok()) << p.reply.error().message();
    EXPECT_EQ(p.reply.value(), "+PONG");
    EXPECT_EQ(p.names, (std::vector<std::string>{"TLSClientHandler#0", "reply"}));
}

TEST(TLSClientHandlerTest, ClientCertificateRequiredByServer)
{
    test::RedisServerOptions options;
    options.tls = true;
    options.tlsAuthClients = true;
    test::RedisServer server(options);
    EventLoop loop;

    // In TLS 1.3 the server judges the certificate after the client's side of
    // the handshake; the handler waits for that verdict, so a missing
    // certificate fails the handshake itself, with the server's reason.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto refused = ping(loop, server.port(), insecure(), "localhost");
        ASSERT_FALSE(refused.handshake.ok());
        const auto* error = refused.handshake.error().as<TLSError>();
        ASSERT_NE(error, nullptr) << refused.handshake.error().message();
        EXPECT_NE(error->message().find("certificate"), std::string::npos) << error->message();
        EXPECT_EQ(error->reason, "the server wants a client certificate") << error->message();
        EXPECT_FALSE(refused.reply.ok());
    }

    auto accepted = ping(loop, server.port(), withClientCertificate(insecure()), "localhost");
    ASSERT_TRUE(accepted.reply.ok()) << accepted.reply.error().message();
    EXPECT_EQ(accepted.reply.value(), "+PONG");
}

TEST(TLSClientHandlerTest, FullVerification)
{
    test::RedisServerOptions options;
    options.tls = true;
    test::RedisServer server(options);
    EventLoop loop;
    const auto& m = test::testTlsMaterial();
    TLSConfiguration full;  // full verification is the default

    struct Case {
        const char* name;
        std::string trustFile;
        std::optional<std::string> host;
        bool accepted;
        std::string reason;  // of a refusal, in plain words
    };
    // The server's certificate holds localhost, 127.0.0.1 and ::1.
    const std::vector<Case> cases = {
        {"unknown CA", m.otherCaCertPath, "localhost", false,
         "the certificate's issuer \u201cCN=Dravo Test CA\u201d is not trusted"},
        {"test CA, host name", m.caCertPath, "localhost", true, {}},
        {"test CA, IP literal (no server name sent)", m.caCertPath, "127.0.0.1", true, {}},
        {"test CA, wrong host name", m.caCertPath, "redis.example.com", false,
         "redis.example.com is not a name in the server's certificate (localhost, 127.0.0.1, ::1)"},
        {"test CA, wrong IP", m.caCertPath, "127.0.0.2", false,
         "127.0.0.2 is not a name in the server's certificate (localhost, 127.0.0.1, ::1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrustRoots roots(c.trustFile);
        auto p = ping(loop, server.port(), full, c.host);
        if (c.accepted) {
            ASSERT_TRUE(p.handshake.ok()) << p.handshake.error().message();
            EXPECT_EQ(p.reply.value(), "+PONG");
        } else {
            ASSERT_FALSE(p.handshake.ok());
            const auto* error = p.handshake.error().as<TLSError>();
            ASSERT_NE(error, nullptr) << p.handshake.error().message();
            EXPECT_EQ(error->kind, TLSError::Kind::certificateVerificationFailed) << error->message();
            EXPECT_EQ(error->reason, c.reason);
            EXPECT_FALSE(p.reply.ok());
        }
    }
}

TEST(TLSClientHandlerTest, SetUpFailuresAreErrors)
{
    const auto& m = test::testTlsMaterial();
    EXPECT_EQ(TLSCertificate::fromPEMChain("not a certificate").error().as<TLSError>()->kind,
              TLSError::Kind::invalidCertificate);
    EXPECT_EQ(TLSCertificate::fromPEMChain(m.clientCertPem + m.caCertPem).value().size(), 2u);
    EXPECT_EQ(TLSPrivateKey::fromPEM("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
                  .error().as<TLSError>()->kind,
              TLSError::Kind::invalidPrivateKey);

    // A key that does not belong to the certificate.
    TLSConfiguration mismatched = insecure();
    mismatched.certificateChain = TLSCertificate::fromPEMChain(m.clientCertPem).value();
    mismatched.privateKey = TLSPrivateKey::fromPEM(m.serverKeyPem).value();
    EXPECT_EQ(TLSContext::make(mismatched).error().as<TLSError>()->kind, TLSError::Kind::invalidPrivateKey);

    EventLoop loop;
    auto context = TLSContext::make(insecure()).value();
    for (std::string bad : {std::string(), std::string(256, 'a'), std::string("a\0b", 3)})
        EXPECT_EQ(TLSClientHandler::make(context, bad, loop).error().as<TLSError>()->kind,
                  TLSError::Kind::invalidServerName);
    EXPECT_TRUE(TLSClientHandler::make(context, std::nullopt, loop).ok());
    EXPECT_TRUE(TLSClientHandler::make(context, "::1", loop).ok());
}

}  // namespace
}  // namespace vantor
