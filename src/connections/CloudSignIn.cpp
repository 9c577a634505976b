/*
 * Checks the sign-in settings, starts the session's browser sign-in and turns its outcome into a
 * token or a DravoError. A refusal by one of the three opening checks calls `done` before the
 * function returns; later outcomes arrive through the session's callback, which is tied to
 * `owner`.
 */
#include "connections/CloudSignIn.h"

#include <QCoreApplication>

#include "connections/CloudProviderImport.h"
#include "connections/NetworkModule.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CloudSignIn", text); }

}  // namespace

void signInWithBrowser(const CloudProviderSettings& settings, HttpSession* network, QObject* owner,
                       CloudSignInDone done, const QString& unavailable) {
    // Looks at the two values the sign-in itself uses. CloudProviderSettings::isSetUp also wants
    // the API address, so a missing one does not stop the sign-in here.
    if (settings.clientId.isEmpty() || settings.signInDomain.isEmpty()) {
        done(DravoError::operationFailed(cloudprovider::notSetUpText(),
                                         cloudprovider::notSetUpDetail(settings.settingsFile)));
        return;
    }
    if (!cloudprovider::isSafeEndpoint(settings.signInDomain)) {
        done(DravoError::operationFailed(tr("Failed to sign in at the cloud provider"),
                                         tr("The sign-in address \"%1\" is not an https address.")
                                             .arg(settings.signInDomain.toDisplayString())));
        return;
    }
    // Tested after the settings, so a wrong configuration is reported even when there is no
    // session.
    if (!network) {
        done(DravoError::operationFailed(tr("Failed to sign in at the cloud provider"), unavailable));
        return;
    }
    BrowserSignIn signIn;
    signIn.authorizationUrl = settings.signInDomain;
    // setPath replaces the whole path, so one given in the sign-in address is dropped: "/tenant"
    // becomes "/authorize".
    signIn.authorizationUrl.setPath(QStringLiteral("/authorize"));
    signIn.tokenUrl = settings.signInDomain;
    signIn.tokenUrl.setPath(QStringLiteral("/oauth/token"));
    signIn.clientId = settings.clientId;
    signIn.scope = QStringLiteral("profile openid permissions email");
    signIn.audience = settings.audience;
    network->signInWithBrowser(signIn, owner, [done = std::move(done)](BrowserSignInOutcome outcome) {
        // Every case has to call `done`. A new Result value without a case would end the attempt
        // with no answer to the caller.
        switch (outcome.result) {
            case BrowserSignInOutcome::Result::granted:
                done(outcome.token);
                return;
            // The description is preferred for the user; the bare error stands in when it is
            // empty.
            case BrowserSignInOutcome::Result::refused:
                done(DravoError::operationFailed(tr("Failed to sign in at the cloud provider"),
                                                 outcome.description.isEmpty() ? outcome.error
                                                                               : outcome.description));
                return;
            case BrowserSignInOutcome::Result::requestFailed:
                done(DravoError::operationFailed(tr("Failed to sign in at the cloud provider"),
                                                 outcome.description.isEmpty() ? tr("The sign-in request failed.")
                                                                               : outcome.description));
                return;
        }
    });
}

}  // namespace dravo
