#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

#include <optional>

#include "connections/CloudProviderImport.h"
#include "connections/CloudSignIn.h"
#include "connections/FakeHttpServer.h"
#include "network/QtNetworkModule.h"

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

  public slots:
    void open(const QUrl& url) {
        opened = url;
        const QUrlQuery query(url);
        QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        QUrlQuery reply;
        for (const auto& [name, value] : answer) reply.addQueryItem(name, value);
        reply.addQueryItem(QStringLiteral("state"),
                           state.isEmpty() ? query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) : state);
        back.setQuery(reply);
        QNetworkReply* sent = browserNetwork_.get(QNetworkRequest(back));
        connect(sent, &QNetworkReply::finished, sent, [this, sent] {
            ++answered;
            sent->deleteLater();
        });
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
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.answered > answeredBefore; }, 30000));
    QTest::qWait(100);
    EXPECT_TRUE(provider.requests.isEmpty()) << "a code with a foreign state reached the token address";
    if (late) EXPECT_TRUE(std::holds_alternative<DravoError>(*late));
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
