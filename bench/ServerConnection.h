#pragma once

#include "client/RedisConnection.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <cstdio>
#include <memory>

// A connection to a bench's own local server, or null (the reason printed)
// when none could be made.
inline std::shared_ptr<vantor::RedisConnection> connectToServer(const vantor::test::RedisServer& server)
{
    auto address = vantor::SocketAddress::resolving(server.host(), server.port());
    auto connection = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                    vantor::EventLoopGroup::shared().next())
                          .wait();
    if (!connection.ok()) {
        std::fprintf(stderr, "cannot connect: %s\n", connection.error().message().c_str());
        return nullptr;
    }
    return connection.value();
}
