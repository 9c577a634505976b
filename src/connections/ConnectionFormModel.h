#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/Config.h"
#include "model/DravoError.h"
#include "platform/Bookmark.h"

namespace dravo {

class AlertPresenter;
class ConfigManager;
class Keychain;

// The mode pop-up's rows: index = 2 * clusterMode + overSSH.
enum class ConnectionMode { standalone = 0, sshTunnel = 1, cluster = 2, clusterOverSSH = 3 };

// What a file picker shows for its bookmark.
struct FilePickerState {
    enum class Kind { empty, file, missing };
    Kind kind = Kind::empty;
    // The file's path, "Failed to locate the file" or empty.
    QString label;
    // "Select..." or "Change...".
    QString pickTitle;
    bool clearVisible = false;
    // The label is drawn as an error (red).
    bool labelIsError = false;

    static FilePickerState of(const std::optional<Bookmark>& bookmark);
};

// The connection form's fields as the user sees them: texts as typed, the
// pop-ups as their choices. The widget copies its controls in and out.
struct ConnectionFormFields {
    QString name;
    QString host;
    QString port;
    std::optional<QString> colorName;
    QString password;
    // The password strategy: true is "Store in keychain", false "Ask every time".
    bool storePassword = true;
    QString username;
    SSLMode sslMode = SSLMode::disabled;
    ConnectionMode mode = ConnectionMode::standalone;
    QString sshHost;
    QString sshPort;
    QString sshUsername;
    QString sshPassword;
    bool storeSSHPassword = true;
    QString sshPassphrase;
    std::optional<Bookmark> sslClientCertificate;
    std::optional<Bookmark> sslPrivateKey;
    std::optional<Bookmark> sshPrivateKey;
    // A saved secret the keyring did not give: its reason. The field is then
    // empty, the form says so, and saving keeps the saved item as it is until
    // the user types into the field or removes the saved secret on purpose.
    std::optional<QString> passwordUnreadable;
    std::optional<QString> sshPasswordUnreadable;
    std::optional<QString> sshPassphraseUnreadable;
};

// The connection form without its widgets: loading a saved connection into
// the fields, the host field's paste rules, and saving (secrets to the
// keychain only, everything else through ConfigManager). Main thread only.
class ConnectionFormModel {
  public:
    static constexpr qint64 defaultPort = 6379;
    static constexpr qint64 defaultSSHPort = 22;

    // Domain suffixes of hosting providers whose servers take TLS only.
    static const QStringList& providerSuffixes();

    // `existingId` none creates a connection; otherwise edits that one.
    ConnectionFormModel(ConfigManager& configs, Keychain& keychain, std::optional<QString> existingId,
                        QStringList suffixes = providerSuffixes());

    const std::optional<QString>& existingId() const { return existingId_; }
    bool isEditing() const { return existingId_.has_value(); }
    // The stored connection being edited, looked up now; null when creating
    // or when no connection has the id.
    ConfigPtr storedConfig() const;

    // Fills the fields from the stored connection (nothing when there is none).
    void load();

    // The host field lost focus: trims it; a "redis://" or "rediss://" URL is
    // taken apart into host, user, password (the field only: the password
    // strategy stays as chosen), port and database ("/2", the connection's
    // default database when saved; "rediss" turns TLS on);
    // "host:port" is split; a host of a listed provider turns TLS on.
    // True when more than the host field changed.
    bool hostEditingEnded();
    // Set once a URL was taken apart.
    bool redisURLParsed() const { return redisURLParsed_; }

    // What the form says under a secret's field while saving keeps a saved
    // secret that the keyring did not give; none otherwise.
    std::optional<QString> passwordNotice() const;
    std::optional<QString> sshPasswordNotice() const;
    // From now on the field holds what saving keeps (the user typed into it,
    // or removed the saved secret the keyring did not give): an empty field
    // then saves none.
    void replaceUnreadablePassword() { fields.passwordUnreadable.reset(); }
    void replaceUnreadableSSHPassword() { fields.sshPasswordUnreadable.reset(); }

    // Rows shown for the current choices.
    bool tlsFileRowsVisible() const { return fields.sslMode != SSLMode::disabled; }
    bool sshRowsVisible() const {
        return fields.mode == ConnectionMode::sshTunnel || fields.mode == ConnectionMode::clusterOverSSH;
    }

    // Whether a file may be chosen as a key or certificate: never public
    // keys (".pub") and never ssh's "config" or "known_hosts".
    static bool isSelectableKeyFile(const QString& path);

    // A port field's value: empty is the default; a number outside 1-65535
    // is refused; other text is the default.
    static std::optional<qint64> portValue(const QString& text, qint64 defaultValue);

    struct SaveResult {
        ConfigPtr config;
        bool created = false;
        std::optional<DravoError> error;
    };
    // Validates, writes the secrets, then stores the connection. A refused
    // field or a failed keychain write leaves the keychain and the saved
    // connections as they were and returns the error.
    SaveResult save();

    // The Config that saving would store (no keychain or settings access
    // beyond reading the stored connection). Secrets' item names are set as
    // if the writes succeeded. Error when a field is refused.
    struct Built {
        ConfigPtr config;
        std::optional<DravoError> error;
    };
    Built buildConfig(const QString& id) const;

    // Removes the edited connection with its keychain items, through
    // deleteSavedConnection (which tells over `window` what could not be
    // done). False when it is still saved.
    bool deleteConnection(AlertPresenter& alerts, QObject* window);

    ConnectionFormFields fields;

  private:
    // Saving leaves the saved item of these as it is: the keyring did not
    // give it and the user did not replace it.
    bool keepsPassword() const { return fields.storePassword && fields.passwordUnreadable; }
    bool keepsSSHPassword() const { return fields.storeSSHPassword && fields.sshPasswordUnreadable; }
    bool keepsSSHPassphrase() const { return fields.sshPassphraseUnreadable.has_value(); }
    void applyProviderRule(const QString& host);
    void turnTLSOn();

    ConfigManager& configs_;
    Keychain& keychain_;
    std::optional<QString> existingId_;
    QStringList suffixes_;
    bool redisURLParsed_ = false;
    // The database a pasted URL named.
    std::optional<qint64> urlDatabase_;
};

}  // namespace dravo
