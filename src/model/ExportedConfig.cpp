/*
 * Converts a connection between its live configuration, a portable form and the bytes of a
 * connection file. Exporting goes from fromConfig() to toJsonBytes(); importing goes from
 * readConnectionFile() through fromJson() to configFromExported(). Passwords are plain members of
 * the portable form, taken from the keychain on the way out and stored under new keys on the way
 * in. The key names in toJson() and fromJson() must stay in step.
 */
#include "model/ExportedConfig.h"

#include "platform/Keychain.h"

#include <QCoreApplication>

namespace dravo {

namespace {

// An unset value leaves its key out entirely instead of writing null, and the optional readers in
// fromJson() take it from there.
void putString(Json& json, const char* key, const std::optional<QString>& value)
{
    if (value)
        json[key] = json::toStd(*value);
}

template <class T>
void put(Json& json, const char* key, const std::optional<T>& value)
{
    if (value)
        json[key] = *value;
}

// Collects the first failure while the members are read in order.
class Reader {
public:
    // Keeps a reference, so the JSON object must outlive the reader.
    explicit Reader(const Json& object) : object_(object) {}

    template <class T>
    void take(Decoded<T> decoded, T& target)
    {
        // After the first failure later results are dropped and their targets keep their defaults.
        // The argument has already been decoded by then, so only the result is ignored, not the
        // work.
        if (error_)
            return;
        if (decoded)
            target = std::move(decoded.value());
        else
            error_ = decoded.error();
    }

    // Reads the member as a string through take(), then maps it to the enumeration. A missing
    // member and an unknown name thus end up in the same error slot.
    template <class Enum>
    void takeEnum(const char* key, std::optional<Enum> (*fromText)(const QString&), const char* typeName,
                  Enum& target)
    {
        QString text;
        take(json::requiredString(object_, key, {}), text);
        // Covers both an earlier failure and one from the line above; in either case `text` was
        // not filled and must not be mapped.
        if (error_)
            return;
        if (auto value = fromText(text))
            target = *value;
        else
            error_ = json::dataCorrupted(key, std::string("Cannot initialize ") + typeName
                                                  + " from invalid String value " + json::toStd(text));
    }

    const std::optional<DecodingError>& error() const { return error_; }

private:
    const Json& object_;
    std::optional<DecodingError> error_;
};

QString tr(const char* text)
{
    return QCoreApplication::translate("ExportedConfig", text);
}

} // namespace

// Reasons are appended to `unreadable`, which is not cleared first. With includePasswords off, the
// keychain is not read and both password members stay unset, so toJson() writes no key for them.
ExportedConfig ExportedConfig::fromConfig(const Config& config, bool includePasswords, Keychain& keychain,
                                          QStringList& unreadable) {
    ExportedConfig e;
    e.name = config.name;
    e.host = config.host;
    e.port = config.port;
    e.colorName = config.colorName;
    // The flag is copied whether or not the passwords themselves are included.
    e.storePassword = config.storePassword;
    e.username = config.username;
    e.protectionLevel = config.protectionLevel;
    e.sslMode = config.sslMode;
    e.overSSH = config.overSSH;
    e.clusterMode = config.clusterMode;
    e.sshUsername = config.sshUsername;
    e.sshHost = config.sshHost;
    e.sshPort = config.sshPort;
    e.scanCount = config.scanCount;
    e.defaultDB = config.defaultDB;
    e.defaultKeyPattern = config.defaultKeyPattern;
    e.keepAlive = config.keepAlive;
    // Carried so that the connection keeps its delete question after import.
    e.deleteConfirmation = config.deleteConfirmation;
    if (includePasswords) {
        const Config::SecretRead password = config.readPassword(keychain);
        const Config::SecretRead sshPassword = config.readSSHPassword(keychain);
        e.password = password.text;
        e.sshPassword = sshPassword.text;
        // An unreadable password does not stop the export; it is reported here and the caller
        // decides whether to go on.
        if (password.unreadable) unreadable.append(Config::unreadablePasswordText(*password.unreadable));
        if (sshPassword.unreadable)
            unreadable.append(Config::unreadableSSHPasswordText(*sshPassword.unreadable));
    }
    return e;
}

Json ExportedConfig::toJson() const
{
    Json json = Json::object();
    json["name"] = json::toStd(name);
    json["host"] = json::toStd(host);
    json["port"] = port;
    putString(json, "colorName", colorName);
    putString(json, "password", password);
    json["storePassword"] = storePassword;
    json["username"] = json::toStd(username);
    // Enumerations are stored as text; fromJson() maps them back with the matching FromText
    // functions.
    json["protectionLevel"] = json::toStd(toText(protectionLevel));
    json["sslMode"] = json::toStd(toText(sslMode));
    json["overSSH"] = overSSH;
    put(json, "clusterMode", clusterMode);
    putString(json, "sshUsername", sshUsername);
    putString(json, "sshHost", sshHost);
    put(json, "sshPort", sshPort);
    putString(json, "sshPassword", sshPassword);
    put(json, "scanCount", scanCount);
    put(json, "defaultDB", defaultDB);
    putString(json, "defaultKeyPattern", defaultKeyPattern);
    put(json, "keepAlive", keepAlive);
    put(json, "deleteConfirmation", deleteConfirmation);
    return json;
}

QByteArray ExportedConfig::toJsonBytes() const
{
    return json::serialize(toJson());
}

// The members are read in a fixed order and the first failure is returned: with both "host" and
// "port" missing, the error is about "host". Keys not listed here are ignored.
Decoded<ExportedConfig> ExportedConfig::fromJson(const Json& value)
{
    if (!value.is_object())
        return json::typeMismatch("", "Expected to decode Dictionary but found another type instead.");
    ExportedConfig e;
    Reader r(value);
    r.take(json::requiredString(value, "name", {}), e.name);
    r.take(json::requiredString(value, "host", {}), e.host);
    r.take(json::requiredInt(value, "port", {}), e.port);
    r.take(json::optionalString(value, "colorName", {}), e.colorName);
    r.take(json::optionalString(value, "password", {}), e.password);
    r.take(json::requiredBool(value, "storePassword", {}), e.storePassword);
    r.take(json::requiredString(value, "username", {}), e.username);
    r.takeEnum("protectionLevel", protectionLevelFromText, "ProtectionLevel", e.protectionLevel);
    r.takeEnum("sslMode", sslModeFromText, "SSLMode", e.sslMode);
    r.take(json::requiredBool(value, "overSSH", {}), e.overSSH);
    r.take(json::optionalBool(value, "clusterMode", {}), e.clusterMode);
    r.take(json::optionalString(value, "sshUsername", {}), e.sshUsername);
    r.take(json::optionalString(value, "sshHost", {}), e.sshHost);
    r.take(json::optionalInt(value, "sshPort", {}), e.sshPort);
    r.take(json::optionalString(value, "sshPassword", {}), e.sshPassword);
    r.take(json::optionalInt(value, "scanCount", {}), e.scanCount);
    r.take(json::optionalInt(value, "defaultDB", {}), e.defaultDB);
    r.take(json::optionalString(value, "defaultKeyPattern", {}), e.defaultKeyPattern);
    r.take(json::optionalBool(value, "keepAlive", {}), e.keepAlive);
    r.take(json::optionalBool(value, "deleteConfirmation", {}), e.deleteConfirmation);
    // Checked once after all members; until then `e` may be only partly filled and must not be
    // returned.
    if (r.error())
        return *r.error();
    return e;
}

Decoded<ExportedConfig> ExportedConfig::fromJsonBytes(const QByteArray& bytes)
{
    auto parsed = json::parse(bytes);
    if (!parsed)
        return parsed.error();
    return fromJson(parsed.value());
}

// Three steps, each needing the one before: read the bytes, open them with the password, decode
// the JSON inside. The first two pass their own error on.
std::variant<ExportedConfig, connectionfile::ReadError> readConnectionFile(const QString& path,
                                                                           const QString& password)
{
    auto content = connectionfile::readFile(path);
    if (auto* error = std::get_if<connectionfile::ReadError>(&content))
        return *error;
    auto opened = connectionfile::open(std::get<QByteArray>(content), password);
    if (auto* error = std::get_if<connectionfile::ReadError>(&opened))
        return *error;
    auto decoded = ExportedConfig::fromJsonBytes(std::get<QByteArray>(opened));
    // Broken JSON and a missing or wrong member both end as `undecodable`; the detail of the
    // decoding error is not passed on.
    if (!decoded)
        return connectionfile::ReadError::undecodable;
    return std::move(decoded.value());
}

// Returns either a config and no error, or a null config and an error. Passwords go into the
// keychain, and the config receives only their keys.
ImportedConfig configFromExported(const ExportedConfig& e, Keychain& keychain)
{
    // Made first because both keychain keys are derived from it.
    const QString id = Config::makeId();
    auto config = std::make_shared<Config>(id, e.name, e.host, e.port, QString(), e.storePassword, e.username,
                                           e.sslMode);
    Config& c = *config;
    c.colorName = e.colorName;
    c.protectionLevel = e.protectionLevel;
    c.overSSH = e.overSSH;
    c.clusterMode = e.clusterMode;
    c.sshUsername = e.sshUsername;
    c.sshHost = e.sshHost;
    c.sshPort = e.sshPort;
    c.scanCount = e.scanCount;
    c.defaultDB = e.defaultDB;
    c.defaultKeyPattern = e.defaultKeyPattern;
    c.keepAlive = e.keepAlive;
    c.deleteConfirmation = e.deleteConfirmation;

    QStringList written;
    // An absent or empty secret counts as success and leaves the key field untouched. The key is
    // recorded and assigned only after the keychain has accepted the secret.
    auto store = [&](const std::optional<QString>& secret, const QString& key, QString& field) {
        if (!secret || secret->isEmpty())
            return true;
        if (!keychain.set(key, *secret))
            return false;
        written << key;
        field = key;
        return true;
    };
    // The second password is tried only if the first succeeded. If the second fails, `written`
    // holds the first one's key when that was stored, and the loop below removes it, so a failed
    // import does not keep half of its secrets.
    if (!store(e.password, Config::passwordItemKey(id), c.passwordKeychainId)
        || !store(e.sshPassword, Config::sshPasswordItemKey(id), c.sshPasswordKeychainId)) {
        // Fetched before the removals, since they use the same keychain and could replace its last
        // error.
        const QString reason = keychain.lastErrorText();
        for (const auto& key : written)
            keychain.remove(key);
        return {nullptr, DravoError::operationFailed(tr("Failed to save the password in the keychain."), reason)};
    }
    return {config, std::nullopt};
}

} // namespace dravo
