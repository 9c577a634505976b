/*
 * Gives each BaseError value one shared constant object, and turns the stored value into fixed
 * English text.
 */
#include "client/pool/RedisConnectionPoolError.h"

namespace vantor {

const RedisConnectionPoolError& RedisConnectionPoolError::poolClosed()
{
    // Built once, on the first call, even when threads race; the reference stays valid until
    // static destruction. Equality compares baseError, so a copy still matches.
    static const RedisConnectionPoolError value{BaseError::poolClosed};
    return value;
}

const RedisConnectionPoolError& RedisConnectionPoolError::timedOutWaitingForConnection()
{
    static const RedisConnectionPoolError value{BaseError::timedOutWaitingForConnection};
    return value;
}

const RedisConnectionPoolError& RedisConnectionPoolError::noAvailableConnectionTargets()
{
    static const RedisConnectionPoolError value{BaseError::noAvailableConnectionTargets};
    return value;
}

const RedisConnectionPoolError& RedisConnectionPoolError::poolHasActiveConnections()
{
    static const RedisConnectionPoolError value{BaseError::poolHasActiveConnections};
    return value;
}

std::string RedisConnectionPoolError::message() const
{
    // With no default label, compilers that check enum switches can warn when a new BaseError has
    // no text.
    switch (baseError) {
    case BaseError::poolClosed:
        return "(Vantor) the connection pool is closed";
    case BaseError::timedOutWaitingForConnection:
        return "(Vantor) timed out waiting for a free connection of the pool";
    case BaseError::noAvailableConnectionTargets:
        return "(Vantor) the connection pool knows no server address to connect to";
    case BaseError::poolHasActiveConnections:
        return "(Vantor) the connection pool cannot close while connections are in use";
    }
    // Reached only when baseError holds no named enumerator, such as 7 cast to BaseError; without
    // it the function would end without returning a string.
    return "(Vantor) connection pool error";
}

}  // namespace vantor
