#include "platform/Keychain.h"

#include "platform/SecretServiceKeychain.h"

namespace dravo {

namespace {

std::shared_ptr<Keychain>& current() {
    static std::shared_ptr<Keychain> keychain;
    return keychain;
}

}  // namespace

Keychain& defaultKeychain() {
    auto& keychain = current();
    if (!keychain) keychain = std::make_shared<SecretServiceKeychain>();
    return *keychain;
}

void setDefaultKeychain(std::shared_ptr<Keychain> keychain) { current() = std::move(keychain); }

}  // namespace dravo
