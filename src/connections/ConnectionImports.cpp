/*
 * Brings connections in from a URL, a file or a cloud account. The URL and cloud routes end in
 * saveImportedConnections, while a file is handled by ConnectionFileImport. The cloud route runs
 * in stages linked by callbacks: settings check, sign-in, fetching the databases, conversion and
 * saving. A stage that fails shows its error and ends the import, so nothing is saved unless the
 * earlier stages succeeded. The HTTP session is made on first use and then shared.
 */
#include "connections/ConnectionImports.h"

#include <QDesktopServices>
#include <QWidget>

#include "connections/ImportDialogs.h"
#include "connections/ImportURLViewController.h"
#include "connections/ImportedConnections.h"
#include "connections/NetworkModule.h"
#include "model/Alert.h"

namespace dravo {

ConnectionImports::ConnectionImports(ConnectionImportServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

ConnectionImports::~ConnectionImports() = default;

HttpSession* ConnectionImports::network(QString* errorText) {
    // Only success is remembered: after a failure network_ stays null and the next call tries
    // again. Once there is a session, errorText is left untouched.
    if (!network_) {
        if (NetworkModule* module = network::module(errorText)) network_ = module->makeSession(this);
    }
    return network_;
}

ImportURLViewController* ConnectionImports::importFromURL(QWidget* presenter) {
    auto* sheet = new ImportURLViewController(
        services_.keychain, services_.alerts,
        [this](const ConfigPtr& config) {
            return saveImportedConnections({config}, services_.configs, services_.keychain, services_.center);
        },
        presenter);
    sheet->present();
    return sheet;
}

void ConnectionImports::importFromFile(QWidget* presenter) {
    const auto path = services_.pickConnectionFile ? services_.pickConnectionFile(presenter)
                                                   : askConnectionFile(presenter);
    // No path means that nothing was chosen, and the import ends without a message.
    if (path) importConnectionFile(*path, presenter);
}

ConfigPtr ConnectionImports::importConnectionFile(const QString& path, QWidget* window) {
    // The import object lives on the stack, so its work has to be finished when importFile
    // returns.
    ConnectionFileImport import(services_.configs, services_.keychain, services_.alerts, services_.center,
                                services_.askFilePassword ? services_.askFilePassword : askFilePassword);
    return import.importFile(path, window ? window->window() : nullptr);
}

void ConnectionImports::startProviderImport(QWidget* window) {
    // Kept in a member because the callbacks below report errors after this method has returned. A
    // second start replaces it, and later messages then go to the newer window.
    providerWindow_ = window ? window->window() : nullptr;
    const CloudProviderSettings settings = CloudProviderSettings::read(services_.settings);
    if (!settings.isSetUp()) {
        showError(services_.alerts, providerWindow_,
                  DravoError::operationFailed(cloudprovider::notSetUpText(),
                                              cloudprovider::notSetUpDetail(settings.settingsFile)));
        return;
    }
    // Nobody signs in for an import that could not send its requests.
    if (auto unsafe = cloudprovider::unsafeEndpointError(settings.apiEndpoint)) {
        showError(services_.alerts, providerWindow_, *unsafe);
        return;
    }
    // One attempt object is kept at a time: starting again removes the previous one before the new
    // one is made.
    delete signInAttempt_;
    signInAttempt_ = new QObject(this);
    // The settings are captured by value, so the endpoint checked above is the one the requests go
    // to, even if the stored settings change during the sign-in.
    auto signedIn = [this, settings, attempt = signInAttempt_](CloudSignInResult result) {
        // Deferred, because this callback may be running on behalf of that very object.
        if (attempt) attempt->deleteLater();
        if (const auto* error = std::get_if<DravoError>(&result)) {
            showError(services_.alerts, providerWindow_, *error);
            return;
        }
        QString unavailable;
        HttpSession* session = network(&unavailable);
        if (!session) {
            showError(services_.alerts, providerWindow_,
                      DravoError::operationFailed(tr("Failed to import from the cloud provider"), unavailable));
            return;
        }
        delete providerImport_;
        providerImport_ = new CloudProviderImport(*session, settings.apiEndpoint, this);
        providerImport_->fetchDatabases(std::get<QString>(result), [this](CloudProviderImport::Result databases) {
            // The callback is called by this import, so deleting it at once would destroy the
            // caller in the middle of its work. The databases were passed by value and do not
            // depend on it.
            providerImport_->deleteLater();
            if (const auto* error = std::get_if<DravoError>(&databases)) {
                showError(services_.alerts, providerWindow_, *error);
                return;
            }
            importProviderDatabases(std::get<std::vector<ProviderDatabase>>(databases));
        });
    };
    // A supplied sign-in takes the place of the browser and starts without a session; the callback
    // asks for one once the sign-in has succeeded.
    if (services_.signIn) {
        services_.signIn(settings, signInAttempt_, std::move(signedIn));
        return;
    }
    QString unavailable;
    HttpSession* session = network(&unavailable);
    // A null session is not stopped here but passed on together with the reason in `unavailable`.
    signInWithBrowser(settings, session, signInAttempt_, std::move(signedIn), unavailable);
}

void ConnectionImports::importProviderDatabases(const std::vector<ProviderDatabase>& databases) {
    // The outcome of an import that went through is a modal alert of its own.
    auto tell = [this](const QString& text) {
        Alert alert;
        alert.messageText = text;
        alert.style = Alert::Style::informational;
        services_.alerts.present(alert, nullptr);
    };
    // An account without databases is an ordinary outcome, told as information and not as an
    // error.
    if (databases.empty()) {
        tell(tr("No databases found in the cloud account"));
        return;
    }
    // Gives either an error or the whole list, so saving starts only once the conversion has
    // succeeded.
    auto made = cloudprovider::makeConfigs(databases, services_.keychain);
    if (const auto* error = std::get_if<DravoError>(&made)) {
        showError(services_.alerts, providerWindow_, *error);
        return;
    }
    // A returned error means that saving failed; an empty result leads on to the success message.
    if (auto error = saveImportedConnections(std::get<std::vector<ConfigPtr>>(made), services_.configs,
                                             services_.keychain, services_.center)) {
        showError(services_.alerts, providerWindow_, *error);
        return;
    }
    tell(tr("Imported successfully!"));
}

void ConnectionImports::openLink(const QUrl& url) {
    if (services_.openUrl)
        services_.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

}  // namespace dravo
