#include "client/pool/RedisConnectionPoolError.h"

namespace vantor {

const RedisConnectionPoolError& RedisConnectionPoolError::poolClosed()
{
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
    switch (baseError) {
    case BaseError::poolClosed:
        return "RedisConnectionPoolError.poolClosed";
    case BaseError::timedOutWaitingForConnection:
        return "RedisConnectionPoolError.timedOutWaitingForConnection";
    case BaseError::noAvailableConnectionTargets:
        return "RedisConnectionPoolError.noAvailableConnectionTargets";
    case BaseError::poolHasActiveConnections:
        return "RedisConnectionPoolError.poolHasActiveConnections";
    }
    return "RedisConnectionPoolError";
}

}  // namespace vantor
