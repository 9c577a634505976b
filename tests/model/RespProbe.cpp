#include "RespProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dravo::test {

RespProbe::RespProbe(const std::string& host, int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1
        || ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
    }
}

RespProbe::~RespProbe()
{
    if (fd_ >= 0)
        ::close(fd_);
}

RespReply RespProbe::command(const std::vector<std::string>& words)
{
    std::string out = "*" + std::to_string(words.size()) + "\r\n";
    for (const auto& word : words)
        out += "$" + std::to_string(word.size()) + "\r\n" + word + "\r\n";
    std::size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(n);
    }
    return readReply(0);
}

void RespProbe::fill()
{
    char chunk[65536];
    ssize_t n;
    do {
        n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        throw std::runtime_error("connection closed");
    buffer_.append(chunk, static_cast<std::size_t>(n));
}

std::string RespProbe::readLine()
{
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos)
        fill();
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 2);
    return line;
}

RespReply RespProbe::readReply(int depth)
{
    if (depth > 64)
        throw std::runtime_error("reply nested too deeply");
    const std::string line = readLine();
    if (line.empty())
        throw std::runtime_error("empty reply line");
    RespReply reply;
    const std::string rest = line.substr(1);
    switch (line[0]) {
    case '+':
        reply.type = RespReply::Type::simple;
        reply.text = rest;
        return reply;
    case '-':
        reply.type = RespReply::Type::error;
        reply.text = rest;
        return reply;
    case ':':
        reply.type = RespReply::Type::integer;
        reply.integer = std::stoll(rest);
        return reply;
    case '$': {
        const long long length = std::stoll(rest);
        if (length < 0)
            return reply;
        while (buffer_.size() < static_cast<std::size_t>(length) + 2)
            fill();
        reply.type = RespReply::Type::bulk;
        reply.text = buffer_.substr(0, static_cast<std::size_t>(length));
        buffer_.erase(0, static_cast<std::size_t>(length) + 2);
        return reply;
    }
    case '*': {
        const long long count = std::stoll(rest);
        if (count < 0)
            return reply;
        reply.type = RespReply::Type::array;
        for (long long i = 0; i < count; ++i)
            reply.elements.push_back(readReply(depth + 1));
        return reply;
    }
    default:
        throw std::runtime_error("unexpected reply: " + line);
    }
}

} // namespace dravo::test
