#include <QCoreApplication>

#include "model/Config.h"
#include "platform/Keychain.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("Config", text); }

QString lockedKeyringText() { return tr("The keyring is locked, and it was not unlocked."); }

// The keyring's reason as the end of a sentence: some reasons (a D-Bus
// error's) come without a full stop, and further words follow.
QString sentence(QString reason) {
    reason = reason.trimmed();
    if (!reason.isEmpty() && !reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')) &&
        !reason.endsWith(QLatin1Char('?')))
        reason += QLatin1Char('.');
    return reason;
}

}  // namespace

Config::SecretRead Config::readNamedSecret(Keychain& keychain, const QString& key) {
    auto text = keychain.get(key);
    if (text) return {text->isEmpty() ? std::nullopt : text, std::nullopt};
    // The settings name the item, so a secret was saved: "no such item" is
    // also what a locked keyring answers when its unlock is dismissed.
    if (keychain.lastStatus() == KeychainStatus::itemNotFound) {
        if (keychain.isLocked()) return {std::nullopt, lockedKeyringText()};
        return {std::nullopt, tr("The keyring did not give the saved item: the keyring may be locked, or the "
                                 "item was removed.")};
    }
    QString reason = keychain.lastErrorText();
    if (reason.isEmpty()) reason = tr("The keyring gave no reason.");
    return {std::nullopt, reason};
}

Config::SecretRead Config::readUnnamedSecret(Keychain& keychain, const QString& key) {
    auto text = keychain.get(key);
    if (text) return {text->isEmpty() ? std::nullopt : text, std::nullopt};
    // A locked keyring answers "no such item" whatever it holds.
    if (keychain.lastStatus() == KeychainStatus::itemNotFound)
        return keychain.isLocked() ? SecretRead{std::nullopt, lockedKeyringText()} : SecretRead{};
    QString reason = keychain.lastErrorText();
    if (reason.isEmpty()) reason = tr("The keyring gave no reason.");
    return {std::nullopt, reason};
}

Config::SecretRead Config::readPassword(Keychain& keychain) const {
    if (storePassword && !passwordKeychainId.isEmpty()) return readNamedSecret(keychain, passwordKeychainId);
    return {passwordInMemory, std::nullopt};
}

Config::SecretRead Config::readSSHPassword(Keychain& keychain) const {
    if (sshPasswordKeychainId.isEmpty()) return {};
    return readNamedSecret(keychain, sshPasswordKeychainId);
}

Config::SecretRead Config::readSSHPrivateKeyPassphrase(Keychain& keychain) const {
    if (!sshPrivateKeyPassphraseKeychainId || sshPrivateKeyPassphraseKeychainId->isEmpty()) return {};
    return readNamedSecret(keychain, *sshPrivateKeyPassphraseKeychainId);
}

QString Config::unreadablePasswordText(const QString& keyringReason) {
    return tr("The password saved for this connection could not be read from the keyring: %1")
        .arg(sentence(keyringReason));
}

QString Config::unreadableSSHPasswordText(const QString& keyringReason) {
    return tr("The SSH password saved for this connection could not be read from the keyring: %1")
        .arg(sentence(keyringReason));
}

QString Config::unreadableSSHPassphraseText(const QString& keyringReason) {
    return tr("The SSH key passphrase saved for this connection could not be read from the keyring: %1")
        .arg(sentence(keyringReason));
}

Config::DuplicateResult Config::duplicate(Keychain& keychain) const {
    // The copy starts as a JSON round trip, which keeps the in-memory password.
    auto reparsed = json::parse(json::serialize(toJson(Secrets::include)));
    if (!reparsed) return {nullptr, DravoError::error(QString::fromStdString(reparsed.error().description))};
    auto copied = fromJson(reparsed.value());
    if (!copied) return {nullptr, DravoError::error(QString::fromStdString(copied.error().description))};
    ConfigPtr copy = copied.value();
    const QString newId = makeId();
    copy->id = newId;
    copy->name += QStringLiteral(" copy");

    // Secrets are read through the source's keys, which the copy still holds.
    // One the keyring cannot give refuses the copy: it would have none.
    const SecretRead passwordRead = copy->readPassword(keychain);
    const SecretRead sshPasswordRead = copy->readSSHPassword(keychain);
    const SecretRead passphraseRead = copy->readSSHPrivateKeyPassphrase(keychain);
    for (const SecretRead* read : {&passwordRead, &sshPasswordRead, &passphraseRead}) {
        if (read->unreadable)
            return {nullptr, DravoError::operationFailed(
                                 tr("The connection was not duplicated: a password it stores could not be "
                                    "read from the keyring."),
                                 *read->unreadable)};
    }
    const auto& passwordText = passwordRead.text;
    const auto& sshPasswordText = sshPasswordRead.text;
    const auto& passphraseText = passphraseRead.text;

    QStringList written;
    auto store = [&](const std::optional<QString>& secret, const QString& key, QString& field) -> bool {
        if (!secret || secret->isEmpty()) {
            field.clear();
            return true;
        }
        if (!keychain.set(key, *secret)) return false;
        written.append(key);
        field = key;
        return true;
    };
    QString passphraseKey;
    const bool stored = store(passwordText, passwordItemKey(newId), copy->passwordKeychainId) &&
                        store(sshPasswordText, sshPasswordItemKey(newId), copy->sshPasswordKeychainId) &&
                        store(passphraseText, sshPassphraseItemKey(newId), passphraseKey);
    if (!stored) {
        // A copy whose key names no item would silently lose its password.
        const QString reason = keychain.lastErrorText();
        for (const QString& key : written) keychain.remove(key);
        return {nullptr,
                DravoError::operationFailed(tr("Failed to save the password in the keychain."), reason)};
    }
    copy->sshPrivateKeyPassphraseKeychainId = passphraseKey;
    return {copy, std::nullopt};
}

}  // namespace dravo
