/*
 * Drives whole cloud imports through ConnectionImports against a FakeHttpServer: a stubbed sign-in
 * hands over a token, one request trades it for an API key, a second fetches the database list
 * with that key, and the outcome is checked in alerts, notifications, settings and keychain. The
 * fixture's reply fields and sign-in result are read when a request or sign-in happens, so a test
 * sets them before each run. The replies need the event loop, so runImport waits for a new alert
 * before a test looks at anything. The last tests call the cloudprovider helpers directly, without
 * the fixture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>
#include <QWidget>

#include "connections/AppNotifications.h"
#include "connections/CloudProviderImport.h"
#include "connections/ConnectionImports.h"
#include "connections/FakeHttpServer.h"
#include "connections/FormFixture.h"
#include "connections/ScriptedConfirmer.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

// The cloud import against a local fake of the provider's REST interface.
class CloudImportTest : public FormFixture {
  protected:
    // Points the three provider settings at the fake server. They are needed even though sign-in
    // is stubbed, because an import with one of them missing stops before signing in.
    CloudImportTest() {
        settings->setValue(CloudProviderSettings::apiEndpointKey, server.url(QStringLiteral("/v1")).toString());
        settings->setValue(CloudProviderSettings::clientIdKey, QStringLiteral("dravo-desktop"));
        settings->setValue(CloudProviderSettings::signInDomainKey, server.url().toString());
        observer = center.addObserver(AppNotifications::newConfigAppended, [this](const Notification& n) {
            if (auto config = n.userInfo.get<ConfigPtr>(AppNotifications::Keys::config)) announced.push_back(*config);
        });
        // The handler looks up the reply members on each request, so a test can assign new replies
        // between runs without installing another handler.
        server.handler = [this](const FakeHttpRequest& request) -> FakeHttpResponse {
            if (request.path == "/v1/apikey") return apiKeyReply;
            // The configured endpoint already ends in /v1, so the list's own path
            // v2/redis/databases follows it here.
            if (request.path == "/v1/v2/redis/databases") return listReply;
            return {404, "text/plain", "no such page"};
        };
    }
    // The observer captures this, so it is removed while the members it writes to still exist.
    ~CloudImportTest() override { center.removeObserver(observer); }

    // Built on first use and kept, so consecutive runs in one test go through the same
    // ConnectionImports. Changes to the settings between runs must therefore be picked up by an
    // existing object.
    ConnectionImports& imports() {
        if (!imports_)
            imports_ = std::make_unique<ConnectionImports>(ConnectionImportServices{
                *manager, keychain, alerts, center, *settings, {}, {},
                [this](const CloudProviderSettings&, QObject*, CloudSignInDone done) {
                    ++signIns;
                    // Answers before returning, so an import has to cope with a sign-in that
                    // completes inside the call that started it.
                    done(signIn);
                },
                {}});
        return *imports_;
    }

    // Runs one import and waits until it told the user something.
    void runImport(QWidget* window = nullptr) {
        // Waits for the count to grow rather than for a first alert, so runs can follow each other
        // without clearing the list. A failed ASSERT in here leaves only this helper, not the
        // calling test.
        const qsizetype before = alerts.shown.size();
        imports().startProviderImport(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.shown.size() > before; }, vantor::test::patienceMs));
    }

    FakeHttpServer server;
    RecordingAlerts alerts;
    NotificationCenter center;
    NotificationCenter::Token observer = 0;
    std::vector<ConfigPtr> announced;
    // Holds either the access token or a DravoError; assigning an error makes the next stubbed
    // sign-in fail.
    CloudSignInResult signIn = QStringLiteral("the-access-token");
    int signIns = 0;
    FakeHttpResponse apiKeyReply{200, "application/json", R"({"api_key":"KEY-1","customer_id":"cust-9","other":1})"};
    FakeHttpResponse listReply{200, "application/json", "[]"};
    // Declared last so that it is destroyed first, while the alerts, center and server it works
    // with are still alive.
    std::unique_ptr<ConnectionImports> imports_;
};

TEST_F(CloudImportTest, ImportsEveryDatabaseWithTheRightCredentials) {
    // Only the first two entries are usable. The others each have a wrong type, a missing field, a
    // number that fits no port, or are not database objects at all; they are skipped without
    // failing the import, and the unknown field x in the second does no harm.
    listReply.body = R"([
        {"password":"p1","port":12000,"endpoint":"db1.cloud.example","database_name":"first","tls":true},
        {"password":"p2","port":6379,"endpoint":"db2.cloud.example","database_name":"second","tls":false,"x":[1]},
        {"password":"p3","port":1,"endpoint":"e","database_name":"skipped: tls is a number","tls":1},
        {"password":"p4","port":"6379","endpoint":"e","database_name":"skipped: port is text","tls":true},
        {"port":6379,"endpoint":"e","database_name":"skipped: no password","tls":true},
        {"password":"p5","port":1e300,"endpoint":"e","database_name":"skipped: no port","tls":true},
        {}, 7, "text", null
    ])";
    runImport();

    ASSERT_EQ(server.requests.size(), 2);
    const FakeHttpRequest& key = server.requests[0];
    EXPECT_EQ(key.method, "POST");
    EXPECT_EQ(key.headers.value("authorization"), "Bearer the-access-token");
    EXPECT_TRUE(key.headers.value("content-type").startsWith("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(key.body).object();
    EXPECT_EQ(body.size(), 1);
    EXPECT_TRUE(body.value(QStringLiteral("name")).toString().startsWith(QStringLiteral("Dravo 2 ")));
    EXPECT_TRUE(key.body.contains('\n'));  // indented
    const FakeHttpRequest& list = server.requests[1];
    EXPECT_EQ(list.method, "GET");
    // The user part is customer_id and the password part is api_key, both taken from the first
    // reply, so the list request cannot be sent before the key request is answered.
    EXPECT_EQ(list.headers.value("authorization"), "Basic " + QByteArray("cust-9:KEY-1").toBase64());

    // One alert covers the whole import, however many databases came in or were skipped.
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Imported successfully!"));
    ASSERT_EQ(announced.size(), 2u);
    struct Expected {
        QString name, host;
        qint64 port;
        SSLMode sslMode;
        QString password;
    };
    // The tls flag picks the mode: true gives insecure, false gives disabled. The order is that of
    // the provider's list.
    const Expected expected[] = {{"first", "db1.cloud.example", 12000, SSLMode::insecure, "p1"},
                                 {"second", "db2.cloud.example", 6379, SSLMode::disabled, "p2"}};
    const auto saved = reread();
    ASSERT_EQ(saved.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Config& config = *announced[std::size_t(i)];
        EXPECT_EQ(config.name, expected[i].name);
        EXPECT_EQ(config.host, expected[i].host);
        EXPECT_EQ(config.port, expected[i].port);
        EXPECT_EQ(config.sslMode, expected[i].sslMode);
        EXPECT_EQ(config.username, QStringLiteral("default"));
        EXPECT_TRUE(config.storePassword);
        EXPECT_EQ(config.protectionLevel, ProtectionLevel::normal);
        EXPECT_FALSE(config.overSSH);
        // The keychain id is derived from the connection's own id, so the password can be found
        // again from the saved connection.
        EXPECT_EQ(config.passwordKeychainId, Config::passwordItemKey(config.id));
        EXPECT_EQ(keychain.get(config.passwordKeychainId), expected[i].password);
        EXPECT_EQ(saved[std::size_t(i)]->id, config.id);
    }
    // Neither the API key nor a password reaches the settings file.
    QFile file(settings->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    for (const char* secret : {"KEY-1", "p1", "p2", "the-access-token"}) EXPECT_FALSE(stored.contains(secret)) << secret;
    // One item for each imported database; the API key and the access token are not kept in the
    // keychain either.
    EXPECT_EQ(keychain.size(), 2);
}

TEST_F(CloudImportTest, AnAccountWithoutDatabases) {
    // An empty list and a list whose only entry is unusable end the same way: the user gets a
    // message of its own, not an import failure.
    for (const QByteArray& list : {QByteArray("[]"), QByteArray(R"([{"tls":1}])")}) {
        SCOPED_TRACE(list.toStdString());
        alerts.shown.clear();
        listReply.body = list;
        runImport();
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("No databases found in the cloud account"));
    }
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(keychain.size(), 0);
}

TEST_F(CloudImportTest, FailuresAreReportedAndNothingIsSaved) {
    const QByteArray oneDatabase =
        R"([{"password":"p","port":1,"endpoint":"e","database_name":"n","tls":true}])";
    // Replies for both requests and the explanation the user should see. Where the key reply is
    // the bad one, the list reply is good, so an import that carried on regardless would show up
    // as a success.
    struct Case {
        const char* name;
        FakeHttpResponse apiKey;
        FakeHttpResponse list;
        QString detail;
    };
    // Copied before the loop below overwrites apiKeyReply.
    const FakeHttpResponse goodKey = apiKeyReply;
    const FakeHttpResponse goodList{200, "application/json", oneDatabase};
    // Some replies fail for one reason only. The redirect is reported as a status, not followed.
    // Cutting the list after 30 bytes ends it inside the key "endpoint", at "end. The 600 nested
    // arrays are well formed, so only their depth can be refused. The oversized reply is
    // kMaxReplySize spaces between two brackets, two bytes over the limit, and would otherwise
    // parse as an empty list.
    const std::vector<Case> cases = {
        {"API key refused", {401, "application/json", R"({"error":"unauthorized"})"}, goodList,
         "The provider answered with HTTP status 401."},
        {"API key error body", {200, "application/json", R"({"error":"quota"})"}, goodList,
         "The provider did not create an API key."},
        {"API key as a number", {200, "application/json", R"({"api_key":5,"customer_id":"c"})"}, goodList,
         "The provider did not create an API key."},
        {"API key reply not JSON", {200, "text/html", "<html>oops</html>"}, goodList,
         "The provider's answer to the API key request is not JSON."},
        {"empty API key reply", {200, "application/json", ""}, goodList, "The provider sent an empty answer."},
        {"list server error", goodKey, {500, "text/plain", "boom"}, "The provider answered with HTTP status 500."},
        {"list redirected", goodKey, {302, "", ""}, "The provider answered with HTTP status 302."},
        {"list not an array", goodKey, {200, "application/json", R"({"databases":[]})"},
         "The provider did not send a list of databases."},
        {"list truncated", goodKey, {200, "application/json", oneDatabase.left(30)},
         "The provider's list of databases is not JSON."},
        {"list nested too deep", goodKey, {200, "application/json", QByteArray(600, '[') + QByteArray(600, ']')},
         "The provider's list of databases is not JSON."},
        {"list too large", goodKey,
         {200, "application/json", "[" + QByteArray(cloudprovider::kMaxReplySize, ' ') + "]"},
         "The provider's answer is too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        apiKeyReply = c.apiKey;
        listReply = c.list;
        runImport();
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to import from the cloud provider"));
        EXPECT_EQ(alerts.shown[0].informativeText, c.detail);
    }
    // Checked once after all rounds, since anything a single case had left behind would still be
    // here.
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(manager->configs().empty());
    EXPECT_EQ(keychain.size(), 0);
}

TEST_F(CloudImportTest, KeychainOrSettingsFailuresUndoTheWholeImport) {
    // Two databases are needed: the first password has to be stored before the second fails, or
    // there would be nothing to undo.
    listReply.body = R"([
        {"password":"p1","port":1,"endpoint":"a","database_name":"a","tls":true},
        {"password":"p2","port":2,"endpoint":"b","database_name":"b","tls":true}])";
    // The second password cannot be written: the first item goes again.
    struct SecondFails : InMemoryKeychain {
        int writes = 0;
        // The first call makes writes 1 and stores the item. The second makes it 2, so the
        // comparison is false and the base class is not called; later calls fail the same way.
        bool writeItem(const QString& key, const QString& text) override {
            return ++writes < 2 && InMemoryKeychain::writeItem(key, text);
        }
    } failing;
    ConfigManager failingManager(*settings, failing);
    // The fixture's imports() is bound to its own manager and keychain, so the failing pair needs
    // a separate object. It still shares alerts, center and the provider settings.
    ConnectionImports failingImports(ConnectionImportServices{
        failingManager, failing, alerts, center, *settings, {}, {},
        [](const CloudProviderSettings&, QObject*, CloudSignInDone done) { done(QStringLiteral("t")); }, {}});
    failingImports.startProviderImport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.isEmpty(); }, vantor::test::patienceMs));
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to save the password in the keychain."));
    EXPECT_EQ(failing.size(), 0);
    EXPECT_TRUE(failingManager.configs().empty());

    // The settings file cannot be written: both items go again.
    alerts.shown.clear();
    QTemporaryDir other;
    const QString blocked = other.filePath(QStringLiteral("settings.ini"));
    // A directory now sits where the settings file belongs, so writing fails whatever rights the
    // test runs with, which file permissions would not ensure.
    QDir().mkpath(blocked);
    SettingsStore unwritable(blocked);
    ConfigManager unwritableManager(unwritable, keychain);
    // The provider addresses still come from the fixture's working settings; only the connections
    // go to the store that cannot be written.
    ConnectionImports blockedImports(ConnectionImportServices{
        unwritableManager, keychain, alerts, center, *settings, {}, {},
        [](const CloudProviderSettings&, QObject*, CloudSignInDone done) { done(QStringLiteral("t")); }, {}});
    blockedImports.startProviderImport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.isEmpty(); }, vantor::test::patienceMs));
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Failed to save the connection"));
    EXPECT_TRUE(unwritableManager.configs().empty());
    EXPECT_EQ(keychain.size(), 0);
    // Covers both halves: the two ConnectionImports post to the same center, and a connection must
    // not be announced if it is rolled back.
    EXPECT_TRUE(announced.empty());
}

TEST_F(CloudImportTest, ASignInThatFailsOrAnUnsafeEndpointSendsNothing) {
    // An error made from a single text shows that text as the alert's message, not as its detail.
    signIn = DravoError::error(QStringLiteral("access_denied"));
    runImport();
    EXPECT_EQ(alerts.shown.last().messageText, QStringLiteral("access_denied"));

    signIn = QStringLiteral("token");
    // The sign-in now succeeds, so the plain http address to another host is what stops this run.
    settings->setValue(CloudProviderSettings::apiEndpointKey, QStringLiteral("http://api.cloud.example/v1"));
    runImport();
    EXPECT_TRUE(alerts.shown.last().informativeText.contains(QStringLiteral("not an https address")));
    EXPECT_TRUE(server.requests.isEmpty());

    // https is accepted for a remote host, plain http only for loopback addresses. A private
    // network address does not count as loopback, and another scheme is refused even on loopback.
    EXPECT_TRUE(cloudprovider::isSafeEndpoint(QUrl(QStringLiteral("https://api.cloud.example"))));
    EXPECT_TRUE(cloudprovider::isSafeEndpoint(QUrl(QStringLiteral("http://127.0.0.1:8080"))));
    EXPECT_TRUE(cloudprovider::isSafeEndpoint(QUrl(QStringLiteral("http://[::1]:8080"))));
    EXPECT_FALSE(cloudprovider::isSafeEndpoint(QUrl(QStringLiteral("http://10.0.0.1"))));
    EXPECT_FALSE(cloudprovider::isSafeEndpoint(QUrl(QStringLiteral("ftp://127.0.0.1"))));
    EXPECT_FALSE(cloudprovider::isSafeEndpoint(QUrl()));
}

// Out of the box nothing names the provider: the import says plainly that
// it is not set up and which lines of which file set it up, on the window it
// was started from, without signing in.
TEST_F(CloudImportTest, WithoutSetUpItSaysHowToSetItUp) {
    QWidget window;
    const struct {
        const char* name;
        // The one setting to remove; empty stands for removing all three.
        QString emptied;
    } cases[] = {{"nothing set", {}},
                 {"no client id", CloudProviderSettings::clientIdKey},
                 {"no sign-in address", CloudProviderSettings::signInDomainKey},
                 {"no API address", CloudProviderSettings::apiEndpointKey}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : {CloudProviderSettings::clientIdKey, CloudProviderSettings::signInDomainKey,
                                   CloudProviderSettings::apiEndpointKey})
            if (c.emptied.isEmpty() || key == c.emptied) settings->remove(key);
        runImport(&window);
        EXPECT_EQ(alerts.shown.last().messageText, QStringLiteral("The cloud import is not set up."));
        const QString detail = alerts.shown.last().informativeText;
        // The detail names the settings file and lists all three lines, even when only one setting
        // is missing.
        EXPECT_TRUE(detail.contains(settings->filePath())) << detail.toStdString();
        for (const char* line : {"\"cloudProviderClientId=…\"", "\"cloudProviderSignInDomain=https://…\"",
                                 "\"cloudProviderAPIEndpoint=https://…\""})
            EXPECT_TRUE(detail.contains(QString::fromUtf8(line))) << line;
        EXPECT_EQ(alerts.windows.last(), &window);
        // Set up again for the next case.
        settings->setValue(CloudProviderSettings::apiEndpointKey, server.url(QStringLiteral("/v1")).toString());
        settings->setValue(CloudProviderSettings::clientIdKey, QStringLiteral("dravo-desktop"));
        settings->setValue(CloudProviderSettings::signInDomainKey, server.url().toString());
    }
    // Counted over all four rounds: the check for missing settings comes before the sign-in.
    EXPECT_EQ(signIns, 0);
    EXPECT_TRUE(server.requests.isEmpty());
}

// Every later failure, a failed sign-in included, shows on the window the
// import started from; nothing goes to standard output. The outcome of an
// import that went through is a modal alert of its own.
TEST_F(CloudImportTest, EveryOutcomeShowsOnTheWindow) {
    QWidget window;
    // The capture spans all three runs and has to be ended by GetCapturedStdout, as googletest
    // allows one capture of a stream at a time.
    testing::internal::CaptureStdout();
    // With two texts, the second becomes the alert's detail. Each run below then repairs the stage
    // that failed before it: first the sign-in fails, then the key request, then everything goes
    // through.
    signIn = DravoError::operationFailed(QStringLiteral("Failed to sign in at the cloud provider"),
                                         QStringLiteral("The user said no"));
    runImport(&window);
    apiKeyReply = {500, "text/plain", "boom"};
    signIn = QStringLiteral("the-access-token");
    runImport(&window);
    apiKeyReply = {200, "application/json", R"({"api_key":"KEY-1","customer_id":"cust-9"})"};
    listReply.body = R"([{"password":"p","port":1,"endpoint":"e","database_name":"n","tls":true}])";
    runImport(&window);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(alerts.shown.size(), 3);
    EXPECT_EQ(alerts.shown[0].informativeText, QStringLiteral("The user said no"));
    EXPECT_EQ(alerts.shown[1].informativeText, QStringLiteral("The provider answered with HTTP status 500."));
    EXPECT_EQ(alerts.shown[2].messageText, QStringLiteral("Imported successfully!"));
    // The windows are recorded in the order of the alerts; the null entry is the success alert,
    // which is shown without a window.
    EXPECT_EQ(alerts.windows, (QList<QObject*>{&window, &window, nullptr}));
}

// Plain http is allowed to exactly the hosts Qt's own address parser calls loopback.
TEST(CloudProviderRequests, LoopbackHostsAgreeWithQt) {
    const char* hosts[] = {"127.0.0.1", "127.255.255.254", "127.1", "127.0.1", "0x7f.1", "0177.0.0.1", "2130706433",
                           "128.0.0.1", "126.255.255.255", "0.0.0.0", "10.0.0.1", "::1", "0:0:0:0:0:0:0:1",
                           "::ffff:127.0.0.1", "::ffff:10.0.0.1", "::2", "::", "1::1", "example.com",
                           "127.0.0.1.example.com", "127.0.0.1x"};
    for (const char* host : hosts) {
        const QHostAddress address{QString::fromLatin1(host)};
        // Judges the host as written and serves only the failure message; the expectation uses the
        // host as QUrl gives it back.
        const bool loopback = !address.isNull() && address.isLoopback();
        QUrl url(QStringLiteral("http://placeholder:8080/v1"));
        url.setHost(QString::fromLatin1(host));
        // QUrl leaves the host empty when it does not accept the text, and then there is nothing
        // to compare.
        if (url.host().isEmpty()) continue;
        // QUrl writes some IPv4 forms out in full; Qt's parser sees the same host.
        const QHostAddress asUrlSees{url.host()};
        // A name such as example.com parses to a null address, so the expected answer is false; no
        // name is looked up.
        EXPECT_EQ(cloudprovider::isSafeEndpoint(url), !asUrlSees.isNull() && asUrlSees.isLoopback())
            << host << " as " << url.host().toStdString() << " (written: " << loopback << ")";
    }
}

TEST(CloudProviderRequests, BodiesAndHeaders) {
    // A quarter is exact in binary, so the six decimals in the expected name come out as 250000
    // without rounding.
    const QByteArray body = cloudprovider::apiKeyRequestBody(1700000000.25);
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(object.value(QStringLiteral("name")).toString(), QStringLiteral("Dravo 2 1700000000.250000"));
    // Yzpr is the Base64 form of the three bytes c:k.
    EXPECT_EQ(cloudprovider::basicAuthorization(QStringLiteral("c"), QStringLiteral("k")), "Basic Yzpr");
    // The user name is encoded as UTF-8, so é becomes the two bytes c3 a9 before Base64, not the
    // single Latin-1 byte e9.
    EXPECT_EQ(cloudprovider::basicAuthorization(QStringLiteral("é"), QStringLiteral("k")),
              "Basic " + QByteArray("\xc3\xa9:k").toBase64());
}

}  // namespace
}  // namespace dravo::test
