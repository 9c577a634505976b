// The pooled client on loopback: GET and SET of 32-byte values with 1, 8 and
// 32 concurrent callers (each sends its next request when its reply came,
// no pipelining), beside `redis-benchmark -c <callers>` against the same
// server in alternating rounds. The pool holds as many connections as callers.
// Run on demand: ./pool_bench [callers] [requests]

#include "client/pool/RedisConnectionPool.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

// `callers` closed loops on the pool's loop, together sending `total` requests.
struct Driver : std::enable_shared_from_this<Driver> {
    // Shared by all the loops of one measurement: `remaining` counts requests not yet sent,
    // `running` the loops that haven't ended, and `done` succeeds when the last loop ends.
    std::shared_ptr<RedisConnectionPool> client;
    RedisCommand<RESPValue> command;
    int remaining;
    int running = 0;
    int failures = 0;
    Promise<void> done;

    Driver(std::shared_ptr<RedisConnectionPool> c, RedisCommand<RESPValue> cmd, int total)
        : client(std::move(c)), command(std::move(cmd)), remaining(total), done(client->eventLoop())
    {
    }

    void start(int callers)
    {
        // Set in full before the first next(), which may end a loop at once. With 3 callers and a
        // total of 0 it goes 3, 2, 1, 0 and `done` succeeds once; counting up inside the loop
        // would reach 0 after the first caller.
        running = callers;
        for (int i = 0; i < callers; ++i)
            next();
    }

    void next()
    {
        // A loop gets here only at its start or after its reply, so it has nothing in flight when
        // it ends. Once `running` is 0, every request has been answered.
        if (remaining == 0) {
            if (--running == 0)
                done.succeed();
            return;
        }
        --remaining;
        // The callback holds a reference to the driver, so it outlives its pending requests; this
        // needs a driver owned by a shared_ptr, as ourRate() makes it. A failed request is counted
        // and the loop goes on, so `done` is still reached.
        client->send(command).whenComplete([self = shared_from_this()](const Result<RESPValue>& result) {
            if (!result.ok())
                ++self->failures;
            self->next();
        });
    }
};

// Starts the driver on the client's event loop and blocks the calling thread until `done`.
// Failures are read only after that, and a single one voids the measurement with an exception.
// 150000 requests in 1.5 s give 100000 per second.
double ourRate(const std::shared_ptr<RedisConnectionPool>& client, const RedisCommand<RESPValue>& command,
               int callers, int total)
{
    auto driver = std::make_shared<Driver>(client, command, total);
    const auto start = Clock::now();
    client->eventLoop().execute([driver, callers] { driver->start(callers); });
    if (!driver->done.futureResult().wait().ok() || driver->failures > 0)
        throw std::runtime_error("requests failed");
    return total / std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns what the command writes to standard output, read until the pipe ends.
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

// Finds the first line that starts with the quoted test name and reads the number after it. For
// SET the prefix is "SET"," and a line "SET","98039.22" gives 98039.22, as strtod stops at the
// closing quote. Without such a line it throws, with the output in the message.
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

// Taking the best of several rounds for each side keeps one disturbed round from deciding the
// ratio.
constexpr int kRounds = 3;

}  // namespace

int main(int argc, char** argv)
{
    // 0 stands for no restriction, for both arguments. A caller count selects one of 1, 8 and 32;
    // another number matches no row.
    const int onlyCallers = argc > 1 ? std::atoi(argv[1]) : 0;
    const int onlyTotal = argc > 2 ? std::atoi(argv[2]) : 0;
    test::RedisServer server;
    EventLoop& loop = EventLoopGroup::shared().next();
    const auto address = SocketAddress::ipAddress(server.host(), server.port()).value();

    const std::string value(32, 'x');
    // SET and GET name one and the same key, so the GET rounds read the value stored by the SET
    // rounds before them. redis-benchmark is run without -r, so it doesn't spread its keys either.
    const RedisCommand<RESPValue> set{"SET", {RESPValue::bulkText("key:__rand_int__"), RESPValue::bulkText(value)}};
    const RedisCommand<RESPValue> get{"GET", {RESPValue::bulkText("key:__rand_int__")}};

    std::printf("Pooled client, 32-byte values, no pipelining (requests/s, best of %d rounds)\n", kRounds);
    std::printf("%-8s %-4s %12s %16s %7s\n", "callers", "cmd", "dravo", "redis-benchmark", "ratio");
    bool allMet = true;
    for (int callers : {1, 8, 32}) {
        if (onlyCallers != 0 && callers != onlyCallers)
            continue;
        auto client = RedisConnectionPool::make(
            RedisConnectionPool::Configuration({address}, ConnectionCountBehavior::strict(callers, callers), {}),
            loop);
        client->activate();
        // A single caller has one request in flight at a time, so it gets a smaller default total
        // than the others.
        const int total = onlyTotal > 0 ? onlyTotal : callers == 1 ? 30000 : 150000;
        // The rate is thrown away. With the default totals this sends 3000 or 15000 requests, so
        // connecting doesn't count in the first round.
        ourRate(client, set, callers, total / 10);  // warm-up: opens the connections
        double ourSet = 0, ourGet = 0, theirSet = 0, theirGet = 0;
        for (int round = 0; round < kRounds; ++round) {
            ourSet = std::max(ourSet, ourRate(client, set, callers, total));
            ourGet = std::max(ourGet, ourRate(client, get, callers, total));
            // Takes the same callers, total and value size as our side, and one run yields both
            // the SET and the GET rate. Its error output is dropped, leaving just the CSV to
            // parse.
            const std::string csv = run("redis-benchmark -h " + server.host() + " -p " +
                                        std::to_string(server.port()) + " -c " + std::to_string(callers) +
                                        " -n " + std::to_string(total) + " -d 32 -t set,get --csv 2>/dev/null");
            theirSet = std::max(theirSet, csvRate(csv, "SET"));
            theirGet = std::max(theirGet, csvRate(csv, "GET"));
        }
        for (auto [name, ours, theirs] : {std::tuple{"SET", ourSet, theirSet}, std::tuple{"GET", ourGet, theirGet}}) {
            // 80000 against 100000 requests per second is 0.8 and still passes. One row below that
            // turns the final verdict for the whole run.
            const double ratio = ours / theirs;
            allMet = allMet && ratio >= 0.8;
            std::printf("%-8d %-4s %12.0f %16.0f %6.0f%%\n", callers, name, ours, theirs, ratio * 100);
        }
        // Shows the finished rows at once even when the output goes to a file or pipe.
        std::fflush(stdout);
        // Waits for the close to complete before the next pool is made on the same loop.
        Promise<void> closed(loop);
        client->close(closed);
        (void)closed.futureResult().wait();
    }
    // The verdict is only printed; the exit status is 0 either way.
    std::printf("%s\n", allMet ? "target (>= 80%) met" : "target (>= 80%) NOT met");
    return 0;
}
