/*
 * Checks the program's HTTP through a network module loaded at run time, and what happens when
 * there is none. The first test loads the module from its library file and sends requests to a
 * local fake server, comparing both the reply and what the server received. The second takes the
 * module away, then starts an import twice, with and without a ready sign-in, and expects an alert
 * that names the module file. The module in use is shared by the whole test program, so the second
 * test's fixture puts it back when it ends.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <optional>

#include "connections/AppNotifications.h"
#include "connections/ConnectionImports.h"
#include "connections/FakeHttpServer.h"
#include "connections/FormFixture.h"
#include "connections/NetworkModule.h"
#include "connections/ScriptedConfirmer.h"
#include "network/QtNetworkModule.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

// Sends one request through `module` and waits for its answer.
HttpReply exchange(NetworkModule& module, const HttpRequest& request) {
    // Made without a parent, so the unique_ptr is the sole owner. It has to outlive the wait,
    // because the reply arrives through the event loop.
    std::unique_ptr<HttpSession> session(module.makeSession(nullptr));
    std::optional<HttpReply> reply;
    session->send(request, nullptr, [&](HttpReply r) { reply = std::move(r); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return reply.has_value(); }, vantor::test::patienceMs));
    // If no answer came in time, the caller gets a reply saying "no answer", so its comparisons
    // fail with a readable text instead of reading an empty optional.
    return reply.value_or(HttpReply{true, QStringLiteral("no answer"), 0, {}, {}, false});
}

// The module the program loads (dravo-network.so) does the program's HTTP.
TEST(NetworkModule, TheProgramsModuleLoadsAndSendsRequests) {
    QString error;
    NetworkModule* loaded = network::load(QStringLiteral(DRAVO_NETWORK_MODULE), &error);
    ASSERT_NE(loaded, nullptr) << error.toStdString();
    // The test program links its own copy of the module. If symbol lookup found that one, the
    // requests below would pass without ever using the library file.
    EXPECT_NE(loaded, &qtNetworkModule()) << "the test's own copy was found instead of the module's";

    FakeHttpServer server;
    server.handler = [](const FakeHttpRequest& request) -> FakeHttpResponse {
        if (request.path == "/ok") return {200, "application/json", R"({"done":true})"};
        // With 5000 bytes this goes well past the limit of 1000 that the "too large" case sets.
        if (request.path == "/big") return {200, "text/plain", QByteArray(5000, 'x')};
        return {404, "text/plain", "no such page"};
    };
    struct Case {
        const char* name;
        QByteArray verb, path, body;
        // The "get" case passes 0 and still expects its whole 13-byte body, so 0 stands for no
        // limit and not for an empty reply.
        qint64 maxReplyBytes;
        bool failed;
        int status;
        QString contentType;
        QByteArray replyBody;
        bool tooLarge;
    };
    // In the "not found" row the reply counts as failed, yet status, content type and body must
    // still come through, so that callers can show what the server said.
    const Case cases[] = {
        {"post", "POST", "/ok", "{\"a\":1}", 1000, false, 200, "application/json", R"({"done":true})", false},
        {"get", "GET", "/ok", {}, 0, false, 200, "application/json", R"({"done":true})", false},
        {"not found", "GET", "/missing", {}, 1000, true, 404, "text/plain", "no such page", false},
        {"too large", "GET", "/big", {}, 1000, {}, {}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps its requests across all cases, so each case compares with the count
        // from before it.
        const qsizetype before = server.requests.size();
        HttpRequest request;
        request.verb = c.verb;
        request.url = server.url(QString::fromLatin1(c.path));
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t-1"}};
        request.body = c.body;
        request.timeoutMs = 30000;
        request.maxReplyBytes = c.maxReplyBytes;
        const HttpReply reply = exchange(*loaded, request);
        EXPECT_EQ(reply.tooLarge, c.tooLarge);
        // For a reply over the limit nothing but the flag is laid down; the row leaves its other
        // fields empty and they must not be compared.
        if (c.tooLarge) continue;
        EXPECT_EQ(reply.failed, c.failed) << reply.errorText.toStdString();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType, c.contentType);
        EXPECT_EQ(reply.body, c.replyBody);
        // Exactly one more request: a repeated one would fail here, and last() is sure to have an
        // element.
        ASSERT_EQ(server.requests.size(), before + 1);
        const FakeHttpRequest& sent = server.requests.last();
        EXPECT_EQ(sent.method, c.verb);
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.headers.value("authorization"), "Bearer t-1");
    }
}

// Without the module the program still runs; what needs it says why it failed.
class MissingNetworkModuleTest : public FormFixture {
  protected:
    // The module is taken away for the whole program, not just for this object, so the destructor
    // must set it again or later tests would have none.
    MissingNetworkModuleTest() { network::useModule(nullptr); }
    ~MissingNetworkModuleTest() override { network::useModule(&qtNetworkModule()); }
};

TEST_F(MissingNetworkModuleTest, IsAClearErrorNotACrash) {
    QString error;
    EXPECT_EQ(network::load(QStringLiteral("/nonexistent/dravo-network.so"), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/dravo-network.so"))) << error.toStdString();

    // The test program has no module beside it: the sign-in and the import fail with that reason.
    settings->setValue(CloudProviderSettings::clientIdKey, QStringLiteral("id"));
    // The provider's settings are filled in so that the import gets as far as needing the network,
    // and the alert is about the module.
    settings->setValue(CloudProviderSettings::signInDomainKey, QStringLiteral("https://provider.example"));
    settings->setValue(CloudProviderSettings::apiEndpointKey, QStringLiteral("https://api.provider.example"));
    RecordingAlerts alerts;
    NotificationCenter center;
    // The first pass leaves signIn empty, so the sign-in itself needs the module. The second gets
    // a token at once and fails in the import that follows.
    for (const bool ownSignIn : {false, true}) {
        SCOPED_TRACE(ownSignIn ? "signed in elsewhere" : "browser sign-in");
        ConnectionImportServices services{*manager, keychain, alerts, center, *settings, {}, {}, {}, {}};
        if (ownSignIn)
            services.signIn = [](const CloudProviderSettings&, QObject*, CloudSignInDone done) {
                done(QStringLiteral("token"));
            };
        ConnectionImports imports(services);
        // The alerts of both passes pile up in one list, so the wait is for growth and not for a
        // first entry.
        const qsizetype before = alerts.shown.size();
        imports.startProviderImport();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.shown.size() > before; }, vantor::test::patienceMs));
        EXPECT_TRUE(alerts.shown.last().informativeText.contains(QLatin1String(network::moduleFileName)))
            << alerts.shown.last().informativeText.toStdString();
        EXPECT_TRUE(reread().empty());
    }
}

}  // namespace
}  // namespace dravo::test
