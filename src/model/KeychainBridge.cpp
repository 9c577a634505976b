#include "model/KeychainBridge.h"

namespace dravo {

std::optional<QByteArray> KeychainBridge::getData(const QString& key) {
    const auto text = keychain_.get(key);
    if (!text) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

bool KeychainBridge::remove(const QString& key) {
    // The keychain counts "nothing there" as removed; deleting a missing
    // item is a failure here.
    if (!keychain_.get(key)) return false;
    return keychain_.remove(key);
}

}  // namespace dravo
