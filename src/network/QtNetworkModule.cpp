#include "network/QtNetworkModule.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <memory>

namespace dravo {

namespace {

class QtHttpSession final : public HttpSession {
  public:
    explicit QtHttpSession(QObject* parent) : HttpSession(parent), network_(new QNetworkAccessManager(this)) {}

    void send(const HttpRequest& request, QObject* owner, std::function<void(HttpReply)> done) override {
        QNetworkRequest qrequest(request.url);
        if (request.timeoutMs > 0) qrequest.setTransferTimeout(request.timeoutMs);
        if (!request.followRedirects)
            qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
        QNetworkReply* reply = network_->sendCustomRequest(qrequest, request.verb, request.body);
        reply->setParent(owner ? owner : this);
        const qint64 limit = request.maxReplyBytes;
        auto tooLarge = std::make_shared<bool>(false);
        if (limit > 0)
            connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, limit](qint64 received, qint64 total) {
                if (received > limit || total > limit) {
                    *tooLarge = true;
                    reply->abort();
                }
            });
        connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, limit, done = std::move(done)] {
            reply->deleteLater();
            HttpReply answer;
            answer.tooLarge = *tooLarge;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            answer.status = status.isValid() ? status.toInt() : 0;
            answer.failed = reply->error() != QNetworkReply::NoError;
            if (answer.failed) answer.errorText = reply->errorString();
            answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            answer.body = limit > 0 ? reply->read(limit + 1) : reply->readAll();
            done(std::move(answer));
        });
    }

    void signInWithBrowser(const BrowserSignIn& signIn, QObject* owner,
                           std::function<void(BrowserSignInOutcome)> done) override {
        auto* flow = new QOAuth2AuthorizationCodeFlow(network_, owner);
        flow->setAuthorizationUrl(signIn.authorizationUrl);
        flow->setAccessTokenUrl(signIn.tokenUrl);
        flow->setClientIdentifier(signIn.clientId);
        flow->setScope(signIn.scope);
        // The browser hands the code back to this machine only.
        flow->setReplyHandler(new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, flow));
        const QString audience = signIn.audience;
        flow->setModifyParametersFunction([audience](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* params) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization)
                params->insert(QStringLiteral("audience"), audience);
        });
        QObject::connect(flow, &QAbstractOAuth::authorizeWithBrowser, flow, &QDesktopServices::openUrl);

        auto finish = std::make_shared<std::function<void(BrowserSignInOutcome)>>(std::move(done));
        auto once = [flow, finish](BrowserSignInOutcome outcome) {
            if (!*finish) return;
            auto callback = std::move(*finish);
            *finish = nullptr;
            flow->deleteLater();
            callback(std::move(outcome));
        };
        QObject::connect(flow, &QAbstractOAuth::granted, flow, [flow, once] {
            BrowserSignInOutcome outcome;
            outcome.result = BrowserSignInOutcome::Result::granted;
            outcome.token = flow->token();
            once(std::move(outcome));
        });
        QObject::connect(flow, &QAbstractOAuth2::error, flow,
                         [once](const QString& error, const QString& description, const QUrl&) {
                             BrowserSignInOutcome outcome;
                             outcome.result = BrowserSignInOutcome::Result::refused;
                             outcome.error = error;
                             outcome.description = description;
                             once(std::move(outcome));
                         });
        QObject::connect(flow, &QAbstractOAuth::requestFailed, flow, [once](QAbstractOAuth::Error) {
            once(BrowserSignInOutcome{});
        });
        flow->grant();
    }

  private:
    QNetworkAccessManager* network_;
};

class QtNetworkModule final : public NetworkModule {
  public:
    HttpSession* makeSession(QObject* parent) override { return new QtHttpSession(parent); }
};

}  // namespace

NetworkModule& qtNetworkModule() {
    static QtNetworkModule module;
    return module;
}

}  // namespace dravo
