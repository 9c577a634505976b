// What a large GET that never completes leaves behind once its request
// deadline has ended it and the caller has let go of everything: a real
// redis-server holds one string of --mib MiB; the probe GETs it with a
// request time-out of --timeout seconds and stops the reply part-way, then
// drops the connection, the future and the client, and prints at +0, +3.5,
// +5 and +7 s whether the connection and its channel still live, the bytes
// of large buffer storage, the process's RSS and every anonymous mapping of
// more than 1 MiB with resident pages. It also prints how late the deadline
// ended the request and the longest the connection's loop stood still
// meanwhile, with and without four busy loops (sh) beside it.
//
// Stop points (--at, several separated by commas):
//   4m     the server is stopped (SIGSTOP) once 4 MiB of the reply arrived
//   half   the same once half of it arrived
//   tail   a loopback relay between client and server passes all of the
//          reply but its last 5 bytes, then nothing more
//   fast   a loopback peer instead of the server sends the header and all
//          of the string but its last bytes as fast as the client takes
//          them (redis-server sends a large string at a few hundred MB/s)
//   none   the reply is never stopped: the deadline ends it only if it is
//          still streaming then (a large one on a busy machine)
// --hold keeps the closed connection instead of dropping it, as a window
// keeps its connection object until it connects again: its storage should
// go all the same.
// Each case runs in a process of its own, so that one case's memory never
// shows in another's figures.
// Run on demand: ./failed_bulk_probe [--mib 128,512] [--at 4m,half,tail]
//                                    [--busy 0,4] [--timeout 3] [--hold]

#include "client/RedisConnection.h"
#include "protocol/RedisClientError.h"
#include "runtime/Channel.h"
#include "runtime/ChannelHandlerContext.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vantor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The process-wide counters (a build from before they existed defines
// FAILED_BULK_PROBE_WITHOUT_COUNTERS: they read 0 there).
std::size_t liveChannels()
{
#ifdef FAILED_BULK_PROBE_WITHOUT_COUNTERS
    return 0;
#else
    return Channel::liveCount();
#endif
}

std::size_t mappedStorage()
{
#ifdef FAILED_BULK_PROBE_WITHOUT_COUNTERS
    return 0;
#else
    return ByteBuffer::mappedStorageBytes();
#endif
}

double mib(std::size_t bytes) { return double(bytes) / double(1 << 20); }

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Anonymous mappings (no file behind them, not the heap or a stack) larger
// than 1 MiB with resident pages: "size/resident MiB" each.
std::string largeAnonymousMappings()
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line, text;
    bool anonymous = false;
    std::size_t size = 0;
    while (std::getline(smaps, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            // A mapping's header: range, permissions, offset, device, inode, [path].
            std::string permissions, offset, device, inode, path;
            words >> permissions >> offset >> device >> inode;
            std::getline(words, path);
            path.erase(0, path.find_first_not_of(' '));
            anonymous = path.empty();
            const auto dash = first.find('-');
            size = std::stoull(first.substr(dash + 1), nullptr, 16) - std::stoull(first.substr(0, dash), nullptr, 16);
            continue;
        }
        if (first == "Rss:" && anonymous && size > (std::size_t(1) << 20)) {
            std::size_t kb = 0;
            words >> kb;
            if (kb * 1024 > (std::size_t(1) << 20)) {
                char item[64];
                std::snprintf(item, sizeof item, "%s%.0f/%.0f", text.empty() ? "" : " ", mib(size), kb / 1024.0);
                text += item;
            }
        }
    }
    return text.empty() ? "-" : text;
}

// At the socket end of the pipeline: stops the server (SIGSTOP) once
// `after` bytes of its reply have come in.
class StopServerAfter final : public ChannelHandler {
public:
    StopServerAfter(pid_t pid, std::size_t after) : pid_(pid), after_(after) {}
    void channelRead(ChannelHandlerContext& ctx, Message&& message) override
    {
        if (const auto* bytes = message.as<ByteBuffer>())
            seen_ += bytes->readableBytes();
        if (seen_ >= after_ && !stopped.exchange(true)) {
            ::kill(pid_, SIGSTOP);
            stoppedAt = Clock::now();
        }
        ctx.fireChannelRead(std::move(message));
    }
    std::atomic<bool> stopped{false};
    Clock::time_point stoppedAt;

private:
    pid_t pid_;
    std::size_t after_;
    std::size_t seen_ = 0;
};

// A loopback relay to the server that passes the client's bytes on whole
// and the server's only up to `limit` bytes; then it keeps both sockets
// open and passes nothing more, like a server that stalled.
class Relay {
public:
    Relay(int serverPort, std::size_t limit) : limit_(limit)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, serverPort] { run(serverPort); });
    }
    ~Relay()
    {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::atomic<bool> stalled{false};

private:
    void run(int serverPort)
    {
        pollfd accepting{listener_, POLLIN, 0};
        while (!stopping_ && ::poll(&accepting, 1, 100) == 0) {
        }
        if (stopping_)
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(serverPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
        std::vector<char> buffer(1 << 20);
        std::size_t passed = 0;
        while (!stopping_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, static_cast<short>(passed < limit_ ? POLLIN : 0), 0}};
            if (::poll(fds, 2, 100) <= 0)
                continue;
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                const auto n = ::read(client, buffer.data(), buffer.size());
                if (n <= 0)
                    break;
                writeAll(server, buffer.data(), static_cast<std::size_t>(n));
            }
            if (fds[1].revents & POLLIN) {
                const auto n = ::read(server, buffer.data(), std::min(buffer.size(), limit_ - passed));
                if (n <= 0)
                    break;
                writeAll(client, buffer.data(), static_cast<std::size_t>(n));
                passed += static_cast<std::size_t>(n);
                if (passed >= limit_)
                    stalled = true;
            }
        }
        // Held open until the case is over, as a stalled server's would be.
        while (!stopping_)
            std::this_thread::sleep_for(50ms);
        ::close(client);
        ::close(server);
    }
    static void writeAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    std::size_t limit_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A loopback peer standing in for the server where the reply must come
// faster than redis-server sends it: answers the first request with the
// header of a string of `value` bytes and all of its bytes but the last
// ones (`limit` bytes of reply in all), as fast as the socket takes them,
// then keeps silent with the socket open.
class FastPeer {
public:
    FastPeer(std::size_t value, std::size_t limit) : value_(value), limit_(limit)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FastPeer()
    {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    void run()
    {
        pollfd accepting{listener_, POLLIN, 0};
        while (!stopping_ && ::poll(&accepting, 1, 100) == 0) {
        }
        if (stopping_)
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        std::vector<char> buffer(1 << 20, 'x');
        if (::read(client, buffer.data(), buffer.size()) > 0) {
            char header[32];
            const int length = std::snprintf(header, sizeof header, "$%zu\r\n", value_);
            ::send(client, header, static_cast<std::size_t>(length), MSG_NOSIGNAL);
            std::size_t passed = static_cast<std::size_t>(length);
            std::fill(buffer.begin(), buffer.end(), 'x');
            while (!stopping_ && passed < limit_) {
                const auto n =
                    ::send(client, buffer.data(), std::min(buffer.size(), limit_ - passed), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                passed += static_cast<std::size_t>(n);
            }
        }
        while (!stopping_)
            std::this_thread::sleep_for(50ms);
        ::close(client);
    }

    std::size_t value_;
    std::size_t limit_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The longest the loop stood still: a task on it every millisecond notes
// the gaps between its turns.
class LoopWatch {
public:
    explicit LoopWatch(EventLoop& loop) : loop_(loop) { loop_.execute([state = state_, &loop] { tick(state, loop); }); }
    ~LoopWatch() { state_->stop = true; }
    double longestMs() const { return state_->longestMs.load(); }

private:
    struct State {
        std::atomic<bool> stop{false};
        std::atomic<double> longestMs{0};
        Clock::time_point last = Clock::now();
    };
    static void tick(const std::shared_ptr<State>& state, EventLoop& loop)
    {
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double, std::milli>(now - state->last).count();
        if (gap > state->longestMs.load())
            state->longestMs.store(gap);
        state->last = now;
        if (!state->stop)
            (void)loop.scheduleTask(1ms, [state, &loop] { tick(state, loop); });
    }
    EventLoop& loop_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::vector<pid_t> startBusyLoops(int count)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid > 0)
            pids.push_back(pid);
    }
    return pids;
}

void stopBusyLoops(const std::vector<pid_t>& pids)
{
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : pids)
        ::waitpid(pid, nullptr, 0);
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// One case, in this process.
int runCase(std::size_t valueMiB, const std::string& at, int busy, int timeoutSeconds, bool hold)
{
    const std::size_t value = valueMiB << 20;
    test::RedisServer server;
    // Strings past 512 MB need the server's leave.
    server.cli({"CONFIG", "SET", "proto-max-bulk-len", std::to_string(std::max(value, std::size_t(512) << 20))});
    if (at != "fast")
        server.cli({"SETRANGE", "big", std::to_string(value - 1), "x"});
    if (at != "fast" && std::stoull(server.cli({"STRLEN", "big"})) != value) {
        std::fprintf(stderr, "the server holds no string of %zu MiB\n", valueMiB);
        return 1;
    }
    // The reply: "$<length>\r\n", the bytes, "\r\n".
    const std::size_t reply = 1 + std::to_string(value).size() + 2 + value + 2;

    std::optional<Relay> relay;
    std::optional<FastPeer> fast;
    if (at == "tail")
        relay.emplace(server.port(), reply - 5);
    else if (at == "fast")
        fast.emplace(value, reply - 5);
    std::size_t stopAfter = 0;
    if (at == "4m")
        stopAfter = std::size_t(4) << 20;
    else if (at == "half")
        stopAfter = value / 2;

    const auto address = SocketAddress::ipAddress("127.0.0.1", relay ? relay->port() : fast ? fast->port() : server.port()).value();
    RedisConnectionConfiguration configuration(address, std::nullopt, std::nullopt);
    configuration.setRequestTimeout(std::chrono::seconds(timeoutSeconds));

    const std::size_t channelsBefore = liveChannels();
    const std::size_t mappedBefore = mappedStorage();
    const std::size_t rssBefore = residentBytes();

    auto busyLoops = startBusyLoops(busy);
    std::weak_ptr<RedisConnection> weakConnection;
    std::weak_ptr<Channel> weakChannel;
    Clock::time_point sent, failed, stoppedAt;
    // With --hold the caller keeps the closed connection, as a window keeps
    // its connection until it reconnects.
    std::shared_ptr<RedisConnection> held;
    auto closedAt = std::make_shared<std::atomic<Clock::rep>>(0);
    std::string outcome;
    double longestStallMs = 0;
    std::size_t mappedAtFailure = 0;
    {
        auto connection = RedisConnection::make(configuration, EventLoopGroup::shared().next()).wait();
        if (!connection.ok()) {
            std::fprintf(stderr, "cannot connect: %s\n", connection.error().message().c_str());
            stopBusyLoops(busyLoops);
            return 1;
        }
        std::shared_ptr<RedisConnection> client = connection.value();
        weakConnection = client;
        weakChannel = client->channel();
        std::shared_ptr<StopServerAfter> gate;
        if (stopAfter != 0) {
            gate = std::make_shared<StopServerAfter>(server.pid(), stopAfter);
            (void)client->channel()->pipeline().addFirst(gate, "gate").wait();
        }
        client->channel()->closeFuture().whenComplete([closedAt](const Result<void>&) {
            closedAt->store(Clock::now().time_since_epoch().count());
        });
        LoopWatch watch(client->eventLoop());
        sent = Clock::now();
        std::optional<Future<RESPValue>> future = client->send(RedisCommand<RESPValue>("GET", {RESPValue::bulkText("big")}));
        auto result = future->wait();
        failed = Clock::now();
        longestStallMs = watch.longestMs();
        mappedAtFailure = mappedStorage();
        if (result.ok())
            outcome = "completed (" + std::to_string(result.value().bytesView().size() >> 20) + " MiB)";
        else
            outcome = result.error().message();
        if (gate)
            stoppedAt = gate->stoppedAt;
        // Everything the caller holds goes: the future, the connection, the client.
        future.reset();
        if (hold)
            held = client;
        client.reset();
    }
    const auto dropped = Clock::now();
    stopBusyLoops(busyLoops);

    std::printf("case: %zu MiB, stopped at %s, %d busy loops, time-out %d s%s\n", valueMiB, at.c_str(), busy,
                timeoutSeconds, hold ? ", the closed connection held" : "");
    std::printf("  outcome: %s\n", outcome.c_str());
    std::printf("  failed %.2f s after the request (deadline %d s: %+.2f s late)", secondsBetween(sent, failed),
                timeoutSeconds, secondsBetween(sent, failed) - timeoutSeconds);
    if (stoppedAt != Clock::time_point())
        std::printf(", server stopped at %.2f s", secondsBetween(sent, stoppedAt));
    std::printf("; longest loop stall %.0f ms\n", longestStallMs);
    if (const auto closed = closedAt->load())
        std::printf("  channel closed %.0f ms after the failure\n",
                    secondsBetween(failed, Clock::time_point(Clock::duration(closed))) * 1000);
    else
        std::printf("  channel not closed when the caller let go\n");
    std::printf("  before: %zu channels, mapped %.0f MiB, RSS %.0f MiB; at failure: mapped %.0f MiB\n",
                channelsBefore, mib(mappedBefore), mib(rssBefore), mib(mappedAtFailure));
    std::printf("  %6s  %10s  %7s  %8s  %10s  %8s  %s\n", "after", "connection", "channel", "channels", "mapped MiB",
                "RSS MiB", "anonymous > 1 MiB (size/resident MiB)");
    // Between the rows, every 10 ms: when the connection, the channel and
    // the large storage went.
    std::optional<double> connectionWent, channelWent, storageWent;
    auto watchUntil = [&](Clock::time_point until) {
        for (;;) {
            const double now = secondsBetween(dropped, Clock::now());
            if (!connectionWent && weakConnection.expired())
                connectionWent = now;
            if (!channelWent && weakChannel.expired())
                channelWent = now;
            if (!storageWent && mappedStorage() <= mappedBefore)
                storageWent = now;
            if (Clock::now() >= until)
                return;
            std::this_thread::sleep_for(10ms);
        }
    };
    for (const double offset : {0.0, 3.5, 5.0, 7.0}) {
        watchUntil(dropped + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(offset)));
        std::printf("  %5.1fs  %10s  %7s  %8zu  %10.0f  %8.0f  %s\n", offset,
                    weakConnection.expired() ? "gone" : "ALIVE", weakChannel.expired() ? "gone" : "ALIVE",
                    liveChannels(), mib(mappedStorage()), mib(residentBytes()),
                    largeAnonymousMappings().c_str());
        std::fflush(stdout);
    }
    auto when = [](const std::optional<double>& seconds) {
        return seconds ? std::to_string(static_cast<int>(*seconds * 1000)) + " ms" : std::string("not within 7 s");
    };
    std::printf("  after the drop: connection gone %s, channel gone %s, large storage back to before %s\n",
                when(connectionWent).c_str(), when(channelWent).c_str(), when(storageWent).c_str());
    ::kill(server.pid(), SIGCONT);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string sizes = "128", points = "4m,half,tail", busyCounts = "0,4";
    int timeout = 3;
    bool hold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--one" && i + 3 < argc) {
            const std::size_t size = std::stoull(argv[i + 1]);
            const std::string at = argv[i + 2];
            const int busy = std::stoi(argv[i + 3]);
            const int seconds = i + 4 < argc ? std::stoi(argv[i + 4]) : timeout;
            const bool holding = i + 5 < argc && std::string(argv[i + 5]) == "hold";
            return runCase(size, at, busy, seconds, holding);
        }
        if (arg == "--mib")
            sizes = next();
        else if (arg == "--at")
            points = next();
        else if (arg == "--busy")
            busyCounts = next();
        else if (arg == "--timeout")
            timeout = std::stoi(next());
        else if (arg == "--hold")
            hold = true;
        else {
            std::fprintf(stderr, "usage: %s [--mib 128,512] [--at 4m,half,tail,none] [--busy 0,4] [--timeout 3] [--hold]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!test::redisServerAvailable()) {
        std::fprintf(stderr, "redis-server is not available\n");
        return 1;
    }
    int failures = 0;
    for (const auto& size : split(sizes))
        for (const auto& at : split(points))
            for (const auto& busy : split(busyCounts)) {
                std::fflush(stdout);
                const pid_t pid = ::fork();
                if (pid == 0) {
                    const std::string seconds = std::to_string(timeout);
                    ::execl("/proc/self/exe", argv[0], "--one", size.c_str(), at.c_str(), busy.c_str(),
                            seconds.c_str(), hold ? "hold" : "drop", static_cast<char*>(nullptr));
                    ::_exit(127);
                }
                int status = 0;
                ::waitpid(pid, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    ++failures;
            }
    return failures == 0 ? 0 : 1;
}
