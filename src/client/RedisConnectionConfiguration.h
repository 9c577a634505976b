#pragma once

#include "client/Logging.h"
#include "runtime/SocketAddress.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// How a connection uses TLS. There is no fallback: when TLS is asked for and
// cannot be set up, the opening fails.
enum class RedisTLSMode {
    disabled,          // plain TCP
    noVerification,    // TLS; the server's certificate is not checked (the user's explicit choice)
    fullVerification,  // TLS; the chain against the system's trust store and the name (or IP) against the host
};

// How one connection is to be opened. Validated when made, immutable after.
class RedisConnectionConfiguration {
public:
    // The failure of making a configuration. It carries no text of its own.
    struct ValidationError {
        enum class Kind { invalidURLString, missingURLScheme, invalidURLScheme, missingURLHost, outOfBoundsDatabaseID };
        Kind kind;

        static const ValidationError& invalidURLString();
        static const ValidationError& missingURLScheme();
        static const ValidationError& invalidURLScheme();
        static const ValidationError& missingURLHost();
        static const ValidationError& outOfBoundsDatabaseID();

        friend bool operator==(const ValidationError&, const ValidationError&) = default;
    };

    // The port of a URL that names none.
    static constexpr int defaultPort = 6379;

    // Throws ValidationError (outOfBoundsDatabaseID) for a negative initial database.
    explicit RedisConnectionConfiguration(SocketAddress address, std::optional<std::string> password = std::nullopt,
                                          std::optional<std::int64_t> initialDatabase = std::nullopt,
                                          std::optional<Logger> defaultLogger = std::nullopt,
                                          RedisTLSMode tlsMode = RedisTLSMode::disabled,
                                          std::optional<std::string> sslClientCertificate = std::nullopt,
                                          std::optional<std::string> sslPrivateKey = std::nullopt);

    // Resolves the host first (blocking); a resolution failure is thrown as
    // the runtime's Error, unchanged.
    static RedisConnectionConfiguration resolving(const std::string& hostname, int port,
                                                  std::optional<std::string> password = std::nullopt,
                                                  std::optional<std::int64_t> initialDatabase = std::nullopt,
                                                  std::optional<Logger> defaultLogger = std::nullopt,
                                                  RedisTLSMode tlsMode = RedisTLSMode::disabled,
                                                  std::optional<std::string> sslClientCertificate = std::nullopt,
                                                  std::optional<std::string> sslPrivateKey = std::nullopt);

    // "redis://[user[:password]@]host[:port][/.../database]". The user name is
    // ignored; TLS is never turned on by a URL.
    static RedisConnectionConfiguration fromURL(std::string_view url, std::optional<Logger> defaultLogger = std::nullopt);

    const SocketAddress& address() const noexcept { return address_; }
    const std::optional<std::string>& password() const noexcept { return password_; }
    const std::optional<std::int64_t>& initialDatabase() const noexcept { return initialDatabase_; }
    const Logger& defaultLogger() const noexcept { return defaultLogger_; }
    RedisTLSMode tlsMode() const noexcept { return tlsMode_; }
    // PEM text of the client certificate chain (leaf first) and of its key.
    const std::optional<std::string>& sslClientCertificate() const noexcept { return sslClientCertificate_; }
    const std::optional<std::string>& sslPrivateKey() const noexcept { return sslPrivateKey_; }

    // The host text of an IP address; none for a Unix-domain address.
    std::optional<std::string> hostname() const { return address_.hostText(); }
    std::optional<int> port() const { return address_.port(); }

    // How long the opening waits for the TLS handshake: a peer that does not
    // speak TLS may never answer the client's greeting.
    std::chrono::nanoseconds tlsHandshakeTimeout() const noexcept { return tlsHandshakeTimeout_; }
    void setTLSHandshakeTimeout(std::chrono::nanoseconds timeout) noexcept { tlsHandshakeTimeout_ = timeout; }

    // How long the server may take to answer a request before the connection
    // is closed and every waiting request fails ("the server did not answer
    // within N s"); a blocking command gets its own time-out on top. 0 sets
    // no deadline.
    static constexpr std::chrono::seconds kDefaultRequestTimeout{30};
    std::chrono::nanoseconds requestTimeout() const noexcept { return requestTimeout_; }
    void setRequestTimeout(std::chrono::nanoseconds timeout) noexcept { requestTimeout_ = timeout; }

private:
    SocketAddress address_;
    std::optional<std::string> password_;
    std::optional<std::int64_t> initialDatabase_;
    Logger defaultLogger_;
    RedisTLSMode tlsMode_;
    std::optional<std::string> sslClientCertificate_;
    std::optional<std::string> sslPrivateKey_;
    std::chrono::nanoseconds tlsHandshakeTimeout_ = std::chrono::seconds(10);
    std::chrono::nanoseconds requestTimeout_ = kDefaultRequestTimeout;
};

}  // namespace vantor
