#pragma once

#include <QString>
#include <functional>
#include <variant>

#include "model/DravoError.h"

class QObject;

namespace dravo {

class HttpSession;
struct CloudProviderSettings;

// The access token of a finished sign-in, or why there is none.
using CloudSignInResult = std::variant<QString, DravoError>;
using CloudSignInDone = std::function<void(CloudSignInResult)>;

// Signs in at the cloud provider in the user's browser: the OAuth
// authorization-code flow with its answer coming back to a port on
// 127.0.0.1, scope "profile openid permissions email" and the settings'
// audience. `done` runs once on the main thread, unless `owner` is deleted
// (which ends the attempt). The answer port on 127.0.0.1 is closed when the
// attempt ends, whatever its outcome. Without a network session (its module
// could not be loaded) the sign-in fails with `unavailable` as the reason.
void signInWithBrowser(const CloudProviderSettings& settings, HttpSession* network, QObject* owner,
                       CloudSignInDone done, const QString& unavailable = {});

}  // namespace dravo
