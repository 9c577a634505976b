/*
 * Relays bytes between clients and a server on loopback from one background thread, which can keep
 * the server's bytes back per connection. The public calls set atomics or the mutex-guarded text,
 * and releaseReplies also writes a byte to a pipe that ends the thread's poll. While it runs, that
 * thread alone touches the connection list. Each round it first carries out a release, then
 * accepts, then moves data for the connections it polled.
 */
#include "support/ReplyHoldingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace vantor::test {

namespace {

// Writes all of `size` bytes to a blocking socket; false when it closed.
bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would end
        // the test process. send may take only part of the bytes, so the loop moves on by n.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

ReplyHoldingProxy::ReplyHoldingProxy(int port) : target_(port)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into address
    // for port_.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("the relay cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, because run() polls the listener and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

ReplyHoldingProxy::~ReplyHoldingProxy()
{
    // Set before the byte is written, so the loop condition sees it after the wake-up. The join
    // precedes the closes because the thread still uses these descriptors.
    stopping_ = true;
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    for (const Pair& pair : pairs_) {
        ::close(pair.client);
        ::close(pair.server);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void ReplyHoldingProxy::holdReplies()
{
    // Numbers start at 1: with three accepted this becomes 4, so connections 1 to 3 are held and
    // the fourth passes.
    holdBelow_ = accepted_.load() + 1;
}

void ReplyHoldingProxy::holdRepliesFrom(std::string request)
{
    const std::lock_guard lock(holdFromMutex_);
    holdFrom_ = std::move(request);
}

void ReplyHoldingProxy::releaseReplies()
{
    {
        // Cleared before the flag goes up, so a request read after the flush cannot put its
        // connection on hold again.
        const std::lock_guard lock(holdFromMutex_);
        holdFrom_.clear();
    }
    releasing_ = true;
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
}

void ReplyHoldingProxy::run()
{
    char buffer[16384];
    while (!stopping_) {
        std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Pair& pair : pairs_) {
            watched.push_back({pair.client, POLLIN, 0});
            watched.push_back({pair.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents & POLLIN) {
            char drained[64];
            (void)!::read(wake_[0], drained, sizeof drained);
        }
        // The exchange takes a release once. Flushing before the reads below keeps the held bytes
        // ahead of newer replies.
        if (releasing_.exchange(false)) {
            holdBelow_ = 0;
            for (Pair& pair : pairs_) {
                (void)writeAll(pair.client, pair.held.data(), ssize_t(pair.held.size()));
                pair.held.clear();
                pair.holding = false;
            }
        }
        if (watched[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                address.sin_port = htons(std::uint16_t(target_));
                if (server >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    pairs_.push_back({client, server, ++accepted_, {}});
                } else {
                    ::close(client);
                    if (server >= 0)
                        ::close(server);
                }
            }
        }
        std::vector<Pair> kept;
        // Pair i has entries 2 + 2i and 3 + 2i. With two pairs polled the size is 6; a third
        // accepted this round would need entry 7, so the loop ends before it.
        for (std::size_t i = 0; i < pairs_.size() && 2 + 2 * i + 1 < watched.size(); ++i) {
            Pair& pair = pairs_[i];
            bool open = true;
            const pollfd& fromClient = watched[2 + 2 * i];
            const pollfd& fromServer = watched[2 + 2 * i + 1];
            if (fromClient.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(pair.client, buffer, sizeof buffer, 0);
                if (n > 0 && !pair.holding) {
                    const std::lock_guard lock(holdFromMutex_);
                    // Decided before the bytes are forwarded below, so the reply to this very
                    // request is already kept back.
                    pair.holding = !holdFrom_.empty() &&
                                   std::string_view(buffer, std::size_t(n)).find(holdFrom_) != std::string_view::npos;
                    if (pair.holding)
                        ++heldFromRequest_;
                }
                open = n > 0 && writeAll(pair.server, buffer, n);
            }
            if (open && (fromServer.revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(pair.server, buffer, sizeof buffer, 0);
                // A held connection's replies wait.
                if (n > 0 && (pair.number < holdBelow_.load() || pair.holding))
                    pair.held.append(buffer, std::size_t(n));
                else
                    open = n > 0 && writeAll(pair.client, buffer, n);
            }
            if (open) {
                kept.push_back(pair);
            } else {
                ::close(pair.client);
                ::close(pair.server);
            }
        }
        // A pair accepted in this round was not watched yet: it stays.
        std::vector<Pair> next = std::move(kept);
        // Continues where the loop above ended: with 6 entries, (6 - 2) / 2 = 2 is the first pair
        // not polled.
        for (std::size_t i = (watched.size() - 2) / 2; i < pairs_.size(); ++i)
            next.push_back(pairs_[i]);
        pairs_ = std::move(next);
    }
}

} // namespace vantor::test
