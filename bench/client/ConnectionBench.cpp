// One connection on loopback: pipelined SET and GET at depths 1, 16 and 128,
// beside `redis-benchmark -c 1 -P <depth>` against the same server in
// alternating rounds, each side first in every other round (15 rounds unless
// --rounds says; the median round of each is shown); then one 100 MB
// value SET and GET with time and peak memory.
// Run on demand: ./connection_bench [--size BYTES] [--depth N] [--requests N]
//                                   [--rounds N] [--ours] [--each] [--pin CPU]
//                                   [--big MB]
// --big MB times GET of one value of that many MB (random bytes) through
// this client beside a bare blocking socket reading the same reply, in
// alternating rounds, and does nothing else;
// --size sets the value size (32), --depth runs that depth alone and
// --requests the requests per round (both for profiling); --ours skips
// redis-benchmark and the large value; --each prints every round's figures
// (on a busy machine the rounds spread widely); --pin CPU runs everything on
// that one processor (this process, the server and redis-benchmark): a
// request then wakes the other side on the same processor, so the figures
// compare the clients' own work. Unpinned, each round trip costs the wake-up
// of a sleeping side on both sides, as both clients sleep in the kernel
// until the reply comes.
// Each depth prints both clients' throughput and their processor time per
// request (this process against redis-benchmark's) side by side; the
// targets are at least the throughput of redis-benchmark and at most its
// processor time per request, at every depth.

#include "client/RedisConnection.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

// Sends `total` requests in batches of `depth` (written, then flushed once),
// starting the next batch when every reply of the last one has come, as
// redis-benchmark does with -P. Runs entirely on the connection's loop.
struct Driver {
    std::shared_ptr<RedisConnection> connection;
    RedisCommand<RESPValue> command{"PING", {}};
    int depth = 1;
    int remaining = 0;
    int outstanding = 0;
    int failures = 0;
    Promise<void> done;

    Driver(std::shared_ptr<RedisConnection> c, RedisCommand<RESPValue> cmd, int d, int total)
        : connection(std::move(c)), command(std::move(cmd)), depth(d), remaining(total), done(connection->eventLoop())
    {
    }

    void batch()
    {
        const int count = std::min(depth, remaining);
        remaining -= count;
        outstanding = count;
        if (depth > 1)
            connection->setAutoflush(false);
        // The driver outlives its requests (ourRate waits for the last): the
        // callbacks hold it by pointer, adding no work of their own per
        // request beside the client's, as redis-benchmark's loop adds none.
        Driver* self = this;
        for (int i = 0; i < count; ++i)
            connection->send(command).whenComplete([self](const Result<RESPValue>& result) {
                if (!result.ok())
                    ++self->failures;
                if (--self->outstanding > 0)
                    return;
                if (self->remaining > 0)
                    self->batch();
                else
                    self->done.succeed();
            });
        if (depth > 1)
            connection->setAutoflush(true);
    }
};

// Processor time (user and system, or user alone) of this process, or of its finished children.
double cpuSeconds(int who, bool userOnly = false)
{
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + (userOnly ? 0.0 : seconds(usage.ru_stime));
}

// What the server's thread has run so far: processor time and the number of
// times it was put on a processor (a wake-up: mostly one per read of requests).
struct ServerRun {
    double cpuSeconds = 0;
    double slices = 0;
};

ServerRun serverRun(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
    double nanoseconds = 0, waiting = 0, slices = 0;
    stat >> nanoseconds >> waiting >> slices;
    return {nanoseconds / 1e9, slices};
}

double ourCpu = 0;      // of the last round, microseconds per request
double ourUserCpu = 0;  // the same, user time alone

double ourRate(const std::shared_ptr<RedisConnection>& connection, RedisCommand<RESPValue> command, int depth,
               int total)
{
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double userBefore = cpuSeconds(RUSAGE_SELF, true);
    auto driver = std::make_shared<Driver>(connection, std::move(command), depth, total);
    const auto start = Clock::now();
    connection->eventLoop().execute([driver] { driver->batch(); });
    if (!driver->done.futureResult().wait().ok() || driver->failures > 0)
        throw std::runtime_error("requests failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ourCpu = (cpuSeconds(RUSAGE_SELF) - cpuBefore) * 1e6 / total;
    ourUserCpu = (cpuSeconds(RUSAGE_SELF, true) - userBefore) * 1e6 / total;
    return total / seconds;
}

std::string run(const std::string& commandLine)
{
    std::string output;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + commandLine);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// Requests per second of one test in redis-benchmark's CSV output.
double csvRate(const std::string& csv, const std::string& test)
{
    std::istringstream lines(csv);
    std::string line;
    const std::string prefix = "\"" + test + "\",\"";
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtod(line.c_str() + prefix.size(), nullptr);
    throw std::runtime_error("no " + test + " in redis-benchmark output:\n" + csv);
}

long statusKilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// Starts a fresh peak-memory measurement (Linux: resets VmHWM to the current RSS).
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}


RedisCommand<RESPValue> request(std::string keyword, std::vector<RESPValue> arguments)
{
    return {std::move(keyword), std::move(arguments)};
}

// GET of `key` over a bare blocking socket: reads the header line, then the
// whole body straight into storage of its size. Returns the body's length.
std::size_t bareGet(const std::string& host, int port, const std::string& key, std::vector<double>& seconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bare socket: cannot connect");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string get = "*2\r\n$3\r\nGET\r\n$" + std::to_string(key.size()) + "\r\n" + key + "\r\n";
    const auto start = Clock::now();
    if (::send(fd, get.data(), get.size(), 0) != static_cast<ssize_t>(get.size()))
        throw std::runtime_error("bare socket: cannot send");
    char head[64 * 1024];
    std::size_t have = 0, lineEnd = 0;
    while (lineEnd == 0) {
        const ssize_t n = ::recv(fd, head + have, sizeof head - have, 0);
        if (n <= 0)
            throw std::runtime_error("bare socket: read failed");
        have += static_cast<std::size_t>(n);
        for (std::size_t i = 1; i < have; ++i)
            if (head[i] == '\n') {
                lineEnd = i + 1;
                break;
            }
    }
    const std::size_t length = std::strtoull(head + 1, nullptr, 10);
    std::unique_ptr<char[]> body(new char[length + 2]);
    std::size_t got = std::min(have - lineEnd, length + 2);
    std::memcpy(body.get(), head + lineEnd, got);
    while (got < length + 2) {
        const ssize_t n = ::recv(fd, body.get() + got, length + 2 - got, 0);
        if (n <= 0)
            throw std::runtime_error("bare socket: read failed");
        got += static_cast<std::size_t>(n);
    }
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    ::close(fd);
    return length;
}

}  // namespace

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char** argv)
{
    int onlyDepth = 0, onlyTotal = 0, rounds = 15;
    std::size_t valueSize = 32;
    bool oursOnly = false, eachRound = false;
    int pinTo = -1;
    std::size_t bigMB = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "0";
        if (option == "--size")
            valueSize = std::strtoull(next, nullptr, 10), ++i;
        else if (option == "--depth")
            onlyDepth = std::atoi(next), ++i;
        else if (option == "--requests")
            onlyTotal = std::atoi(next), ++i;
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(next)), ++i;
        else if (option == "--ours")
            oursOnly = true;
        else if (option == "--each")
            eachRound = true;
        else if (option == "--big")
            bigMB = std::strtoull(next, nullptr, 10), ++i;
        else if (option == "--pin")
            pinTo = std::atoi(next), ++i;
        else {
            std::fprintf(stderr,
                         "usage: %s [--size BYTES] [--depth N] [--requests N] [--rounds N] [--ours] [--each] [--pin CPU] [--big MB]\n",
                         argv[0]);
            return 2;
        }
    }
    // Before any thread or child starts: they inherit the processor.
    if (pinTo >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(pinTo, &one);
        if (::sched_setaffinity(0, sizeof(one), &one) != 0) {
            std::perror("sched_setaffinity");
            return 2;
        }
    }
    test::RedisServer server;
    EventLoop& loop = EventLoopGroup::shared().next();
    auto configuration = RedisConnectionConfiguration(SocketAddress::ipAddress(server.host(), server.port()).value());
    auto connection = RedisConnection::make(configuration, loop).wait().value();

    if (bigMB > 0) {
        // Random bytes: no byte pattern the reader could take a short cut on.
        const std::size_t size = bigMB << 20;
        ByteBuffer bytes = ByteBuffer::withCapacity(size);
        auto room = bytes.writableSpan(size);
        std::mt19937_64 random(42);
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = random();
            std::memcpy(room.data() + i, &word, std::min<std::size_t>(8, size - i));
        }
        bytes.moveWriterIndex(size);
        connection->send(request("SET", {RESPValue::bulkText("big"), RESPValue::bulkString(std::move(bytes))}))
            .wait()
            .value();
        std::vector<double> ours, bare, ratios, ourCpus, bareCpus;
        for (int round = 0; round < rounds; ++round) {
            double cpuBefore = cpuSeconds(RUSAGE_SELF);
            auto start = Clock::now();
            {
                auto reply = connection->send(request("GET", {RESPValue::bulkText("big")})).wait().value();
                ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                if (reply.bytesView().size() != size)
                    throw std::runtime_error("GET returned the wrong size");
            }
            ourCpus.push_back(cpuSeconds(RUSAGE_SELF) - cpuBefore);
            cpuBefore = cpuSeconds(RUSAGE_SELF);
            if (bareGet(server.host(), server.port(), "big", bare) != size)
                throw std::runtime_error("bare GET returned the wrong size");
            bareCpus.push_back(cpuSeconds(RUSAGE_SELF) - cpuBefore);
            ratios.push_back(ours.back() / bare.back());
            if (eachRound)
                std::printf("round %d: dravo %.0f ms (CPU %.0f ms), bare socket %.0f ms (CPU %.0f ms)\n", round + 1,
                            ours.back() * 1e3, ourCpus.back() * 1e3, bare.back() * 1e3, bareCpus.back() * 1e3);
        }
        std::printf("GET of one %zu MB value (median of %d alternating rounds): dravo %.0f ms (client CPU %.0f ms), "
                    "bare socket %.0f ms (client CPU %.0f ms), time ratio %.2f\n",
                    bigMB, rounds, median(ours) * 1e3, median(ourCpus) * 1e3, median(bare) * 1e3,
                    median(bareCpus) * 1e3, median(ratios));
        (void)connection->close().wait();
        return 0;
    }

    const std::string value(valueSize, 'x');
    const auto set = request("SET", {RESPValue::bulkText("key:__rand_int__"), RESPValue::bulkText(value)});
    const auto get = request("GET", {RESPValue::bulkText("key:__rand_int__")});

    std::printf("Pipelined throughput, one connection, %zu-byte values (requests/s, median of %d alternating "
                "rounds; ratio = median of the rounds' ratios)\n",
                valueSize, rounds);
    std::printf("%-6s %-4s %12s %16s %7s\n", "depth", "cmd", "dravo", "redis-benchmark", "ratio");
    std::printf("(SET and GET: requests/s, ratio dravo / redis-benchmark, at least 100%% wanted; CPU: client "
                "processor time per request, at most 100%% wanted)\n");
    bool allMet = true;
    for (int depth : {1, 16, 128}) {
        if (onlyDepth != 0 && depth != onlyDepth)
            continue;
        const int total = onlyTotal > 0 ? onlyTotal : depth == 1 ? 20000 : depth == 16 ? 200000 : 1000000;
        ourRate(connection, set, depth, total / 10);  // warm-up
        // This machine's speed drifts from second to second: both sides run
        // in alternating rounds, and the ratio is taken round by round.
        std::vector<double> ourSet, ourGet, theirSet, theirGet, setRatio, getRatio, ourCpus, theirCpus;
        std::vector<double> ourUserCpus, theirUserCpus, cpuRatio;
        // What the server does for each side: processor time per request and
        // wake-ups per batch of `depth` requests.
        std::vector<double> ourServerCpus, theirServerCpus, ourServerWakes, theirServerWakes;
        const double batches = 2.0 * ((total + depth - 1) / depth);
        auto noteServer = [&](const ServerRun& before, std::vector<double>& cpus, std::vector<double>& wakes) {
            const ServerRun after = serverRun(server.pid());
            cpus.push_back((after.cpuSeconds - before.cpuSeconds) * 1e6 / (2.0 * total));
            wakes.push_back((after.slices - before.slices) / batches);
        };
        for (int round = 0; round < rounds; ++round) {
            auto runOurs = [&] {
                const ServerRun serverBefore = serverRun(server.pid());
                ourSet.push_back(ourRate(connection, set, depth, total));
                ourCpus.push_back(ourCpu);
                ourUserCpus.push_back(ourUserCpu);
                ourGet.push_back(ourRate(connection, get, depth, total));
                ourCpus.push_back(ourCpu);
                ourUserCpus.push_back(ourUserCpu);
                noteServer(serverBefore, ourServerCpus, ourServerWakes);
            };
            std::string csv;
            auto runTheirs = [&] {
                const ServerRun serverBefore = serverRun(server.pid());
                const double childCpu = cpuSeconds(RUSAGE_CHILDREN);
                const double childUser = cpuSeconds(RUSAGE_CHILDREN, true);
                csv = run("redis-benchmark -h " + server.host() + " -p " + std::to_string(server.port()) + " -c 1 -P " +
                          std::to_string(depth) + " -n " + std::to_string(total) + " -d " + std::to_string(valueSize) +
                          " -t set,get --csv 2>&1");
                theirCpus.push_back((cpuSeconds(RUSAGE_CHILDREN) - childCpu) * 1e6 / (2.0 * total));
                theirUserCpus.push_back((cpuSeconds(RUSAGE_CHILDREN, true) - childUser) * 1e6 / (2.0 * total));
                noteServer(serverBefore, theirServerCpus, theirServerWakes);
            };
            if (oursOnly) {
                runOurs();
                continue;
            }
            // Whichever runs first in a round finds the server and the
            // processors' caches as the other left them: the order swaps
            // every round.
            if (round % 2 == 0) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            // This round's SET and GET together against redis-benchmark's.
            cpuRatio.push_back((ourCpus[ourCpus.size() - 2] + ourCpus.back()) / 2 / theirCpus.back());
            theirSet.push_back(csvRate(csv, "SET"));
            theirGet.push_back(csvRate(csv, "GET"));
            setRatio.push_back(ourSet.back() / theirSet.back());
            getRatio.push_back(ourGet.back() / theirGet.back());
            if (eachRound)
                std::printf("%-6d round %d: SET %.0f / %.0f (%.0f%%), GET %.0f / %.0f (%.0f%%), server %.2f / %.2f us "
                            "per request, %.2f / %.2f wake-ups per batch\n",
                            depth, round + 1, ourSet.back(), theirSet.back(), setRatio.back() * 100, ourGet.back(),
                            theirGet.back(), getRatio.back() * 100, ourServerCpus.back(), theirServerCpus.back(),
                            ourServerWakes.back(), theirServerWakes.back());
        }
        for (auto [name, ours, theirs, ratios] : {std::tuple{"SET", &ourSet, &theirSet, &setRatio},
                                                  std::tuple{"GET", &ourGet, &theirGet, &getRatio}}) {
            if (oursOnly) {
                std::printf("%-6d %-4s %12.0f %16s %7s\n", depth, name, median(*ours), "-", "-");
                continue;
            }
            const double ratio = median(*ratios);
            allMet = allMet && ratio >= 1.0;
            std::printf("%-6d %-4s %12.0f %16.0f %6.0f%%\n", depth, name, median(*ours), median(*theirs), ratio * 100);
        }
        // The client's own work: this process against redis-benchmark's
        // (processor time per request, SET and GET together).
        if (cpuRatio.empty()) {
            std::printf("%-6d CPU  %9.3f us %16s %7s\n", depth, median(ourCpus), "-", "-");
        } else {
            allMet = allMet && median(cpuRatio) <= 1.0;
            std::printf("%-6d CPU  %9.3f us %13.3f us %6.0f%%   processor time per request\n", depth,
                        median(ourCpus), median(theirCpus), median(cpuRatio) * 100);
        }
        std::printf("%-6d user %9.3f us %13.3f us   of which user time\n", depth, median(ourUserCpus),
                    theirUserCpus.empty() ? 0.0 : median(theirUserCpus));
        // The server's side of it (redis-benchmark's figure includes its
        // connecting and the server's replies to its set-up commands).
        std::printf("%-6d srv  %9.2f us %13.2f us   server CPU per request\n", depth, median(ourServerCpus),
                    theirServerCpus.empty() ? 0.0 : median(theirServerCpus));
        std::printf("%-6d wake %12.2f %16.2f   server wake-ups per batch\n", depth, median(ourServerWakes),
                    theirServerWakes.empty() ? 0.0 : median(theirServerWakes));
    }

    if (onlyDepth != 0 || oursOnly)
        return 0;
    constexpr std::size_t bigSize = 100 * 1024 * 1024;
    std::printf("\nOne %zu MB value\n", bigSize >> 20);
    {
        const long before = statusKilobytes("VmRSS");
        resetPeak();
        ByteBuffer bytes = ByteBuffer::withCapacity(bigSize);
        auto room = bytes.writableSpan(bigSize);
        for (std::size_t i = 0; i < bigSize; ++i)
            room[i] = static_cast<std::uint8_t>('a' + i % 26);
        bytes.moveWriterIndex(bigSize);
        auto start = Clock::now();
        connection->send(request("SET", {RESPValue::bulkText("big"), RESPValue::bulkString(std::move(bytes))}))
            .wait()
            .value();
        const double setSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long setPeak = statusKilobytes("VmHWM") - before;
        std::printf("SET %.3f s, peak memory %.0f MB (%.2fx the value, the value itself included)\n", setSeconds,
                    setPeak / 1024.0, setPeak * 1024.0 / bigSize);
    }
    {
        const long before = statusKilobytes("VmRSS");
        resetPeak();
        auto start = Clock::now();
        auto reply = connection->send(request("GET", {RESPValue::bulkText("big")})).wait().value();
        const double getSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long getPeak = statusKilobytes("VmHWM") - before;
        if (reply.bytesView().size() != bigSize)
            throw std::runtime_error("GET returned the wrong size");
        std::printf("GET %.3f s, peak memory %.0f MB (%.2fx the value)\n", getSeconds, getPeak / 1024.0,
                    getPeak * 1024.0 / bigSize);
        allMet = allMet && getPeak * 1024.0 < 2.5 * bigSize;
    }
    (void)connection->close().wait();
    std::printf("\n%s\n", allMet ? "targets met" : "a target was missed");
    return 0;
}
