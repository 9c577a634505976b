#include "model/SessionSecrets.h"

#include <utility>

namespace dravo {

SessionSecrets& SessionSecrets::shared() {
    static SessionSecrets secrets;
    return secrets;
}

QString SessionSecrets::connectionKey(const QString& configId, Kind kind) {
    return (kind == Kind::password ? QStringLiteral("password ") : QStringLiteral("ssh ")) + configId;
}

std::optional<QString> SessionSecrets::get(const QString& configId, Kind kind) const {
    const auto it = connections_.constFind(connectionKey(configId, kind));
    if (it == connections_.cend()) return std::nullopt;
    return *it;
}

void SessionSecrets::set(const QString& configId, Kind kind, const QString& secret) {
    connections_.insert(connectionKey(configId, kind), secret);
}

void SessionSecrets::forget(const QString& configId, Kind kind) { connections_.remove(connectionKey(configId, kind)); }

void SessionSecrets::forgetConnection(const QString& configId) {
    forget(configId, Kind::password);
    forget(configId, Kind::sshPassword);
}

std::optional<QString> SessionSecrets::passphrase(const QString& keyPath) const {
    const auto it = passphrases_.constFind(keyPath);
    if (it == passphrases_.cend()) return std::nullopt;
    return *it;
}

void SessionSecrets::setPassphrase(const QString& keyPath, const QString& passphrase) {
    passphrases_.insert(keyPath, passphrase);
}

void SessionSecrets::forgetPassphrase(const QString& keyPath) { passphrases_.remove(keyPath); }

void SessionSecrets::clear() {
    connections_.clear();
    passphrases_.clear();
    keychainWriteFailureTold_ = false;
}

}  // namespace dravo
