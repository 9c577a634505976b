#include "connections/CloudSignIn.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHostAddress>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <memory>

#include "connections/CloudProviderImport.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CloudSignIn", text); }

}  // namespace

void signInWithBrowser(const CloudProviderSettings& settings, QNetworkAccessManager& network, QObject* owner,
                       CloudSignInDone done) {
    if (settings.clientId.isEmpty() || !cloudprovider::isSafeEndpoint(settings.signInDomain)) {
        done(DravoError::operationFailed(tr("The cloud provider's sign-in is not set up."),
                                         tr("Its client id and https sign-in address belong in the settings "
                                            "(\"%1\", \"%2\").")
                                             .arg(CloudProviderSettings::clientIdKey,
                                                  CloudProviderSettings::signInDomainKey)));
        return;
    }
    auto* flow = new QOAuth2AuthorizationCodeFlow(&network, owner);
    QUrl authorize = settings.signInDomain;
    authorize.setPath(QStringLiteral("/authorize"));
    QUrl token = settings.signInDomain;
    token.setPath(QStringLiteral("/oauth/token"));
    flow->setAuthorizationUrl(authorize);
    flow->setAccessTokenUrl(token);
    flow->setClientIdentifier(settings.clientId);
    flow->setScope(QStringLiteral("profile openid permissions email"));
    // The browser hands the code back to this machine only.
    flow->setReplyHandler(new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, flow));
    const QString audience = settings.audience;
    flow->setModifyParametersFunction([audience](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* params) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization)
            params->insert(QStringLiteral("audience"), audience);
    });
    QObject::connect(flow, &QAbstractOAuth::authorizeWithBrowser, flow, &QDesktopServices::openUrl);

    auto finish = std::make_shared<CloudSignInDone>(std::move(done));
    auto once = [flow, finish](CloudSignInResult result) {
        if (!*finish) return;
        CloudSignInDone callback = std::move(*finish);
        *finish = nullptr;
        flow->deleteLater();
        callback(std::move(result));
    };
    QObject::connect(flow, &QAbstractOAuth::granted, flow, [flow, once] { once(flow->token()); });
    QObject::connect(flow, &QAbstractOAuth2::error, flow,
                     [once](const QString& error, const QString& description, const QUrl&) {
                         once(DravoError::operationFailed(tr("Failed to sign in at the cloud provider"),
                                                          description.isEmpty() ? error : description));
                     });
    QObject::connect(flow, &QAbstractOAuth::requestFailed, flow, [once](QAbstractOAuth::Error) {
        once(DravoError::operationFailed(tr("Failed to sign in at the cloud provider"),
                                         tr("The sign-in request failed.")));
    });
    flow->grant();
}

}  // namespace dravo
