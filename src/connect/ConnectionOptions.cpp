// clang-format off
#include "connect/ConnectionOptions.h"
// clang-format on

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <chrono>
#include <memory>

#include <QCoreApplication>

#include "platform/SettingsStore.h"

namespace dravo {

// Maps each SSL setting to the client library's TLS mode. The switch has no default case, so a
// compiler that checks enum switches can point out a mode added later.
vantor::RedisTLSMode tlsMode(SSLMode mode) {
    switch (mode) {
        case SSLMode::disabled:
            return vantor::RedisTLSMode::disabled;
        case SSLMode::insecure:
            return vantor::RedisTLSMode::noVerification;
        case SSLMode::enabled:
            return vantor::RedisTLSMode::fullVerification;
    }
    // Reached only by a value outside the enumerators; it gets the strictest mode, so an unknown
    // setting never turns verification off.
    return vantor::RedisTLSMode::fullVerification;
}

std::optional<std::string> pemText(const vantor::TLSPrivateKey& key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // With no cipher and no passphrase callback the key is written as unencrypted PEM.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.native(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, which is freed on return, and carry no terminating NUL, hence
    // the copy by length.
    return std::string(data, std::size_t(length));
}

void applyRequestTimeoutSetting(vantor::RedisConnectionConfiguration& configuration) {
    bool readable = false;
    const qint64 seconds = SettingsStore::standard().value(SettingsKeys::requestTimeout).toLongLong(&readable);
    // 0 and 86400 are accepted; -1, 86401 or text such as "abc" leave the configuration untouched.
    if (readable && seconds >= 0 && seconds <= 24 * 3600) configuration.setRequestTimeout(std::chrono::seconds(seconds));
}

QString unreadablePasswordPromptText(const QString& keyringReason) {
    return Config::unreadablePasswordText(keyringReason) + QStringLiteral("\n\n") +
           QCoreApplication::translate("ConnectionOptions",
                                       "Type the password to connect this time; it is kept in memory only, not saved.");
}

}  // namespace dravo
