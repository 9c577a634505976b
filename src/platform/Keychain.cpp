/*
 * Wraps each keyring operation in a guard before passing it to the backend's virtual method, and
 * holds the process-wide keychain.
 */
#include "platform/Keychain.h"

#include "platform/NestedLoopGuard.h"
#include "platform/SecretServiceKeychain.h"

namespace dravo {

namespace {

std::shared_ptr<Keychain>& current() {
    static std::shared_ptr<Keychain> keychain;
    return keychain;
}

// What every keyring call runs under: it may wait in a nested loop.
struct KeyringCallScope {
    NestedLoopScope nested;
    DeferredDeleteHold held;
};

}  // namespace

bool Keychain::set(const QString& key, const QString& text) {
    // Lives until the backend's result is ready, so the guard covers the whole wait.
    KeyringCallScope scope;
    return writeItem(key, text);
}

std::optional<QString> Keychain::get(const QString& key) {
    KeyringCallScope scope;
    return readItem(key);
}

bool Keychain::remove(const QString& key) {
    KeyringCallScope scope;
    return removeItem(key);
}

KeychainItemName Keychain::itemName(const QString& key) {
    KeyringCallScope scope;
    return nameItem(key);
}

Keychain& defaultKeychain() {
    auto& keychain = current();
    // Created on first use, so a keychain installed earlier keeps the real keyring from being set
    // up.
    if (!keychain) keychain = std::make_shared<SecretServiceKeychain>();
    return *keychain;
}

// Replacing the keychain can destroy the previous one, leaving references from defaultKeychain
// dangling.
void setDefaultKeychain(std::shared_ptr<Keychain> keychain) { current() = std::move(keychain); }

}  // namespace dravo
