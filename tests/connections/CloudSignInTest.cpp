#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QTcpSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

#include <optional>

#include "connections/CloudProviderImport.h"
#include "connections/CloudSignIn.h"
#include "connections/FakeHttpServer.h"
#include "network/QtNetworkModule.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

// Stands in for the browser: takes the address the sign-in opens and, like
// the provider's page after the user agreed, sends the browser back to the
// program's loopback answer address with a code or an error.
class FakeBrowser : public QObject {
    Q_OBJECT
  public:
    FakeBrowser() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    ~FakeBrowser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }

    std::optional<QUrl> opened;
    // What the provider's page answers: query items added to the redirect.
    QList<std::pair<QString, QString>> answer;
    // The state the page hands back; the one it was given when empty.
    QString state;
    // Answers the program's answer address has sent back to the browser.
    int answered = 0;
    // Off: the page does not answer by itself; the test calls send().
    bool answerAtOnce = true;

    // The program's answer address and the state it sent.
    QUrl answerAddress() const {
        return QUrl(QUrlQuery(opened.value_or(QUrl())).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    }
    QString sentState() const {
        return QUrlQuery(opened.value_or(QUrl())).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    }
    // Sends the browser to the answer address with these query items (and
    // the given state; none: without one).
    void send(const QList<std::pair<QString, QString>>& items, const std::optional<QString>& withState) {
        QUrl back = answerAddress();
        QUrlQuery reply;
        for (const auto& [name, value] : items) reply.addQueryItem(name, value);
        if (withState) reply.addQueryItem(QStringLiteral("state"), *withState);
        back.setQuery(reply);
        QNetworkReply* sent = browserNetwork_.get(QNetworkRequest(back));
        connect(sent, &QNetworkReply::finished, sent, [this, sent] {
            ++answered;
            sent->deleteLater();
        });
    }

  public slots:
    void open(const QUrl& url) {
        opened = url;
        if (answerAtOnce) send(answer, state.isEmpty() ? sentState() : state);
    }

  private:
    QNetworkAccessManager browserNetwork_;
};

class CloudSignInTest : public ::testing::Test {
  protected:
    CloudSignInTest() {
        settings.signInDomain = provider.url();
        settings.clientId = QStringLiteral("dravo-desktop");
        provider.handler = [](const FakeHttpRequest& request) -> FakeHttpResponse {
            if (request.method == "POST" && request.path == "/oauth/token")
                return {200, "application/json", R"({"access_token":"token-42","token_type":"Bearer","expires_in":3600})"};
            return {404, "text/plain", "no such page"};
        };
    }

    // Signs in and waits for the one answer.
    CloudSignInResult signIn() {
        std::optional<CloudSignInResult> result;
        int calls = 0;
        QObject owner;
        signInWithBrowser(settings, network, &owner, [&](CloudSignInResult r) {
            ++calls;
            result = std::move(r);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, vantor::test::patienceMs));
        QTest::qWait(50);
        EXPECT_EQ(calls, 1);
        return result.value_or(DravoError::operationFailed(QStringLiteral("no answer"), {}));
    }

    FakeHttpServer provider;
    FakeBrowser browser;
    std::unique_ptr<HttpSession> session{qtNetworkModule().makeSession(nullptr)};
    HttpSession* network = session.get();
    CloudProviderSettings settings;
};

TEST_F(CloudSignInTest, CodeFromTheBrowserIsTradedForTheAccessToken) {
    browser.answer = {{QStringLiteral("code"), QStringLiteral("code-7")}};
    const CloudSignInResult result = signIn();
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(std::get<QString>(result), QStringLiteral("token-42"));

    // The page was asked for the scope and audience, with an answer address on this machine.
    ASSERT_TRUE(browser.opened.has_value());
    EXPECT_EQ(browser.opened->path(), QStringLiteral("/authorize"));
    const QUrlQuery asked(*browser.opened);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("client_id")), QStringLiteral("dravo-desktop"));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("audience")), QStringLiteral("cloud-api"));
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
              QStringLiteral("profile openid permissions email"));
    EXPECT_EQ(QUrl(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).host(),
              QStringLiteral("127.0.0.1"));

    // The code went to the token address and nowhere else.
    ASSERT_EQ(provider.requests.size(), 1);
    EXPECT_EQ(provider.requests[0].path, "/oauth/token");
    const QUrlQuery traded(QString::fromUtf8(provider.requests[0].body));
    EXPECT_EQ(traded.queryItemValue(QStringLiteral("code")), QStringLiteral("code-7"));
    EXPECT_EQ(traded.queryItemValue(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
}

TEST_F(CloudSignInTest, RefusedSignInAndForeignStateGiveAnErrorAndNoToken) {
    // The user declined on the provider's page.
    browser.answer = {{QStringLiteral("error"), QStringLiteral("access_denied")},
                      {QStringLiteral("error_description"), QStringLiteral("The user said no")}};
    CloudSignInResult result = signIn();
    ASSERT_TRUE(std::holds_alternative<DravoError>(result));
    EXPECT_TRUE(provider.requests.isEmpty());

    // An answer that does not carry the state this sign-in sent is not taken.
    browser.answer = {{QStringLiteral("code"), QStringLiteral("code-from-elsewhere")}};
    browser.state = QStringLiteral("forged");
    const int answeredBefore = browser.answered;
    std::optional<CloudSignInResult> late;
    QObject owner;
    signInWithBrowser(settings, network, &owner, [&](CloudSignInResult r) { late = std::move(r); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.answered > answeredBefore; }, vantor::test::patienceMs));
    QTest::qWait(100);
    EXPECT_TRUE(provider.requests.isEmpty()) << "a code with a foreign state reached the token address";
    if (late) EXPECT_TRUE(std::holds_alternative<DravoError>(*late));
}

// Whether a connection to the port on 127.0.0.1 is refused (nothing listens).
bool refusesConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    std::optional<bool> refused;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { refused = false; });
    QObject::connect(&socket, &QTcpSocket::errorOccurred,
                     [&](QAbstractSocket::SocketError error) { refused = error == QAbstractSocket::ConnectionRefusedError; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return refused.has_value(); }, vantor::test::patienceMs));
    return refused.value_or(false);
}

// However the attempt fails, its answer port is closed by the time the
// failure is reported, and the reason is the provider's own where it gave one.
TEST_F(CloudSignInTest, AFailedSignInClosesItsAnswerPort) {
    struct Case {
        const char* name;
        QList<std::pair<QString, QString>> answer;
        FakeHttpResponse token;
        QString reason;
    };
    const FakeHttpResponse goodToken{200, "application/json", R"({"access_token":"token-42","token_type":"Bearer"})"};
    const std::vector<Case> cases = {
        {"refused on the page",
         {{"error", "access_denied"}, {"error_description", "The user said no"}},
         goodToken,
         "The user said no"},
        {"answered without a code", {{"session", "1"}}, goodToken, "The sign-in page answered without a code."},
        {"code refused by the token address",
         {{"code", "old"}},
         {400, "application/json", R"({"error":"invalid_grant","error_description":"The code has expired"})"},
         "The code has expired"},
        {"token address fails", {{"code", "c"}}, {500, "text/plain", "boom"},
         "The provider refused the sign-in (HTTP status 500)."},
        {"token answer unreadable", {{"code", "c"}}, {200, "text/html", "<html>sign in</html>"},
         "The provider's answer to the sign-in could not be read."},
        {"no token in the answer", {{"code", "c"}}, {200, "application/json", R"({"token_type":"Bearer"})"},
         "The provider sent no access token."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser.answer = c.answer;
        const FakeHttpResponse token = c.token;
        provider.handler = [token](const FakeHttpRequest&) { return token; };
        const CloudSignInResult result = signIn();
        ASSERT_TRUE(std::holds_alternative<DravoError>(result));
        EXPECT_EQ(std::get<DravoError>(result).detail(), c.reason);
        const quint16 port = quint16(browser.answerAddress().port());
        ASSERT_GT(port, 0);
        EXPECT_TRUE(refusesConnections(port));
    }
}

// Only the answer to this attempt counts: requests to the answer port with
// another state or none (another page, a stray request) change nothing, and
// the port stays open for the real answer. The code is traded with the proof
// key whose challenge the sign-in page was given.
TEST_F(CloudSignInTest, ForeignAnswersAreIgnoredAndTheCodeGoesWithItsProofKey) {
    browser.answerAtOnce = false;
    std::optional<CloudSignInResult> result;
    QObject owner;
    signInWithBrowser(settings, network, &owner, [&](CloudSignInResult r) { result = std::move(r); });
    ASSERT_TRUE(browser.opened.has_value());
    const QString state = browser.sentState();
    ASSERT_GE(state.size(), 40);
    browser.send({{"error", "access_denied"}}, QStringLiteral("forged"));
    browser.send({{"code", "stolen"}}, QStringLiteral("forged"));
    browser.send({{"error", "access_denied"}}, std::nullopt);
    browser.send({}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.answered == 4; }, vantor::test::patienceMs));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(provider.requests.isEmpty());
    EXPECT_FALSE(refusesConnections(quint16(browser.answerAddress().port())));

    browser.send({{"code", "code-7"}}, state);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, vantor::test::patienceMs));
    ASSERT_TRUE(std::holds_alternative<QString>(*result));
    EXPECT_EQ(std::get<QString>(*result), QStringLiteral("token-42"));
    EXPECT_TRUE(refusesConnections(quint16(browser.answerAddress().port())));

    const QUrlQuery asked(*browser.opened);
    EXPECT_EQ(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    ASSERT_EQ(provider.requests.size(), 1);
    const QUrlQuery traded(QString::fromUtf8(provider.requests[0].body));
    const QByteArray verifier = traded.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded).toLatin1();
    ASSERT_GE(verifier.size(), 43);
    EXPECT_EQ(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
              asked.queryItemValue(QStringLiteral("code_challenge")).toLatin1());
}

// An attempt whose owner goes (a new import started) closes its port
// without an answer.
TEST_F(CloudSignInTest, AnAttemptEndedByItsOwnerClosesItsPort) {
    browser.answerAtOnce = false;
    bool called = false;
    auto owner = std::make_unique<QObject>();
    signInWithBrowser(settings, network, owner.get(), [&](CloudSignInResult) { called = true; });
    ASSERT_TRUE(browser.opened.has_value());
    const quint16 port = quint16(browser.answerAddress().port());
    EXPECT_FALSE(refusesConnections(port));
    owner.reset();
    EXPECT_TRUE(refusesConnections(port));
    EXPECT_FALSE(called);
}

// Without a browser to open the page, the attempt fails at once and says so.
TEST(CloudSignInWithoutBrowser, SaysTheBrowserCouldNotBeOpened) {
    FakeHttpServer provider;
    QObject nowhere;
    // A handler that cannot be called: opening the page fails.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &nowhere, "noSuchSlot");
    CloudProviderSettings settings;
    settings.signInDomain = provider.url();
    settings.clientId = QStringLiteral("dravo-desktop");
    std::unique_ptr<HttpSession> session{qtNetworkModule().makeSession(nullptr)};
    std::optional<CloudSignInResult> result;
    QObject owner;
    signInWithBrowser(settings, session.get(), &owner, [&](CloudSignInResult r) { result = std::move(r); });
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, vantor::test::patienceMs));
    ASSERT_TRUE(std::holds_alternative<DravoError>(*result));
    EXPECT_EQ(std::get<DravoError>(*result).detail(), QStringLiteral("The web browser could not be opened."));
}

TEST_F(CloudSignInTest, MissingSetUpIsAClearErrorWithoutOpeningTheBrowser) {
    for (const auto& [domain, client] :
         {std::pair{QUrl(), QStringLiteral("id")}, std::pair{QUrl(QStringLiteral("http://provider.example")), QStringLiteral("id")},
          std::pair{provider.url(), QString()}}) {
        settings.signInDomain = domain;
        settings.clientId = client;
        std::optional<CloudSignInResult> result;
        signInWithBrowser(settings, network, nullptr, [&](CloudSignInResult r) { result = std::move(r); });
        ASSERT_TRUE(result.has_value()) << domain.toString().toStdString();
        EXPECT_TRUE(std::holds_alternative<DravoError>(*result));
    }
    EXPECT_FALSE(browser.opened.has_value());
}

}  // namespace
}  // namespace dravo::test

#include "CloudSignInTest.moc"
