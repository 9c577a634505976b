#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <utility>

namespace dravo {

// Secrets the user typed because the keyring did not give or could not keep
// the stored one, kept in memory for the program's run and never written
// anywhere: the Redis password and the SSH password of a saved connection
// (every window of that connection uses them), and the passphrase of an SSH
// key file. A connection's secrets are forgotten when it is saved from the
// Edit form or removed; one the server refused is forgotten by whoever sent
// it. Main thread only.
class SessionSecrets {
  public:
    enum class Kind { password, sshPassword };

    static SessionSecrets& shared();

    std::optional<QString> get(const QString& configId, Kind kind) const;
    void set(const QString& configId, Kind kind, const QString& secret);
    void forget(const QString& configId, Kind kind);
    // Both secrets of the connection.
    void forgetConnection(const QString& configId);

    std::optional<QString> passphrase(const QString& keyPath) const;
    void setPassphrase(const QString& keyPath, const QString& passphrase);
    void forgetPassphrase(const QString& keyPath);

    // True the first time of the run only: a keychain write that failed is
    // said once, not on every connect.
    bool firstKeychainWriteFailure() { return !std::exchange(keychainWriteFailureTold_, true); }

    // Everything, as at the program's start (tests).
    void clear();

  private:
    static QString connectionKey(const QString& configId, Kind kind);

    QHash<QString, QString> connections_;
    QHash<QString, QString> passphrases_;
    bool keychainWriteFailureTold_ = false;
};

}  // namespace dravo
