#pragma once

#include <QByteArray>
#include <QSet>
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

    // Kept for callers written for keychains that have them; the Linux
    // keychain has neither access groups nor synchronised items, so both
    // settings are stored here and change nothing.
    const std::optional<QString>& accessGroup() const { return accessGroup_; }
    void setAccessGroup(std::optional<QString> group) { accessGroup_ = std::move(group); }
    bool synchronizable() const { return synchronizable_; }
    void setSynchronizable(bool synchronizable) { synchronizable_ = synchronizable; }

    // Replaces any item of the key; false when the write failed.
    bool set(const QString& value, const QString& key) { return remember(key, keychain_.set(key, value)); }
    // Bytes are kept as their Base64 text (items hold text).
    bool setData(const QByteArray& value, const QString& key) {
        return remember(key, keychain_.set(key, QString::fromLatin1(value.toBase64())));
    }
    // A flag is kept as one byte, 1 or 0.
    bool setBool(bool value, const QString& key) { return setData(QByteArray(1, value ? '\x01' : '\x00'), key); }
    std::optional<QString> get(const QString& key) { return keychain_.get(key); }
    std::optional<QByteArray> getData(const QString& key);
    // None when there is no item or it holds no flag.
    std::optional<bool> getBool(const QString& key);
    // False when the item could not be deleted or there was none.
    bool remove(const QString& key);
    // Deletes every item written through this bridge (the keychain lists no
    // items, so those are the ones it can address); false when one of them
    // could not be deleted.
    bool clear();

  private:
    bool remember(const QString& key, bool stored) {
        if (stored) written_.insert(key);
        return stored;
    }

    Keychain& keychain_;
    std::optional<QString> accessGroup_;
    bool synchronizable_ = false;
    QSet<QString> written_;
};

}  // namespace dravo
