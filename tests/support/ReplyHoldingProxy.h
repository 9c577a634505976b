#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantor::test {

// A TCP relay on 127.0.0.1 in front of a server, for tests of replies that
// never arrive or arrive late: the requests of every connection reach the
// server, and the replies of the connections open when `holdReplies` was
// called are kept back (the server ran the commands; their clients do not
// hear of it until `releaseReplies`). Connections made later are relayed
// both ways.
class ReplyHoldingProxy {
public:
    // Relays to `port` on 127.0.0.1. Throws std::runtime_error when it
    // cannot listen.
    explicit ReplyHoldingProxy(int port);
    ~ReplyHoldingProxy();
    ReplyHoldingProxy(const ReplyHoldingProxy&) = delete;
    ReplyHoldingProxy& operator=(const ReplyHoldingProxy&) = delete;

    int port() const { return port_; }
    // From now on the connections open now relay no more replies.
    void holdReplies();
    // From now on a connection's replies are kept back from the request
    // that holds `request` on (its bytes as sent, "SELECT" say), whether
    // the connection is open now or made later.
    void holdRepliesFrom(std::string request);
    // The replies kept back go to their clients, in their order, and from
    // then on every connection is relayed both ways.
    void releaseReplies();
    // How many connections have sent the request `holdRepliesFrom` names.
    std::uint64_t heldFromRequest() const { return heldFromRequest_.load(); }
    // How many connections were accepted so far.
    std::uint64_t accepted() const { return accepted_.load(); }

private:
    struct Pair {
        int client = -1;
        int server = -1;
        std::uint64_t number = 0;
        std::string held;  // replies kept back
        bool holding = false;  // since it sent the request named
    };
    void run();

    int target_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> accepted_{0};
    std::atomic<std::uint64_t> holdBelow_{0};
    std::atomic<bool> releasing_{false};
    std::atomic<std::uint64_t> heldFromRequest_{0};
    std::mutex holdFromMutex_;
    std::string holdFrom_;
    std::vector<Pair> pairs_;  // the relay thread's own
    std::thread thread_;
};

} // namespace vantor::test
