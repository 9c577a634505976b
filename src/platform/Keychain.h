#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace dravo {

// Outcome of the last keychain operation.
enum class KeychainStatus {
    success,
    itemNotFound,
    // No keyring answered (no Secret Service on the session bus); nothing is
    // ever written in the clear instead.
    noBackend,
    accessDenied,
    otherError,
};

// Generic-password items addressed by a key, holding UTF-8 text. Secrets
// stored here never go anywhere else in the clear.
class Keychain {
  public:
    virtual ~Keychain() = default;

    // Replaces any item with that key. False when the write failed; the
    // reason is in lastStatus().
    virtual bool set(const QString& key, const QString& text) = 0;
    // The item's text; none when there is no item or it cannot be read.
    virtual std::optional<QString> get(const QString& key) = 0;
    // True when no item with that key remains (also when there was none).
    virtual bool remove(const QString& key) = 0;
    virtual KeychainStatus lastStatus() const = 0;
    // True when the keyring is known to be locked now: a read that answered
    // "no such item" then says nothing of what it holds. Asks nobody to
    // unlock it. False where the keyring cannot tell.
    virtual bool isLocked() { return false; }
    // A readable description of the last failure (empty after success).
    virtual QString lastErrorText() const = 0;
};

// The process-wide keychain: the user's keyring unless a test installed
// another one with setDefaultKeychain.
Keychain& defaultKeychain();
void setDefaultKeychain(std::shared_ptr<Keychain> keychain);

}  // namespace dravo
