/*
 * Gives client tests a log they can search, a recording metrics back end, blocking waits on
 * futures, and short ways to build configurations, connections and commands. A typical path is
 * connect(), which installs the metrics, builds a configuration from the server and the log,
 * starts the connection on testLoop() and waits for it through await(). The waits block the
 * calling thread, so they must not be used on the event loop that is to complete the future.
 */
#pragma once

#include "client/Logging.h"
#include "client/Metrics.h"
#include "client/RedisConnection.h"
#include "runtime/EventLoopGroup.h"
#include "support/Patience.h"
#include "support/RedisServer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor::test {

// Every record of the loggers the tests hand to connections.
struct TestLog {
    // Shared with every Logger made from it, so records written through any of them end up in one
    // place.
    std::shared_ptr<RecordingLogHandler> handler = std::make_shared<RecordingLogHandler>();
    Logger logger() const { return Logger("test", handler, LogLevel::trace); }

    std::size_t count(const std::string& message) const
    {
        // Counts exact matches of the whole message; metadata plays no part.
        std::size_t n = 0;
        for (const auto& record : handler->records())
            n += record.message == message;
        return n;
    }
    // Whether any message or metadata value holds the text.
    bool mentions(const std::string& text) const
    {
        for (const auto& record : handler->records()) {
            if (record.message.find(text) != std::string::npos)
                return true;
            // Only the values are searched, not the keys.
            for (const auto& [key, value] : record.metadata)
                if (value.find(text) != std::string::npos)
                    return true;
        }
        return false;
    }
};

// The recording metrics back end, installed before the first metric is made.
inline RecordingMetricsFactory& recordedMetrics()
{
    static std::shared_ptr<RecordingMetricsFactory> factory = [] {
        // A recording back end that is already installed is reused, so that values recorded
        // earlier stay visible; any other kind is replaced.
        auto installed = std::dynamic_pointer_cast<RecordingMetricsFactory>(MetricsSystem::factory());
        if (installed)
            return installed;
        auto made = std::make_shared<RecordingMetricsFactory>();
        MetricsSystem::bootstrap(made);
        return made;
    }();
    return *factory;
}

// Repeated calls need not give the same loop; keep the reference where the same one is needed.
inline EventLoop& testLoop() { return EventLoopGroup::shared().next(); }

template <class T>
T await(const Future<T>& future)
{
    auto result = future.wait();
    // Thrown so that a failure ends the test with the error's text instead of handing on a missing
    // value.
    if (!result.ok())
        throw std::runtime_error("future failed: " + result.error().message());
    if constexpr (!std::is_void_v<T>)
        return std::move(result).value();
}

template <class T>
Error awaitFailure(const Future<T>& future)
{
    auto result = future.wait();
    // An unexpected success is the failure here, as there is no error to return.
    if (result.ok())
        throw std::runtime_error("future succeeded where it should fail");
    return result.error();
}

// The outcome of a future, or none when it did not complete within the
// limit (the tests' patience: it only keeps a failing test from hanging).
template <class T>
std::optional<Result<T>> outcomeWithin(const Future<T>& future,
                                       std::chrono::milliseconds limit = std::chrono::milliseconds(patienceMs))
{
    struct State {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Result<T>> result;
    };
    // Shared with the callback, which may run after the limit has passed and this function has
    // returned; state on the stack would be gone by then.
    auto state = std::make_shared<State>();
    future.whenComplete([state](const Result<T>& result) {
        std::lock_guard guard(state->lock);
        state->result = result;
        state->done.notify_all();
    });
    std::unique_lock guard(state->lock);
    // The predicate covers a future that completed before the wait began, as well as spurious
    // wake-ups.
    state->done.wait_for(guard, limit, [&] { return state->result.has_value(); });
    return state->result;
}

inline RedisConnectionConfiguration configurationFor(const RedisServer& server, const TestLog& log,
                                                     std::optional<std::string> password = std::nullopt,
                                                     std::optional<std::int64_t> database = std::nullopt)
{
    auto address = SocketAddress::ipAddress(server.host(), server.port()).value();
    return RedisConnectionConfiguration(address, std::move(password), database, log.logger());
}

inline std::shared_ptr<RedisConnection> connect(const RedisServer& server, const TestLog& log,
                                                std::optional<std::string> password = std::nullopt)
{
    // Must come before the connection is made, so that its metrics go to the recording back end.
    recordedMetrics();
    return await(RedisConnection::make(configurationFor(server, log, std::move(password)), testLoop()));
}

inline RedisCommand<RESPValue> command(std::string keyword, std::vector<std::string> arguments = {})
{
    // Each argument becomes one bulk string, so spaces or line breaks inside it do not split it.
    std::vector<RESPValue> values;
    for (auto& argument : arguments)
        values.push_back(RESPValue::bulkBytes(argument));
    return {std::move(keyword), std::move(values)};
}

}  // namespace vantor::test
