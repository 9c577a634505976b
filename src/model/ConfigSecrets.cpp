#include <QCoreApplication>

#include "model/Config.h"
#include "platform/Keychain.h"

namespace dravo {

namespace {

// An empty item reads as no secret.
std::optional<QString> readSecret(Keychain& keychain, const QString& key) {
    auto text = keychain.get(key);
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

std::optional<QString> Config::password(Keychain& keychain) const {
    if (storePassword && !passwordKeychainId.isEmpty()) return readSecret(keychain, passwordKeychainId);
    return passwordInMemory;
}

std::optional<QString> Config::sshPassword(Keychain& keychain) const {
    if (sshPasswordKeychainId.isEmpty()) return std::nullopt;
    return readSecret(keychain, sshPasswordKeychainId);
}

std::optional<QString> Config::sshPrivateKeyPassphrase(Keychain& keychain) const {
    if (!sshPrivateKeyPassphraseKeychainId || sshPrivateKeyPassphraseKeychainId->isEmpty())
        return std::nullopt;
    return readSecret(keychain, *sshPrivateKeyPassphraseKeychainId);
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
    const auto passwordText = copy->password(keychain);
    const auto sshPasswordText = copy->sshPassword(keychain);
    const auto passphraseText = copy->sshPrivateKeyPassphrase(keychain);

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
                DravoError::operationFailed(
                    QCoreApplication::translate("Config", "Failed to save the password in the keychain."),
                    reason)};
    }
    copy->sshPrivateKeyPassphraseKeychainId = passphraseKey;
    return {copy, std::nullopt};
}

}  // namespace dravo
