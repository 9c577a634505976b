/*
 * Takes an import from a sign-in's access token to connections with stored passwords.
 * fetchDatabases checks the API address, posts for an API key and lists the databases with that
 * key. Both requests go through send, which turns transport and HTTP failures into a DravoError,
 * so the parsers get a non-empty body of bounded size. The parsing and building functions keep no
 * state and report trouble through the error side of their variant. makeConfigs is a separate step
 * for the caller, and the one that writes to the keychain.
 */
#include "connections/CloudProviderImport.h"

#include <arpa/inet.h>

#include <QCoreApplication>
#include <QDateTime>
#include <cmath>
#include <cstring>

#include "connections/NetworkModule.h"
#include "model/JsonCoding.h"
#include "platform/Keychain.h"
#include "platform/SettingsStore.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CloudProviderImport", text); }

DravoError importFailed(const QString& reason) {
    return DravoError::operationFailed(tr("Failed to import from the cloud provider"), reason);
}

// The pointer refers into `object` and is valid while that lives. Null means the name is missing;
// a JSON null still yields a pointer, so callers test the type as well.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<ProviderDatabase> databaseFromJson(const Json& element) {
    if (!element.is_object() || element.empty()) return std::nullopt;
    const Json* password = member(element, "password");
    const Json* port = member(element, "port");
    const Json* endpoint = member(element, "endpoint");
    const Json* name = member(element, "database_name");
    const Json* tls = member(element, "tls");
    if (!password || !password->is_string() || !port || !port->is_number() || !endpoint || !endpoint->is_string() ||
        !name || !name->is_string() || !tls || !tls->is_boolean())
        return std::nullopt;
    // A port no socket can have is no database entry (and a huge number
    // must not reach an integer conversion).
    const double number = port->get<double>();
    if (!std::isfinite(number) || number < 0 || number > 65535) return std::nullopt;
    ProviderDatabase database;
    database.password = json::toQString(password->get_ref<const std::string&>());
    // The cast drops a fraction, so 6379.5 becomes 6379. Both 0 and 65535 get this far, 65536 does
    // not.
    database.port = qint64(number);
    database.endpoint = json::toQString(endpoint->get_ref<const std::string&>());
    database.name = json::toQString(name->get_ref<const std::string&>());
    database.tls = tls->get<bool>();
    return database;
}

// 127.0.0.0/8 in any form inet_aton reads, ::1, and ::ffff:127.x.x.x.
bool isLoopbackAddress(const QString& host) {
    const QByteArray text = host.toLatin1();
    // A colon occurs in no IPv4 address, so it picks the parser. inet_pton takes no brackets,
    // which suits QUrl::host: it returns IPv6 addresses without them.
    if (host.contains(QLatin1Char(':'))) {
        in6_addr v6{};
        if (inet_pton(AF_INET6, text.constData(), &v6) != 1) return false;
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(v6.s6_addr, loopback, 16) == 0) return true;
        return std::memcmp(v6.s6_addr, mapped, 12) == 0 && v6.s6_addr[12] == 127;
    }
    in_addr v4{};
    // glibc's inet_aton stops at white space and accepts whatever follows, so a host with a space
    // is refused before its result counts.
    if (host.isEmpty() || text.contains(' ') || inet_aton(text.constData(), &v4) == 0) return false;
    return (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

CloudProviderSettings CloudProviderSettings::read(SettingsStore& settings) {
    CloudProviderSettings result;
    result.apiEndpoint = QUrl(settings.text(apiEndpointKey));
    result.signInDomain = QUrl(settings.text(signInDomainKey));
    result.clientId = settings.text(clientIdKey);
    // Without a stored audience the member keeps its default from the struct, "cloud-api".
    if (const auto audience = settings.optionalText(audienceKey)) result.audience = *audience;
    result.settingsFile = settings.filePath();
    return result;
}

// Tests presence alone. Whether an address may carry credentials is decided later, by
// signInWithBrowser for the sign-in address and by fetchDatabases for the API address.
bool CloudProviderSettings::isSetUp() const {
    return !clientId.isEmpty() && !signInDomain.isEmpty() && !apiEndpoint.isEmpty();
}

namespace cloudprovider {

// Format 'f' keeps the time out of exponent notation, which QString::number would use by default
// for a number this large: 1700000000.25 gives the name "Dravo 2 1700000000.250000".
QByteArray apiKeyRequestBody(double secondsSince1970) {
    Json body = Json::object();
    body["name"] = "Dravo 2 " + QString::number(secondsSince1970, 'f', 6).toStdString();
    const std::string text = body.dump(2);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The colon joins the two parts before encoding, so "a" and "b" become "a:b" and then "Basic
// YTpi".
QByteArray basicAuthorization(const QString& customerId, const QString& apiKey) {
    return "Basic " + (customerId + QLatin1Char(':') + apiKey).toUtf8().toBase64();
}

std::variant<APIKey, DravoError> parseAPIKeyReply(const QByteArray& body) {
    const auto parsed = json::parse(body);
    if (!parsed) return importFailed(tr("The provider's answer to the API key request is not JSON."));
    const Json& reply = parsed.value();
    const Json* apiKey = reply.is_object() ? member(reply, "api_key") : nullptr;
    const Json* customerId = reply.is_object() ? member(reply, "customer_id") : nullptr;
    if (!apiKey || !apiKey->is_string() || !customerId || !customerId->is_string())
        return importFailed(tr("The provider did not create an API key."));
    return APIKey{json::toQString(apiKey->get_ref<const std::string&>()),
                  json::toQString(customerId->get_ref<const std::string&>())};
}

// An empty array is a success with no databases, and so is an array whose entries were all
// skipped; the caller cannot tell the two apart.
std::variant<std::vector<ProviderDatabase>, DravoError> parseDatabaseList(const QByteArray& body) {
    const auto parsed = json::parse(body);
    if (!parsed) return importFailed(tr("The provider's list of databases is not JSON."));
    if (!parsed.value().is_array()) return importFailed(tr("The provider did not send a list of databases."));
    std::vector<ProviderDatabase> databases;
    for (const Json& element : parsed.value()) {
        if (auto database = databaseFromJson(element)) databases.push_back(std::move(*database));
    }
    return databases;
}

// Each config holds the key of its keychain item, not the password. On success the items stay in
// the keychain, so a caller that drops the configs has to remove them itself. If the third write
// fails, the items of the first two are removed and no config is returned.
std::variant<std::vector<ConfigPtr>, DravoError> makeConfigs(const std::vector<ProviderDatabase>& databases,
                                                             Keychain& keychain) {
    std::vector<ConfigPtr> configs;
    for (const ProviderDatabase& database : databases) {
        const QString id = Config::makeId();
        const QString key = Config::passwordItemKey(id);
        if (!keychain.set(key, database.password)) {
            // Read before the removals, so the reason belongs to the failed write whatever they do
            // to the keychain's error text.
            const QString reason = keychain.lastErrorText();
            for (const ConfigPtr& config : configs) keychain.remove(config->passwordKeychainId);
            return DravoError::operationFailed(tr("Failed to save the password in the keychain."), reason);
        }
        configs.push_back(std::make_shared<Config>(id, database.name, database.endpoint, database.port, key, true,
                                                   QStringLiteral("default"),
                                                   database.tls ? SSLMode::insecure : SSLMode::disabled));
    }
    return configs;
}

// Host names are compared as text and not resolved: plain http passes for "localhost" and for
// literal loopback addresses, and fails for another name even if it points to this machine. QUrl
// lowercases the scheme, so "HTTPS" matches too.
bool isSafeEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    return url.host() == QLatin1String("localhost") || isLoopbackAddress(url.host());
}

// toDisplayString leaves out a password contained in the address, which keeps it out of the
// message.
std::optional<DravoError> unsafeEndpointError(const QUrl& url) {
    if (isSafeEndpoint(url)) return std::nullopt;
    return importFailed(tr("The cloud provider's address \"%1\" is not an https address.").arg(url.toDisplayString()));
}

QString notSetUpText() { return tr("The cloud import is not set up."); }

// The four-argument arg fills all markers in one pass, so a "%1" inside the settings path is not
// replaced in turn.
QString notSetUpDetail(const QString& settingsFile) {
    return tr("This copy of Dravo has no cloud provider to import from. To set one up, quit Dravo and add the "
              "lines \"%1=…\" (the program's client id at the provider), \"%2=https://…\" (its sign-in "
              "address) and \"%3=https://…\" (its API address) to %4.")
        .arg(CloudProviderSettings::clientIdKey, CloudProviderSettings::signInDomainKey,
             CloudProviderSettings::apiEndpointKey, settingsFile);
}

}  // namespace cloudprovider

// The session is held by reference and must outlive this object.
CloudProviderImport::CloudProviderImport(HttpSession& network, QUrl apiEndpoint, QObject* parent)
    : QObject(parent), network_(network), apiEndpoint_(std::move(apiEndpoint)) {}

// `path` must begin with a slash. Slashes at the end of the base are cut first, so a base path of
// "/api/" and "/apikey" give "/api/apikey", not "/api//apikey".
QUrl CloudProviderImport::endpoint(const QString& path) const {
    QUrl url = apiEndpoint_;
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url.setPath(base + path);
    return url;
}

// Each reply leads to one call of `done`. The order of the checks decides which message the user
// sees when several apply, from the most specific cause to the general one.
void CloudProviderImport::send(HttpRequest request, std::function<void(std::variant<QByteArray, DravoError>)> done) {
    request.timeoutMs = cloudprovider::kRequestTimeoutMs;
    // A redirect would carry the credentials to wherever it points.
    request.followRedirects = false;
    request.maxReplyBytes = cloudprovider::kMaxReplySize;
    network_.send(request, this, [done = std::move(done)](HttpReply reply) {
        if (reply.tooLarge) {
            done(importFailed(tr("The provider's answer is too large.")));
            return;
        }
        // Status 0 is left to the `failed` check, so its error text is shown instead of "HTTP
        // status 0". A redirect such as 302 is not followed and ends here as an error.
        if (reply.status != 0 && (reply.status < 200 || reply.status > 299)) {
            done(importFailed(tr("The provider answered with HTTP status %1.").arg(reply.status)));
            return;
        }
        if (reply.failed) {
            done(importFailed(reply.errorText));
            return;
        }
        // Holds the limit even if the session did not flag the reply: 8388608 bytes pass, one more
        // does not.
        if (reply.body.size() > cloudprovider::kMaxReplySize) {
            done(importFailed(tr("The provider's answer is too large.")));
            return;
        }
        if (reply.body.isEmpty()) {
            done(importFailed(tr("The provider sent an empty answer.")));
            return;
        }
        done(std::move(reply.body));
    });
}

// The address is checked before the token is put in a request. In that case `done` runs before
// this method returns, so the caller must be ready for it by then.
void CloudProviderImport::fetchDatabases(const QString& accessToken, std::function<void(Result)> done) {
    if (auto unsafe = cloudprovider::unsafeEndpointError(apiEndpoint_)) {
        done(*unsafe);
        return;
    }
    HttpRequest request;
    request.verb = "POST";
    request.url = endpoint(QStringLiteral("/apikey"));
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + accessToken.toUtf8()}};
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    request.body = cloudprovider::apiKeyRequestBody(now);
    // Both reply handlers need the callback, so they share one instance instead of copying the
    // caller's function and its captures.
    auto shared = std::make_shared<std::function<void(Result)>>(std::move(done));
    // The raw `this` depends on send giving this object to the session as the request's context; a
    // reply handled after its deletion would make endpoint() read freed memory.
    send(request, [this, shared](auto reply) {
        if (auto* error = std::get_if<DravoError>(&reply)) {
            (*shared)(*error);
            return;
        }
        auto key = cloudprovider::parseAPIKeyReply(std::get<QByteArray>(reply));
        if (auto* error = std::get_if<DravoError>(&key)) {
            (*shared)(*error);
            return;
        }
        // Refers into `key`, which ends with this handler, so the header text is built from it
        // here and the inner handler captures nothing of it.
        const auto& apiKey = std::get<cloudprovider::APIKey>(key);
        HttpRequest list;
        list.url = endpoint(QStringLiteral("/v2/redis/databases"));
        list.headers = {{"Authorization", cloudprovider::basicAuthorization(apiKey.customerId, apiKey.apiKey)}};
        send(list, [shared](auto listReply) {
            if (auto* error = std::get_if<DravoError>(&listReply)) {
                (*shared)(*error);
                return;
            }
            auto databases = cloudprovider::parseDatabaseList(std::get<QByteArray>(listReply));
            if (auto* error = std::get_if<DravoError>(&databases))
                (*shared)(*error);
            else
                (*shared)(std::get<std::vector<ProviderDatabase>>(std::move(databases)));
        });
    });
}

}  // namespace dravo
