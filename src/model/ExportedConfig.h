#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "model/Config.h"
#include "model/ConnectionFile.h"
#include "model/DravoError.h"
#include "model/JsonCoding.h"

namespace dravo {

class Keychain;

// The portable form of a saved connection, as a connection file carries it:
// passwords in plain text when the user includes them, and nothing that only
// makes sense on the machine it came from (id, keychain keys, chosen files,
// favourites, content rules, the SSH key passphrase).
struct ExportedConfig {
    QString name;
    QString host;
    qint64 port = 0;
    std::optional<QString> colorName;
    std::optional<QString> password;
    bool storePassword = false;
    QString username;
    ProtectionLevel protectionLevel = ProtectionLevel::normal;
    SSLMode sslMode = SSLMode::disabled;
    bool overSSH = false;
    std::optional<bool> clusterMode;
    std::optional<QString> sshUsername;
    std::optional<QString> sshHost;
    std::optional<qint64> sshPort;
    std::optional<QString> sshPassword;
    std::optional<qint64> scanCount;
    std::optional<qint64> defaultDB;
    std::optional<QString> defaultKeyPattern;
    std::optional<bool> keepAlive;
    std::optional<bool> deleteConfirmation;

    // The portable form of `config`; the passwords are read from the keychain
    // only when they are to be included. A stored one the keyring does not
    // give is left out and told in `unreadable`, in the user's words.
    static ExportedConfig fromConfig(const Config& config, bool includePasswords, Keychain& keychain,
                                     QStringList& unreadable);

    // Required members always written, optional ones only when present.
    Json toJson() const;
    QByteArray toJsonBytes() const;
    static Decoded<ExportedConfig> fromJson(const Json& json);
    static Decoded<ExportedConfig> fromJsonBytes(const QByteArray& bytes);

    friend bool operator==(const ExportedConfig&, const ExportedConfig&) = default;
};

// Reads a connection file: checks the file, opens it under the password and
// decodes the exported connection.
std::variant<ExportedConfig, connectionfile::ReadError> readConnectionFile(const QString& path,
                                                                           const QString& password);

// A new saved connection (new id) made from an imported one, with its
// passwords put into keychain items of its own. Not saved: the caller hands
// it to the saved-connections store. Fails when a keychain write fails; the
// items written so far are removed again, so no record names a lost secret.
struct ImportedConfig {
    ConfigPtr config;
    std::optional<DravoError> error;
};
ImportedConfig configFromExported(const ExportedConfig& exported, Keychain& keychain);

} // namespace dravo
