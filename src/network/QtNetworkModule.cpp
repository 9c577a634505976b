/*
 * Sends HTTP requests and runs browser sign-ins over Qt's network classes, behind the
 * NetworkModule and HttpSession interfaces. A session owns one network manager, which plain
 * requests and sign-in flows share. Both kinds of work return at once and report later through a
 * callback from the event loop, though a sign-in can also fail before its call returns. A sign-in
 * passes through the browser, a loopback port and a token request, and the several signals that
 * can end it meet in one function that reports only the first outcome.
 */
#include "network/QtNetworkModule.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <memory>

namespace dravo {

namespace {

// Random bytes as URL-safe text (state and proof-key verifier).
QString randomText(int bytes) {
    // The bytes may start uninitialized because the generator overwrites them all. 32 bytes become
    // 43 characters once the padding is left off, the shortest length a proof-key verifier may
    // have.
    QByteArray random(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(random.begin(), random.end());
    return QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// For an error the provider itself named; other failures carry only a description and leave the
// result at its default.
BrowserSignInOutcome refusal(const QString& error, const QString& description) {
    BrowserSignInOutcome outcome;
    outcome.result = BrowserSignInOutcome::Result::refused;
    outcome.error = error;
    outcome.description = description;
    return outcome;
}

// Answers the browser on a port of 127.0.0.1 (no other host reaches it).
// Qt's handler only logs a token request that failed or could not be read;
// `tokenReplyRead` hears of every token answer after Qt read it.
class LoopbackReplyHandler final : public QOAuthHttpServerReplyHandler {
  public:
    // Port 0 lets the system pick a free port, so several sign-ins can wait side by side.
    explicit LoopbackReplyHandler(QObject* parent) : QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, parent) {}

    std::function<void(const QNetworkReply&, const QByteArray& body)> tokenReplyRead;

  protected:
    void networkReplyFinished(QNetworkReply* reply) override {
        // Read before Qt does: a refused request keeps its body unread there.
        constexpr qint64 enough = 64 * 1024;
        // peek leaves the bytes in the reply, so Qt's handler still finds the whole body to parse.
        const QByteArray body = reply->peek(enough);
        // Qt's handling comes first, so a good token has already ended the attempt through granted
        // when the callback below runs. This object still exists then, since the flow that owns it
        // is released with deleteLater.
        QOAuthHttpServerReplyHandler::networkReplyFinished(reply);
        if (tokenReplyRead) tokenReplyRead(*reply, body);
    }
};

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
        // The reply goes away with its owner, and the connections below go with it, so done is not
        // called for an owner that no longer exists.
        reply->setParent(owner ? owner : this);
        const qint64 limit = request.maxReplyBytes;
        // Shared because both lambdas outlive this call: the progress one sets the flag, the
        // finished one reads it.
        auto tooLarge = std::make_shared<bool>(false);
        if (limit > 0)
            connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, limit](qint64 received, qint64 total) {
                // A declared length stops the download early: with a limit of 1000, a total of
                // 5000 aborts at the first report. An unknown total is -1 and never exceeds the
                // limit, so then the received count decides.
                if (received > limit || total > limit) {
                    *tooLarge = true;
                    // abort() emits finished, so the flag has to be set before it.
                    reply->abort();
                }
            });
        connect(reply, &QNetworkReply::finished, reply, [reply, tooLarge, limit, done = std::move(done)] {
            // The reply is still emitting its signal here, so it may only be deleted later.
            reply->deleteLater();
            HttpReply answer;
            answer.tooLarge = *tooLarge;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // 0 means no HTTP status arrived, as when the connection was refused.
            answer.status = status.isValid() ? status.toInt() : 0;
            // Qt reports HTTP error statuses as errors too, so a 404 gives failed together with
            // status 404.
            answer.failed = reply->error() != QNetworkReply::NoError;
            if (answer.failed) answer.errorText = reply->errorString();
            answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            // The limit also bounds what is copied: with 1000, at most 1001 bytes are read.
            answer.body = limit > 0 ? reply->read(limit + 1) : reply->readAll();
            done(std::move(answer));
        });
    }

    void signInWithBrowser(const BrowserSignIn& signIn, QObject* owner,
                           std::function<void(BrowserSignInOutcome)> done) override {
        // The flow belongs to the owner and the handler to the flow; if the owner is deleted
        // first, the attempt ends without calling done.
        auto* flow = new QOAuth2AuthorizationCodeFlow(network_, owner);
        flow->setAuthorizationUrl(signIn.authorizationUrl);
        flow->setAccessTokenUrl(signIn.tokenUrl);
        flow->setClientIdentifier(signIn.clientId);
        flow->setScope(signIn.scope);
        // The browser hands the code back to this machine only.
        auto* handler = new LoopbackReplyHandler(flow);
        flow->setReplyHandler(handler);
        const QString state = randomText(32);
        flow->setState(state);
        // Proof key (S256): a code caught on its way back is of no use
        // without the verifier, which never leaves this process but for the
        // token request.
        const QString verifier = randomText(32);
        // The hash is taken over the verifier's text, not over the random bytes behind it, because
        // the provider repeats it on the text it receives.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        const QString audience = signIn.audience;
        flow->setModifyParametersFunction(
            [audience, verifier, challenge](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* params) {
                // The authorization request carries only the challenge; the verifier follows with
                // the token request, where the provider can compare the two.
                if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                    params->insert(QStringLiteral("audience"), audience);
                    params->insert(QStringLiteral("code_challenge"), challenge);
                    params->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
                } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                    params->insert(QStringLiteral("code_verifier"), verifier);
                }
            });

        // Whatever ends the attempt closes its answer port at once.
        auto finish = std::make_shared<std::function<void(BrowserSignInOutcome)>>(std::move(done));
        // Each copy of this lambda shares the one stored callback, so whichever signal comes first
        // empties it for all of them.
        auto once = [flow, handler, finish](BrowserSignInOutcome outcome) {
            if (!*finish) return;
            // The callback is taken out before anything else happens, so a signal raised by
            // closing, or by the callback itself, finds the attempt over. The flow may be the
            // sender of the current signal, hence deleteLater.
            auto callback = std::move(*finish);
            *finish = nullptr;
            handler->close();
            flow->deleteLater();
            callback(std::move(outcome));
        };
        auto failed = [once](const QString& description) {
            BrowserSignInOutcome outcome;
            outcome.description = description;
            once(std::move(outcome));
        };
        // Emitted from within grant() below, so a browser that does not open ends the attempt
        // before grant() returns.
        QObject::connect(flow, &QAbstractOAuth::authorizeWithBrowser, flow, [failed](const QUrl& url) {
            if (!QDesktopServices::openUrl(url))
                failed(QCoreApplication::translate("QtNetworkModule", "The web browser could not be opened."));
        });
        QObject::connect(flow, &QAbstractOAuth::granted, flow, [flow, once] {
            BrowserSignInOutcome outcome;
            outcome.result = BrowserSignInOutcome::Result::granted;
            outcome.token = flow->token();
            once(std::move(outcome));
        });
        QObject::connect(flow, &QAbstractOAuth2::error, flow,
                         [once](const QString& error, const QString& description, const QUrl&) {
                             once(refusal(error, description));
                         });
        QObject::connect(flow, &QAbstractOAuth::requestFailed, flow, [failed](QAbstractOAuth::Error) {
            failed(QCoreApplication::translate("QtNetworkModule", "The sign-in request failed."));
        });
        // Qt's handler only logs a token request that failed or an answer
        // it cannot read; either ends the attempt here.
        handler->tokenReplyRead = [finish, failed, once](const QNetworkReply& reply, const QByteArray& body) {
            if (!*finish) return;
            // A body that is not a JSON object gives an empty object here, which the cases below
            // tell apart from a readable answer.
            const QJsonObject answer = QJsonDocument::fromJson(body).object();
            // The provider's own error outranks the HTTP status: a 400 whose body names an error
            // is reported as a refusal with that error.
            if (answer.contains(QStringLiteral("error"))) {
                once(refusal(answer.value(QStringLiteral("error")).toString(),
                             answer.value(QStringLiteral("error_description")).toString()));
                return;
            }
            const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Four cases remain: a readable answer without a usable token, an HTTP error such as
            // 503 with its status, a network error without status, and a successful reply that
            // could not be read.
            if (reply.error() == QNetworkReply::NoError && !answer.isEmpty())
                failed(QCoreApplication::translate("QtNetworkModule", "The provider sent no access token."));
            else if (reply.error() != QNetworkReply::NoError && status.isValid())
                failed(QCoreApplication::translate("QtNetworkModule",
                                                   "The provider refused the sign-in (HTTP status %1).")
                           .arg(status.toInt()));
            else if (reply.error() != QNetworkReply::NoError)
                failed(reply.errorString());
            else
                failed(QCoreApplication::translate("QtNetworkModule",
                                                   "The provider's answer to the sign-in could not be read."));
        };

        flow->grant();
        // The attempt may already be over here, with the flow waiting for deletion, so there is
        // nothing left to connect.
        if (!*finish) return;
        // Only the answer to this attempt counts: a request to the port
        // without its state (another page, a stray request) is ignored, an
        // error with it ends the attempt, and only a code with it is traded.
        QObject::disconnect(handler, &QAbstractOAuthReplyHandler::callbackReceived, flow, nullptr);
        // Takes the place of the flow's own connection, which grant() sets up, so this must come
        // after grant().
        QObject::connect(handler, &QAbstractOAuthReplyHandler::callbackReceived, handler,
                         [flow, state, once, failed](const QVariantMap& answer) {
                             // A missing state reads as an empty string, which never equals the 43
                             // characters sent.
                             if (answer.value(QStringLiteral("state")).toString() != state) return;
                             if (answer.contains(QStringLiteral("error"))) {
                                 once(refusal(answer.value(QStringLiteral("error")).toString(),
                                              answer.value(QStringLiteral("error_description")).toString()));
                                 return;
                             }
                             if (answer.value(QStringLiteral("code")).toString().isEmpty()) {
                                 failed(QCoreApplication::translate("QtNetworkModule",
                                                                    "The sign-in page answered without a code."));
                                 return;
                             }
                             // Hands the checked answer to the flow, which then requests the token
                             // with the code.
                             emit flow->authorizationCallbackReceived(answer);
                         });
    }

  private:
    QNetworkAccessManager* network_;
};

class QtNetworkModule final : public NetworkModule {
  public:
    HttpSession* makeSession(QObject* parent) override { return new QtHttpSession(parent); }
};

}  // namespace

// Built on the first call and kept until the program ends, so the address handed out stays valid.
NetworkModule& qtNetworkModule() {
    static QtNetworkModule module;
    return module;
}

}  // namespace dravo
