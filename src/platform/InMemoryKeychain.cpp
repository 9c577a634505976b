/*
 * Keeps items in a hash and records each operation's outcome in a status, from which the error
 * text is derived.
 */
#include "platform/InMemoryKeychain.h"

namespace dravo {

bool InMemoryKeychain::writeItem(const QString& key, const QString& text) {
    // A failing write leaves an older item with that key untouched.
    if (writesFail_) {
        status_ = KeychainStatus::noBackend;
        return false;
    }
    items_.insert(key, text);
    status_ = KeychainStatus::success;
    return true;
}

std::optional<QString> InMemoryKeychain::readItem(const QString& key) {
    auto it = items_.constFind(key);
    if (it == items_.constEnd()) {
        status_ = KeychainStatus::itemNotFound;
        return std::nullopt;
    }
    status_ = KeychainStatus::success;
    return *it;
}

bool InMemoryKeychain::removeItem(const QString& key) {
    // Removing an absent key still returns true, since no item remains; only the status tells the
    // difference.
    status_ = items_.remove(key) ? KeychainStatus::success : KeychainStatus::itemNotFound;
    return true;
}

QString InMemoryKeychain::lastErrorText() const {
    switch (status_) {
        case KeychainStatus::success:
            return {};
        case KeychainStatus::itemNotFound:
            return QStringLiteral("The item was not found.");
        // Of the statuses set here, only noBackend gets this far.
        default:
            return QStringLiteral("No keyring is available.");
    }
}

}  // namespace dravo
