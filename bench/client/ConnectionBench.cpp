// One connection on loopback: pipelined SET and GET of 32-byte values at
// depths 1, 16 and 128, beside `redis-benchmark -c 1 -P <depth>` against the
// same server; then one 100 MB value SET and GET with time and peak memory.
// Run on demand: ./connection_bench

#include "client/RedisConnection.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

// Sends `total` requests in batches of `depth` (written, then flushed once),
// starting the next batch when every reply of the last one has come, as
// redis-benchmark does with -P. Runs entirely on the connection's loop.
struct Driver : std::enable_shared_from_this<Driver> {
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
        auto self = shared_from_this();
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

double ourRate(const std::shared_ptr<RedisConnection>& connection, RedisCommand<RESPValue> command, int depth,
               int total)
{
    auto driver = std::make_shared<Driver>(connection, std::move(command), depth, total);
    const auto start = Clock::now();
    connection->eventLoop().execute([driver] { driver->batch(); });
    if (!driver->done.futureResult().wait().ok() || driver->failures > 0)
        throw std::runtime_error("requests failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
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

constexpr int kRounds = 5;

RedisCommand<RESPValue> request(std::string keyword, std::vector<RESPValue> arguments)
{
    return {std::move(keyword), std::move(arguments)};
}

}  // namespace

int main(int argc, char** argv)
{
    // An optional depth runs that depth alone, and an optional count sets the
    // requests per run (both for profiling).
    const int onlyDepth = argc > 1 ? std::atoi(argv[1]) : 0;
    const int onlyTotal = argc > 2 ? std::atoi(argv[2]) : 0;
    test::RedisServer server;
    EventLoop& loop = EventLoopGroup::shared().next();
    auto configuration = RedisConnectionConfiguration(SocketAddress::ipAddress(server.host(), server.port()).value());
    auto connection = RedisConnection::make(configuration, loop).wait().value();

    const std::string value(32, 'x');
    const auto set = request("SET", {RESPValue::bulkText("key:__rand_int__"), RESPValue::bulkText(value)});
    const auto get = request("GET", {RESPValue::bulkText("key:__rand_int__")});

    std::printf("Pipelined throughput, one connection, 32-byte values (requests/s, best of %d rounds)\n", kRounds);
    std::printf("%-6s %-4s %12s %16s %7s\n", "depth", "cmd", "dravo", "redis-benchmark", "ratio");
    bool allMet = true;
    for (int depth : {1, 16, 128}) {
        if (onlyDepth != 0 && depth != onlyDepth)
            continue;
        const int total = onlyTotal > 0 ? onlyTotal : depth == 1 ? 20000 : depth == 16 ? 200000 : 1000000;
        ourRate(connection, set, depth, total / 10);  // warm-up
        // This machine's speed drifts from second to second: both sides run
        // in alternating rounds, and each keeps its best round.
        double ourSet = 0, ourGet = 0, theirSet = 0, theirGet = 0;
        for (int round = 0; round < kRounds; ++round) {
            ourSet = std::max(ourSet, ourRate(connection, set, depth, total));
            ourGet = std::max(ourGet, ourRate(connection, get, depth, total));
            const std::string csv = run("redis-benchmark -h " + server.host() + " -p " +
                                        std::to_string(server.port()) + " -c 1 -P " + std::to_string(depth) +
                                        " -n " + std::to_string(total) + " -d 32 -t set,get --csv 2>/dev/null");
            theirSet = std::max(theirSet, csvRate(csv, "SET"));
            theirGet = std::max(theirGet, csvRate(csv, "GET"));
        }
        for (auto [name, ours, theirs] : {std::tuple{"SET", ourSet, theirSet}, std::tuple{"GET", ourGet, theirGet}}) {
            const double ratio = ours / theirs;
            allMet = allMet && ratio >= 0.8;
            std::printf("%-6d %-4s %12.0f %16.0f %6.0f%%\n", depth, name, ours, theirs, ratio * 100);
        }
    }

    if (onlyDepth != 0)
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
