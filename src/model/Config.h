#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "model/ContentRule.h"
#include "model/DravoError.h"
#include "model/JsonCoding.h"
#include "platform/Bookmark.h"
#include "runtime/TLSConfiguration.h"

namespace dravo {

class AlertPresenter;
class Keychain;

enum class SSLMode { disabled, insecure, enabled };
enum class ProtectionLevel { normal, alert };

QString toText(SSLMode mode);
QString toText(ProtectionLevel level);
// Exact, case-sensitive values only.
std::optional<SSLMode> sslModeFromText(const QString& text);
std::optional<ProtectionLevel> protectionLevelFromText(const QString& text);

// Favourite key names (raw bytes) per database index.
using FavoritesPerDB = std::map<qint64, QList<QByteArray>>;

class Config;
using ConfigPtr = std::shared_ptr<Config>;

// One saved connection. Held by pointer: settings sheets change a Config in
// place and hand the same object to ConfigManager::update.
class Config {
  public:
    // Id of the sidebar's quick-connect connection.
    static inline const QString quickConnectId = QStringLiteral("quick-connect");
    // Ids of temporary connections (made from links) begin with this; they
    // are never saved.
    static inline const QString temporaryIdPrefix = QStringLiteral("$temp-");

    Config(QString id, QString name, QString host, qint64 port, QString passwordKeychainId,
           bool storePassword, QString username, SSLMode sslMode);

    // A fresh id: the upper-case text of a new UUID.
    static QString makeId();
    bool isTemporary() const { return id.startsWith(temporaryIdPrefix); }

    QString id;
    QString name;
    QString host;
    qint64 port = 0;
    std::optional<QString> folderId;
    // Key of the colour label; absent means none.
    std::optional<QString> colorName;
    // A password kept in the record itself (temporary connections, or one the
    // user does not store). Never written to the settings store.
    std::optional<QString> passwordInMemory;
    // Keychain key of the password; empty when there is none.
    QString passwordKeychainId;
    // True: connectors take the password without asking.
    bool storePassword = false;
    QString username;
    ProtectionLevel protectionLevel = ProtectionLevel::normal;
    SSLMode sslMode = SSLMode::disabled;
    std::optional<Bookmark> sslClientCertificate;
    std::optional<Bookmark> sslPrivateKey;
    bool overSSH = false;
    // Absent counts as false.
    std::optional<bool> clusterMode = false;
    std::optional<QString> sshUsername;
    std::optional<QString> sshHost;
    std::optional<qint64> sshPort;
    QString sshPasswordKeychainId;
    std::optional<Bookmark> sshPrivateKey;
    std::optional<QString> sshPrivateKeyPassphraseKeychainId;
    // Favourites from before they were kept per database; moved into
    // database 0 of favoritesPerDB when the saved list is loaded.
    std::optional<QList<QByteArray>> favorites;
    std::optional<FavoritesPerDB> favoritesPerDB;
    std::optional<bool> hideFavoriteSection;
    // SCAN COUNT; absent means the global "defaultScanCount".
    std::optional<qint64> scanCount;
    std::optional<qint64> defaultDB;
    std::optional<QString> defaultKeyPattern;
    // Only an explicit false turns these off.
    std::optional<bool> keepAlive;
    std::optional<bool> deleteConfirmation;
    std::optional<std::vector<ContentRulePtr>> contentRules;

    // Keyed JSON form. The settings store is written without passwordInMemory;
    // in-memory copies (duplicating) keep it.
    enum class Secrets { include, omit };
    Json toJson(Secrets inMemoryPassword = Secrets::include) const;
    static Decoded<ConfigPtr> fromJson(const Json& json, const std::string& path = {});
    static QByteArray encodeList(const std::vector<ConfigPtr>& configs, Secrets inMemoryPassword);
    static Decoded<std::vector<ConfigPtr>> decodeList(const QByteArray& data);

    // Sets the favourites of one database; an absent index does nothing. Does not save.
    void setFavorites(std::optional<qint64> db, QList<QByteArray> names);

    // The record a standalone connection through an SSH tunnel connects with:
    // localhost on the tunnel's local port, no SSH or browser settings, no
    // in-memory password. Never saved.
    ConfigPtr localTunnelConfig(qint64 localPort) const;

    // A secret as the keychain gave it: its text (none when the settings name
    // no item, or the item is empty), or the keyring's reason when the
    // settings name an item that the keyring did not give (no session bus, a
    // locked keyring whose unlock was dismissed, an item removed). An
    // unreadable secret is never "no secret". Every reading of a stored
    // secret goes through these.
    struct SecretRead {
        std::optional<QString> text;
        std::optional<QString> unreadable;
    };
    SecretRead readPassword(Keychain& keychain) const;
    SecretRead readSSHPassword(Keychain& keychain) const;
    SecretRead readSSHPrivateKeyPassphrase(Keychain& keychain) const;
    // The item `key` that a connection's settings name (the SSH tunnel's
    // password item too).
    static SecretRead readNamedSecret(Keychain& keychain, const QString& key);
    // An item no settings name (a key file's passphrase, an item about to be
    // written for the first time): there "no such item" is nothing stored,
    // and only a keyring that failed to answer makes it unreadable.
    static SecretRead readUnnamedSecret(Keychain& keychain, const QString& key);

    // What the user is told when the keyring does not give a stored secret.
    static QString unreadablePasswordText(const QString& keyringReason);
    static QString unreadableSSHPasswordText(const QString& keyringReason);
    static QString unreadableSSHPassphraseText(const QString& keyringReason);

    // Keychain item names of a connection's three secrets.
    static QString passwordItemKey(const QString& id) { return QStringLiteral("Dravo ") + id; }
    static QString sshPasswordItemKey(const QString& id) { return QStringLiteral("Dravo SSH ") + id; }
    static QString sshPassphraseItemKey(const QString& id) { return QStringLiteral("Dravo SSH Key ") + id; }

    // A copy under a new id and name + " copy", with its secrets copied into
    // keychain items of its own. Does not save. Fails when the JSON round trip
    // fails, a secret of the source cannot be read from the keyring (the copy
    // would silently have none), or a keychain write fails (then the copy's
    // items written so far are deleted again).
    struct DuplicateResult {
        ConfigPtr config;
        std::optional<DravoError> error;
    };
    DuplicateResult duplicate(Keychain& keychain) const;

    // Title of a connection: host:port for quick-connect and temporary
    // connections, else the name, else "Untitled".
    QString displayName() const;

    // TLS client certificate (PEM bytes as in the file, unparsed) and private
    // key (parsed from PEM, no passphrase). A field that is absent or fails to
    // load gives none; each failure shows one alert.
    struct TLSMaterial {
        std::optional<QByteArray> certificate;
        std::optional<vantor::TLSPrivateKey> privateKey;
        // The file was named but could not be used.
        bool certificateFailed = false;
        bool privateKeyFailed = false;
    };
    TLSMaterial loadTLSMaterial(AlertPresenter& alerts) const;
    // The reading alone, without alerts, on any thread: connectors read the
    // files and parse the key on a pool thread, not on the UI thread, and
    // then show the alerts there (showTLSMaterialFailures).
    static TLSMaterial readTLSMaterial(const std::optional<Bookmark>& certificate,
                                       const std::optional<Bookmark>& privateKey);
    static void showTLSMaterialFailures(const TLSMaterial& material, AlertPresenter& alerts);
};

}  // namespace dravo
