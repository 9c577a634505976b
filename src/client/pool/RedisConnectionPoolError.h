#pragma once

#include <cstdint>
#include <string>

namespace vantor {

// A failure of the connection pool or of the pooled client. message() says
// what went wrong in words, as the client library's other errors do (it
// reaches the user as it is).
struct RedisConnectionPoolError {
    enum class BaseError : std::uint8_t {
        poolClosed = 0,                    // a lease on a pool that is not active; waiters at close
        timedOutWaitingForConnection = 1,  // a lease whose deadline passed
        noAvailableConnectionTargets = 2,  // no server address known and too many requests waiting
        poolHasActiveConnections = 3,      // a close while connections are leased or being created
    };

    BaseError baseError;

    static const RedisConnectionPoolError& poolClosed();
    static const RedisConnectionPoolError& timedOutWaitingForConnection();
    static const RedisConnectionPoolError& noAvailableConnectionTargets();
    static const RedisConnectionPoolError& poolHasActiveConnections();

    std::string message() const;
    friend bool operator==(const RedisConnectionPoolError&, const RedisConnectionPoolError&) = default;
};

// A pool whose counts cannot work: a minimum above the maximum, or a
// negative count. Thrown by the constructors (configuration initialisers).
struct RedisConnectionPoolConfigurationError {
    std::string detail;
    std::string message() const { return "(Vantor) invalid connection pool configuration: " + detail; }
};

}  // namespace vantor
