/*
 * Gives a connection record its text, JSON and display forms. toJson writes a record and fromJson
 * reads it back through ConfigReader, a helper that keeps the first decoding error and ignores
 * what later steps yield, so fromJson checks for failure at two points instead of after each
 * member. encodeList and decodeList apply the pair to whole lists. The enum words from toText
 * serve both directions, so changing one makes records already stored with it fail to decode.
 */
#include "model/Config.h"

#include <QCoreApplication>
#include <QUuid>
#include <charconv>

#include "model/BookmarkJson.h"

namespace dravo {

QString toText(SSLMode mode) {
    switch (mode) {
        case SSLMode::disabled:
            return QStringLiteral("disabled");
        case SSLMode::insecure:
            return QStringLiteral("insecure");
        case SSLMode::enabled:
            return QStringLiteral("enabled");
    }
    // Reached only by a value outside the enumerators; the empty text matches no mode on reading.
    return {};
}

QString toText(ProtectionLevel level) {
    return level == ProtectionLevel::alert ? QStringLiteral("alert") : QStringLiteral("normal");
}

std::optional<SSLMode> sslModeFromText(const QString& text) {
    // Reading compares with the output of toText, exactly and with case, so the two directions
    // cannot drift apart. A new mode has to join this list, or its own text will not be read.
    for (SSLMode mode : {SSLMode::disabled, SSLMode::insecure, SSLMode::enabled}) {
        if (text == toText(mode)) return mode;
    }
    return std::nullopt;
}

std::optional<ProtectionLevel> protectionLevelFromText(const QString& text) {
    for (ProtectionLevel level : {ProtectionLevel::normal, ProtectionLevel::alert}) {
        if (text == toText(level)) return level;
    }
    return std::nullopt;
}

// Sets eight fields; the remaining ones keep their defaults until fromJson or localTunnelConfig
// assigns them.
Config::Config(QString id_, QString name_, QString host_, qint64 port_, QString passwordKeychainId_,
               bool storePassword_, QString username_, SSLMode sslMode_)
    : id(std::move(id_)),
      name(std::move(name_)),
      host(std::move(host_)),
      port(port_),
      passwordKeychainId(std::move(passwordKeychainId_)),
      storePassword(storePassword_),
      username(std::move(username_)),
      sslMode(sslMode_) {}

QString Config::makeId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

namespace {

Json bytesListToJson(const QList<QByteArray>& list) {
    Json array = Json::array();
    for (const auto& bytes : list) array.push_back(json::toBase64(bytes));
    return array;
}

void putString(Json& json, const char* key, const std::optional<QString>& value) {
    // An unset value leaves the member out altogether instead of writing null.
    if (value) json[key] = json::toStd(*value);
}

template <class T>
void put(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

void putBookmark(Json& json, const char* key, const std::optional<Bookmark>& value) {
    if (value) json[key] = bookmarkToJson(*value);
}

// Database indexes as member names: an optional sign and decimal digits.
std::optional<qint64> parseDecimalKey(const std::string& text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // Rejects empty text and a lone sign, which also makes text[0] below valid.
    if (i == text.size()) return std::nullopt;
    for (std::size_t j = i; j < text.size(); ++j) {
        if (text[j] < '0' || text[j] > '9') return std::nullopt;
    }
    qint64 value = 0;
    // from_chars reads a minus sign but not a plus, so a plus is skipped: "+7" gives 7 and "-3"
    // gives -3.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    // Digits alone do not ensure a fit: 9223372036854775808 is one past the qint64 maximum and
    // comes back as an error.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads every member into the record, stopping at the first failure.
class ConfigReader {
  public:
    // Keeps references, not copies, so the JSON value and the path must outlive the reader.
    ConfigReader(const Json& json, const std::string& path) : json_(json), path_(path) {}

    const std::optional<DecodingError>& error() const { return error_; }

    template <class T>
    void take(Decoded<T> decoded, T& field) {
        // The argument was decoded before the call, so a step after a failure still does its work,
        // but its result is dropped and the first error stays. On failure the field keeps its
        // previous value.
        if (error_) return;
        if (!decoded)
            error_ = decoded.error();
        else
            field = std::move(decoded.value());
    }

    QString requiredString(const char* key) {
        QString value;
        take(json::requiredString(json_, key, path_), value);
        return value;
    }

    template <class Enum>
    Enum requiredEnum(const char* key, std::optional<Enum> (*fromText)(const QString&),
                      const char* typeName) {
        const QString text = requiredString(key);
        // Without this check the empty text of a failed read would go to fromText and replace the
        // real error with a data-corrupted one.
        if (error_) return Enum{};
        auto value = fromText(text);
        if (!value) {
            error_ = json::dataCorrupted(json::join(path_, key),
                                         std::string("Cannot initialize ") + typeName +
                                             " from invalid String value " + json::toStd(text));
            return Enum{};
        }
        return *value;
    }

    void bookmark(const char* key, std::optional<Bookmark>& field) {
        if (error_) return;
        // No member clears the field; a member that does not decode sets the error and leaves the
        // field alone.
        if (const Json* value = json::member(json_, key)) {
            auto decoded = bookmarkFromJson(*value, json::join(path_, key));
            if (!decoded)
                error_ = decoded.error();
            else
                field = decoded.value();
        } else {
            field.reset();
        }
    }

    void bytesList(const char* key, std::optional<QList<QByteArray>>& field) {
        if (error_) return;
        if (const Json* value = json::member(json_, key)) {
            auto decoded = json::asBytesList(*value, json::join(path_, key));
            if (!decoded)
                error_ = decoded.error();
            else
                field = decoded.value();
        } else {
            field.reset();
        }
    }

    void favoritesPerDB(std::optional<FavoritesPerDB>& field) {
        // Cleared even when an earlier step has failed, unlike in bookmark and bytesList, which
        // return first.
        field.reset();
        if (error_) return;
        const Json* value = json::member(json_, "favoritesPerDB");
        if (!value) return;
        const std::string path = json::join(path_, "favoritesPerDB");
        if (!value->is_object()) {
            error_ =
                json::typeMismatch(path, "Expected to decode Dictionary but found another type instead.");
            return;
        }
        // Entries gather in a local map and reach the field only when all have decoded, so a
        // failure leaves no partial result.
        FavoritesPerDB map;
        for (auto it = value->begin(); it != value->end(); ++it) {
            // Member names are text, so each is parsed back into a database number; "db1" or a
            // number out of range fails the whole record.
            const auto db = parseDecimalKey(it.key());
            if (!db) {
                error_ = json::dataCorrupted(json::join(path, it.key()),
                                             "Could not parse dictionary key as Int64: " + it.key());
                return;
            }
            auto names = json::asBytesList(it.value(), json::join(path, it.key()));
            if (!names) {
                error_ = names.error();
                return;
            }
            // Names such as "1", "+1" and "01" parse to the same database, and the one read later
            // replaces the earlier list.
            map[*db] = names.value();
        }
        field = std::move(map);
    }

    void contentRules(std::optional<std::vector<ContentRulePtr>>& field) {
        field.reset();
        if (error_) return;
        const Json* value = json::member(json_, "contentRules");
        if (!value) return;
        const std::string path = json::join(path_, "contentRules");
        if (!value->is_array()) {
            error_ = json::typeMismatch(path, "Expected to decode Array but found another type instead.");
            return;
        }
        std::vector<ContentRulePtr> rules;
        for (std::size_t i = 0; i < value->size(); ++i) {
            // The index becomes the last part of the path, so an error points at its rule; the
            // first bad rule ends the loop with the field still unset.
            auto rule = ContentRule::fromJson((*value)[i], json::join(path, std::to_string(i)));
            if (!rule) {
                error_ = rule.error();
                return;
            }
            rules.push_back(rule.value());
        }
        field = std::move(rules);
    }

    const Json& json() const { return json_; }
    const std::string& path() const { return path_; }

  private:
    const Json& json_;
    const std::string& path_;
    std::optional<DecodingError> error_;
};

}  // namespace

Json Config::toJson(Secrets inMemoryPassword) const {
    Json json = Json::object();
    json["id"] = json::toStd(id);
    json["name"] = json::toStd(name);
    json["host"] = json::toStd(host);
    json["port"] = port;
    putString(json, "folderId", folderId);
    putString(json, "colorName", colorName);
    // The keychain ids are written in either case; only the in-memory password depends on the
    // caller's choice.
    if (inMemoryPassword == Secrets::include) putString(json, "passwordInMemory", passwordInMemory);
    json["passwordKeychainId"] = json::toStd(passwordKeychainId);
    json["storePassword"] = storePassword;
    json["username"] = json::toStd(username);
    json["protectionLevel"] = json::toStd(toText(protectionLevel));
    json["sslMode"] = json::toStd(toText(sslMode));
    putBookmark(json, "sslClientCertificate", sslClientCertificate);
    putBookmark(json, "sslPrivateKey", sslPrivateKey);
    json["overSSH"] = overSSH;
    put(json, "clusterMode", clusterMode);
    putString(json, "sshUsername", sshUsername);
    putString(json, "sshHost", sshHost);
    put(json, "sshPort", sshPort);
    json["sshPasswordKeychainId"] = json::toStd(sshPasswordKeychainId);
    putBookmark(json, "sshPrivateKey", sshPrivateKey);
    putString(json, "sshPrivateKeyPassphraseKeychainId", sshPrivateKeyPassphraseKeychainId);
    if (favorites) json["favorites"] = bytesListToJson(*favorites);
    if (favoritesPerDB) {
        Json map = Json::object();
        // JSON member names must be strings, so database 3 is written as "3" and parseDecimalKey
        // turns it back into a number.
        for (const auto& [db, names] : *favoritesPerDB) map[std::to_string(db)] = bytesListToJson(names);
        json["favoritesPerDB"] = map;
    }
    put(json, "hideFavoriteSection", hideFavoriteSection);
    put(json, "scanCount", scanCount);
    put(json, "defaultDB", defaultDB);
    putString(json, "defaultKeyPattern", defaultKeyPattern);
    put(json, "keepAlive", keepAlive);
    put(json, "deleteConfirmation", deleteConfirmation);
    if (contentRules) {
        Json rules = Json::array();
        // A null pointer is written as an empty object, so the rules after it keep their
        // positions.
        for (const auto& rule : *contentRules) rules.push_back(rule ? rule->toJson() : Json::object());
        json["contentRules"] = rules;
    }
    return json;
}

Decoded<ConfigPtr> Config::fromJson(const Json& value, const std::string& path) {
    if (!value.is_object())
        return json::typeMismatch(path, "Expected to decode Dictionary but found another type instead.");
    ConfigReader r(value, path);
    // Member order of the record; the first failure wins.
    QString id = r.requiredString("id");
    QString name = r.requiredString("name");
    QString host = r.requiredString("host");
    qint64 port = 0;
    r.take(json::requiredInt(value, "port", path), port);
    std::optional<QString> folderId, colorName, passwordInMemory;
    r.take(json::optionalString(value, "folderId", path), folderId);
    r.take(json::optionalString(value, "colorName", path), colorName);
    r.take(json::optionalString(value, "passwordInMemory", path), passwordInMemory);
    QString passwordKeychainId = r.requiredString("passwordKeychainId");
    bool storePassword = false;
    r.take(json::requiredBool(value, "storePassword", path), storePassword);
    QString username = r.requiredString("username");
    const ProtectionLevel protectionLevel =
        r.requiredEnum<ProtectionLevel>("protectionLevel", protectionLevelFromText, "ProtectionLevel");
    const SSLMode sslMode = r.requiredEnum<SSLMode>("sslMode", sslModeFromText, "SSLMode");
    // After a failure required strings may be empty and enums value-initialized, so no Config is
    // built from them.
    if (r.error()) return *r.error();

    auto config =
        std::make_shared<Config>(id, name, host, port, passwordKeychainId, storePassword, username, sslMode);
    Config& c = *config;
    c.folderId = folderId;
    c.colorName = colorName;
    c.passwordInMemory = passwordInMemory;
    c.protectionLevel = protectionLevel;
    // The rest is decoded straight into the record. A failure can leave it half filled, which is
    // why the second error check has to come before it is returned.
    r.bookmark("sslClientCertificate", c.sslClientCertificate);
    r.bookmark("sslPrivateKey", c.sslPrivateKey);
    r.take(json::requiredBool(value, "overSSH", path), c.overSSH);
    r.take(json::optionalBool(value, "clusterMode", path), c.clusterMode);
    r.take(json::optionalString(value, "sshUsername", path), c.sshUsername);
    r.take(json::optionalString(value, "sshHost", path), c.sshHost);
    r.take(json::optionalInt(value, "sshPort", path), c.sshPort);
    c.sshPasswordKeychainId = r.requiredString("sshPasswordKeychainId");
    r.bookmark("sshPrivateKey", c.sshPrivateKey);
    r.take(json::optionalString(value, "sshPrivateKeyPassphraseKeychainId", path),
           c.sshPrivateKeyPassphraseKeychainId);
    r.bytesList("favorites", c.favorites);
    r.favoritesPerDB(c.favoritesPerDB);
    r.take(json::optionalBool(value, "hideFavoriteSection", path), c.hideFavoriteSection);
    r.take(json::optionalInt(value, "scanCount", path), c.scanCount);
    r.take(json::optionalInt(value, "defaultDB", path), c.defaultDB);
    r.take(json::optionalString(value, "defaultKeyPattern", path), c.defaultKeyPattern);
    r.take(json::optionalBool(value, "keepAlive", path), c.keepAlive);
    r.take(json::optionalBool(value, "deleteConfirmation", path), c.deleteConfirmation);
    r.contentRules(c.contentRules);
    if (r.error()) return *r.error();
    return config;
}

QByteArray Config::encodeList(const std::vector<ConfigPtr>& configs, Secrets inMemoryPassword) {
    Json array = Json::array();
    // Each pointer is dereferenced untested, so the list must not contain null.
    for (const auto& config : configs) array.push_back(config->toJson(inMemoryPassword));
    return json::serialize(array);
}

Decoded<std::vector<ConfigPtr>> Config::decodeList(const QByteArray& data) {
    auto parsed = json::parse(data);
    if (!parsed) return parsed.error();
    const Json& array = parsed.value();
    if (!array.is_array())
        return json::typeMismatch("", "Expected to decode Array but found another type instead.");
    std::vector<ConfigPtr> configs;
    configs.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto config = fromJson(array[i], std::to_string(i));
        // One bad record fails the whole list; its index starts the error path, so an error in the
        // third record is reported under 2.
        if (!config) return config.error();
        configs.push_back(config.value());
    }
    return configs;
}

void Config::setFavorites(std::optional<qint64> db, QList<QByteArray> names) {
    // Without a database there is nowhere to file the names, so nothing changes.
    if (!db) return;
    // Works on a copy, or on an empty map when none is set, so other databases keep their lists:
    // setting 2 on {0: [a]} gives lists for 0 and 2.
    FavoritesPerDB map = favoritesPerDB.value_or(FavoritesPerDB{});
    map[*db] = std::move(names);
    favoritesPerDB = std::move(map);
}

ConfigPtr Config::localTunnelConfig(qint64 localPort) const {
    // The tunnel listens on IPv4 loopback only; "localhost" may resolve to ::1 first.
    auto local = std::make_shared<Config>(id, name, QStringLiteral("127.0.0.1"), localPort,
                                          passwordKeychainId, storePassword, username, sslMode);
    // The constructor carried over the identity, login and SSL mode; these three are copied by
    // hand, and the SSH settings are not. A further field that the tunnelled connection needs must
    // be added here, or it keeps its default.
    local->protectionLevel = protectionLevel;
    local->sslClientCertificate = sslClientCertificate;
    local->sslPrivateKey = sslPrivateKey;
    return local;
}

QString Config::displayName() const {
    // This test comes before the name, so a quick-connect or temporary record shows its address,
    // such as localhost:6379, even when it is named.
    if (id == quickConnectId || isTemporary()) return host + QLatin1Char(':') + QString::number(port);
    if (!name.isEmpty()) return name;
    return QCoreApplication::translate("Config", "Untitled");
}

}  // namespace dravo
