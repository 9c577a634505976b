#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "connections/CloudProviderImport.h"
#include "connections/CloudSignIn.h"
#include "connections/NetworkModule.h"
#include "connections/ConnectionFileImport.h"

class QWidget;

namespace dravo {

class AlertPresenter;
class ConfigManager;
class ImportURLViewController;
class Keychain;
class NotificationCenter;
class SettingsStore;

// What the imports need; empty functions use the real dialogs, the
// browser sign-in and the default browser.
struct ConnectionImportServices {
    ConfigManager& configs;
    Keychain& keychain;
    AlertPresenter& alerts;
    NotificationCenter& center;
    SettingsStore& settings;
    std::function<std::optional<QString>(QWidget*)> pickConnectionFile;
    ConnectionFileImport::PasswordAsker askFilePassword;
    std::function<void(const CloudProviderSettings&, QObject* owner, CloudSignInDone)> signIn;
    std::function<void(const QUrl&)> openUrl;
};

// The three ways connections come in (a typed URL, a connection file, the
// cloud provider's account) and the sidebar's links. Every imported
// connection is stored and announced with "newConfigAppended"; an import
// that fails anywhere stores nothing and says why. Main thread.
class ConnectionImports : public QObject {
    Q_OBJECT
  public:
    explicit ConnectionImports(ConnectionImportServices services, QObject* parent = nullptr);
    ~ConnectionImports() override;

    // Shows the URL sheet over `presenter`.
    ImportURLViewController* importFromURL(QWidget* presenter);
    // Asks for a file, then imports it.
    void importFromFile(QWidget* presenter);
    ConfigPtr importConnectionFile(const QString& path, QWidget* window);
    // Signs in at the provider, then imports every database of the account;
    // failures show on `window` (when it is still there). A new import ends
    // a sign-in that still waits for the browser.
    void startProviderImport(QWidget* window = nullptr);
    // The last step: makes, stores and announces one connection per
    // database, then tells the user.
    void importProviderDatabases(const std::vector<ProviderDatabase>& databases);

    void openLink(const QUrl& url);

    // The imports' network access, made on first use; null (and why, in
    // `errorText`) when the network module cannot be loaded.
    HttpSession* network(QString* errorText = nullptr);

  private:
    ConnectionImportServices services_;
    QPointer<HttpSession> network_;
    QPointer<CloudProviderImport> providerImport_;
    // Owns the sign-in that waits for the browser; deleting it ends it.
    QPointer<QObject> signInAttempt_;
    QPointer<QWidget> providerWindow_;
};

}  // namespace dravo
