#pragma once

#include "runtime/ByteBuffer.h"
#include "runtime/Channel.h"
#include "runtime/ChannelHandler.h"
#include "runtime/Future.h"
#include "runtime/RuntimeError.h"

#include <string>

namespace vantor::test {

// Collects reply bytes until a line ends, then completes the promise with
// the line (what a Redis simple reply looks like).
class LineCollector : public ChannelHandler {
public:
    explicit LineCollector(Promise<std::string> p) : promise_(std::move(p)) {}
    void channelRead(ChannelHandlerContext&, Message&& message) override
    {
        if (const auto* bytes = message.as<ByteBuffer>())
            buffer_ += bytes->toString();
        if (auto end = buffer_.find("\r\n"); end != std::string::npos)
            promise_.succeed(buffer_.substr(0, end));
    }
    void errorCaught(ChannelHandlerContext&, const Error& error) override { promise_.fail(error); }
    void channelInactive(ChannelHandlerContext&) override
    {
        promise_.fail(RuntimeError{RuntimeError::Kind::ioOnClosedChannel, "closed before a reply"});
    }

private:
    Promise<std::string> promise_;
    std::string buffer_;
};

}  // namespace vantor::test
