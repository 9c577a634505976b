#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "model/Config.h"
#include "model/DravoError.h"

namespace dravo {

class HttpSession;
struct HttpReply;
struct HttpRequest;
class Keychain;
class SettingsStore;

// Where the cloud provider is reached. Stored in the settings so another
// account service (or a test's local server) can be named.
struct CloudProviderSettings {
    static inline const QString apiEndpointKey = QStringLiteral("cloudProviderAPIEndpoint");
    static inline const QString signInDomainKey = QStringLiteral("cloudProviderSignInDomain");
    static inline const QString clientIdKey = QStringLiteral("cloudProviderClientId");
    static inline const QString audienceKey = QStringLiteral("cloudProviderAudience");

    // Base of "/apikey" and "/v2/redis/databases".
    QUrl apiEndpoint;
    // The OAuth sign-in's authorization server; empty: not configured.
    QUrl signInDomain;
    QString clientId;
    QString audience = QStringLiteral("cloud-api");
    // The settings file they were read from (named when they are missing).
    QString settingsFile;

    static CloudProviderSettings read(SettingsStore& settings);
    // A client id, a sign-in address and an API address are given.
    bool isSetUp() const;
};

// One database of the account, as its list entry describes it.
struct ProviderDatabase {
    QString password;
    qint64 port = 0;
    QString endpoint;
    QString name;
    bool tls = false;

    friend bool operator==(const ProviderDatabase&, const ProviderDatabase&) = default;
};

namespace cloudprovider {

// Replies larger than this are no answer of the provider; the transfer is
// cut off there.
inline constexpr qint64 kMaxReplySize = 8 * 1024 * 1024;
// Time-out of each request, in milliseconds.
inline constexpr int kRequestTimeoutMs = 60 * 1000;

// {"name": "Dravo 2 <seconds since 1970>"}, indented.
QByteArray apiKeyRequestBody(double secondsSince1970);
// "Basic " + Base64("customerId:apiKey").
QByteArray basicAuthorization(const QString& customerId, const QString& apiKey);

struct APIKey {
    QString apiKey;
    QString customerId;
};
std::variant<APIKey, DravoError> parseAPIKeyReply(const QByteArray& body);
// The databases of a list reply, in reply order; entries that lack one of
// the five members (or hold another type) are skipped.
std::variant<std::vector<ProviderDatabase>, DravoError> parseDatabaseList(const QByteArray& body);

// One connection per database, its password written to the keychain first.
// When a write fails, the items written so far are deleted again.
std::variant<std::vector<ConfigPtr>, DravoError> makeConfigs(const std::vector<ProviderDatabase>& databases,
                                                             Keychain& keychain);

// Credentials go to https, or to a server on this machine.
bool isSafeEndpoint(const QUrl& url);
// Why the API address may not carry credentials (see isSafeEndpoint); none
// when it may.
std::optional<DravoError> unsafeEndpointError(const QUrl& url);

// Said instead of signing in when the provider is not set up; the detail
// says which lines to add to the settings file.
QString notSetUpText();
QString notSetUpDetail(const QString& settingsFile);

}  // namespace cloudprovider

// The provider's REST part of the import, from a signed-in access token to
// the list of databases: creates an API key, then lists the databases with
// it. Main thread; the API key lives only in this object's requests.
class CloudProviderImport : public QObject {
    Q_OBJECT
  public:
    using Result = std::variant<std::vector<ProviderDatabase>, DravoError>;

    CloudProviderImport(HttpSession& network, QUrl apiEndpoint, QObject* parent = nullptr);

    // `done` runs once, on the main thread, unless this object is deleted first.
    void fetchDatabases(const QString& accessToken, std::function<void(Result)> done);

  private:
    QUrl endpoint(const QString& path) const;
    void send(HttpRequest request, std::function<void(std::variant<QByteArray, DravoError>)> done);

    HttpSession& network_;
    QUrl apiEndpoint_;
};

}  // namespace dravo
