/*
 * Builds socket addresses from host names, IP literals and Unix-domain paths, and turns them back
 * into text or an asio endpoint. Each factory checks its input, fills in a sockaddr and passes it
 * to fromSockaddr(), which copies the bytes and notes the kind. The accessors then reinterpret
 * those stored bytes according to the kind, so the two must agree. Unusable input comes back as a
 * resolutionFailed error, not as an exception.
 */
#include "runtime/SocketAddress.h"

#include "runtime/RuntimeError.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>

namespace vantor {

namespace {

Error resolutionError(const std::string& host, int port, const std::string& reason)
{
    return RuntimeError{RuntimeError::Kind::resolutionFailed, host + ":" + std::to_string(port) + " (" + reason + ")"};
}

// "[::1]" becomes "::1", the form that getaddrinfo and inet_pton take; text without both brackets
// comes back unchanged.
std::string stripBrackets(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

// Copies length bytes, so the caller keeps ownership of addr and length must not exceed
// sizeof(sockaddr_storage).
SocketAddress SocketAddress::fromSockaddr(const sockaddr* addr, socklen_t length, std::optional<std::string> host)
{
    SocketAddress a;
    std::memcpy(&a.storage_, addr, length);
    a.length_ = length;
    a.kind_ = addr->sa_family == AF_INET6 ? Kind::ipv6 : addr->sa_family == AF_UNIX ? Kind::unixDomain : Kind::ipv4;
    a.host_ = std::move(host);
    return a;
}

Result<SocketAddress> SocketAddress::resolving(const std::string& host, int port)
{
    if (port < 0 || port > 65535)
        return resolutionError(host, port, "port out of range");
    addrinfo hints{};
    // Either address family will do. Naming the stream type keeps the resolver from listing the
    // same address once per socket type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int rc = getaddrinfo(stripBrackets(host).c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list)
        return resolutionError(host, port, rc != 0 ? gai_strerror(rc) : "no address");
    // Copied before the list is freed, since ai_addr points into it.
    auto address = fromSockaddr(list->ai_addr, list->ai_addrlen, host);
    freeaddrinfo(list);
    return address;
}

Result<SocketAddress> SocketAddress::ipAddress(const std::string& ip, int port)
{
    if (port < 0 || port > 65535)
        return resolutionError(ip, port, "port out of range");
    const std::string bare = stripBrackets(ip);
    sockaddr_in v4{};
    // inet_pton returns 1 only for a complete literal, so text that is not IPv4 falls through to
    // the IPv6 attempt and then to the error.
    if (inet_pton(AF_INET, bare.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        return fromSockaddr(reinterpret_cast<sockaddr*>(&v4), sizeof v4, ip);
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, bare.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        return fromSockaddr(reinterpret_cast<sockaddr*>(&v6), sizeof v6, ip);
    }
    return resolutionError(ip, port, "not an IP address");
}

Result<SocketAddress> SocketAddress::unixDomain(const std::string& path)
{
    sockaddr_un un{};
    // The path must leave room for its terminating null in sun_path, and a null inside it would
    // end it early for path().
    if (path.empty() || path.size() >= sizeof un.sun_path || path.find('\0') != std::string::npos)
        return Error(RuntimeError{RuntimeError::Kind::resolutionFailed, "unusable Unix-domain socket path: " + path});
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, path.data(), path.size());
    // The length counts the bytes before sun_path, the path and its null. With sun_path at offset
    // 2, as on Linux, "/tmp/a.sock" gives 2 + 11 + 1 = 14.
    return fromSockaddr(reinterpret_cast<sockaddr*>(&un),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1), std::nullopt);
}

bool SocketAddress::isIPLiteral(const std::string& text)
{
    const std::string bare = stripBrackets(text);
    // Sized for the larger case: an IPv6 address takes 16 bytes, an IPv4 address 4.
    in6_addr buffer{};
    return inet_pton(AF_INET, bare.c_str(), &buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), &buffer) == 1;
}

std::optional<std::string> SocketAddress::ipText() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (kind_ == Kind::ipv4) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage_);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text);
    }
    if (kind_ == Kind::ipv6) {
        auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return std::string(text);
    }
    return std::nullopt;
}

std::optional<int> SocketAddress::port() const
{
    // The port is stored in network byte order, hence ntohs here and htons in ipAddress().
    if (kind_ == Kind::ipv4)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (kind_ == Kind::ipv6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return std::nullopt;
}

std::optional<std::string> SocketAddress::path() const
{
    if (kind_ != Kind::unixDomain)
        return std::nullopt;
    return std::string(reinterpret_cast<const sockaddr_un*>(&storage_)->sun_path);
}

std::string SocketAddress::description() const
{
    // path(), ipText() and port() are dereferenced unchecked because each case calls just those
    // that have a value for its kind.
    switch (kind_) {
    case Kind::unixDomain: return "[UDS]" + *path();
    case Kind::ipv4: return "[IPv4]" + host_.value_or("") + "/" + *ipText() + ":" + std::to_string(*port());
    case Kind::ipv6: return "[IPv6]" + host_.value_or("") + "/[" + *ipText() + "]:" + std::to_string(*port());
    }
    return {};
}

std::string SocketAddress::text() const
{
    switch (kind_) {
    case Kind::unixDomain: return *path();
    case Kind::ipv4: return *ipText() + ":" + std::to_string(*port());
    case Kind::ipv6: return "[" + *ipText() + "]:" + std::to_string(*port());
    }
    return {};
}

asio::generic::stream_protocol::endpoint SocketAddress::endpoint() const
{
    return {&storage_, static_cast<std::size_t>(length_)};
}

bool operator==(const SocketAddress& a, const SocketAddress& b)
{
    // Only the first length_ bytes count. The host text is left out, so a copy made by
    // withHostText() equals its source.
    return a.kind_ == b.kind_ && a.length_ == b.length_ && std::memcmp(&a.storage_, &b.storage_, a.length_) == 0;
}

}  // namespace vantor
