#pragma once

#include "runtime/Result.h"

#include <asio/generic/stream_protocol.hpp>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace vantor {

// Where a stream socket connects: an IPv4 or IPv6 address with its port (and
// the host text it was resolved from), or a Unix-domain path.
class SocketAddress {
public:
    enum class Kind { ipv4, ipv6, unixDomain };

    // Resolves host and port with the system resolver and takes its first
    // address (blocking). Fails with RuntimeError::resolutionFailed.
    static Result<SocketAddress> resolving(const std::string& host, int port);
    // An IPv4 or IPv6 literal (IPv6 with or without brackets).
    static Result<SocketAddress> ipAddress(const std::string& ip, int port);
    static Result<SocketAddress> unixDomain(const std::string& path);
    // Whether the text is an IPv4 or IPv6 literal.
    static bool isIPLiteral(const std::string& text);

    // The same address, remembering the host text it was resolved from.
    SocketAddress withHostText(std::string host) const
    {
        SocketAddress copy = *this;
        copy.host_ = std::move(host);
        return copy;
    }

    Kind kind() const noexcept { return kind_; }
    // The host text it was made from (the literal itself for ipAddress); none for Unix-domain.
    const std::optional<std::string>& hostText() const noexcept { return host_; }
    // The numeric address text, e.g. "127.0.0.1" or "::1"; none for Unix-domain.
    std::optional<std::string> ipText() const;
    std::optional<int> port() const;
    std::optional<std::string> path() const;
    // E.g. "[IPv4]localhost/127.0.0.1:6379" or "[UDS]/tmp/redis.sock".
    std::string description() const;
    // As a user writes it: "127.0.0.1:6379", "[::1]:6379" or "/tmp/redis.sock".
    std::string text() const;

    asio::generic::stream_protocol::endpoint endpoint() const;

    friend bool operator==(const SocketAddress& a, const SocketAddress& b);

private:
    SocketAddress() = default;
    static SocketAddress fromSockaddr(const sockaddr* addr, socklen_t length, std::optional<std::string> host);

    Kind kind_ = Kind::ipv4;
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
    std::optional<std::string> host_;
};

}  // namespace vantor
