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

// An item as the keyring shows it to the user: the name of the keyring that
// holds it (a Secret Service collection's label, such as "Login") and the
// item's own label. A part the keyring cannot tell is empty.
struct KeychainItemName {
    QString keyring;
    QString label;
};

// Generic-password items addressed by a key, holding UTF-8 text. Secrets
// stored here never go anywhere else in the clear.
//
// A call may wait for the keyring in a nested event loop (while its unlock
// prompt is up), where timers, sockets and queued calls run under the
// caller. set, get, remove and itemName are the one way in for every keychain: while
// one runs (main thread), no object of the main thread is deleted by a
// deferred delete (deleteLater) posted or due in that loop; those deletes
// run once the outermost keyring call has returned (and the views handed to
// retireWhenLoopsEnd wait as for any nested loop). So an object that is let
// go of with deleteLater while its own keyring call waits is still there
// when the call returns. An object held otherwise (a shared_ptr owner that
// may drop it, a plain delete) must keep itself alive across the call or
// look whether it still lives.
class Keychain {
  public:
    virtual ~Keychain() = default;

    // Replaces any item with that key. False when the write failed; the
    // reason is in lastStatus().
    bool set(const QString& key, const QString& text);
    // The item's text; none when there is no item or it cannot be read.
    std::optional<QString> get(const QString& key);
    // True when no item with that key remains (also when there was none);
    // false, with the reason in lastStatus() and lastErrorText(), when the
    // keyring kept it (a locked keyring that was not unlocked, no keyring).
    bool remove(const QString& key);
    // How the keyring shows the item with that key to the user, for words
    // that tell which item is meant.
    KeychainItemName itemName(const QString& key);
    virtual KeychainStatus lastStatus() const = 0;
    // True when the keyring is known to be locked now: a read that answered
    // "no such item" then says nothing of what it holds. Asks nobody to
    // unlock it. False where the keyring cannot tell.
    virtual bool isLocked() { return false; }
    // A readable description of the last failure (empty after success).
    virtual QString lastErrorText() const = 0;

  protected:
    // The keyring's own work for set, get, remove and itemName, run under their guard.
    virtual bool writeItem(const QString& key, const QString& text) = 0;
    virtual std::optional<QString> readItem(const QString& key) = 0;
    virtual bool removeItem(const QString& key) = 0;
    virtual KeychainItemName nameItem(const QString& key)
    {
        (void)key;
        return {};
    }
};

// The process-wide keychain: the user's keyring unless a test installed
// another one with setDefaultKeychain.
Keychain& defaultKeychain();
void setDefaultKeychain(std::shared_ptr<Keychain> keychain);

}  // namespace dravo
