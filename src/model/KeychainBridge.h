#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/Keychain.h"

namespace dravo {

// The SSH tunnel's way into the keychain: forwards each call unchanged to the
// keychain it was made with, so the items it writes are the same kind of
// items as the rest of the program writes. No lock: each user makes its own
// bridge and uses it on one thread (the tunnel, on the main thread).
class KeychainBridge {
  public:
    explicit KeychainBridge(Keychain& keychain = defaultKeychain()) : keychain_(keychain) {}

    // The status of the last call (success, item not found, ...).
    KeychainStatus lastResultCode() const { return keychain_.lastStatus(); }
    QString lastErrorText() const { return keychain_.lastErrorText(); }

    // Replaces any item of the key; false when the write failed.
    bool set(const QString& value, const QString& key) { return keychain_.set(key, value); }
    // Bytes are kept as their Base64 text (items hold text).
    bool setData(const QByteArray& value, const QString& key) {
        return keychain_.set(key, QString::fromLatin1(value.toBase64()));
    }
    std::optional<QString> get(const QString& key) { return keychain_.get(key); }
    std::optional<QByteArray> getData(const QString& key);
    // False when the item could not be deleted or there was none.
    bool remove(const QString& key);

  private:
    Keychain& keychain_;
};

}  // namespace dravo
