/*
 * Reads keychain items as Base64-coded bytes and removes them, with written_ holding the keys that
 * clear() is to delete.
 */
#include "model/KeychainBridge.h"

namespace dravo {

std::optional<QByteArray> KeychainBridge::getData(const QString& key) {
    const auto text = keychain_.get(key);
    // A missing item and one that is not Base64 give the same empty result.
    if (!text) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

std::optional<bool> KeychainBridge::getBool(const QString& key) {
    const auto bytes = getData(key);
    if (!bytes || bytes->size() != 1 || (bytes->at(0) != 0 && bytes->at(0) != 1)) return std::nullopt;
    return bytes->at(0) == 1;
}

bool KeychainBridge::remove(const QString& key) {
    // The keychain counts "nothing there" as removed; deleting a missing
    // item is a failure here.
    if (!keychain_.get(key)) return false;
    const bool removed = keychain_.remove(key);
    // A key whose removal failed stays in the set, so clear() can try it again.
    if (removed) written_.remove(key);
    return removed;
}

bool KeychainBridge::clear() {
    bool all = true;
    // Loops over a copy, as the body changes written_; one failure does not stop the rest.
    for (const QString& key : QSet<QString>(written_)) {
        if (keychain_.remove(key))
            written_.remove(key);
        else
            all = false;
    }
    return all;
}

}  // namespace dravo
