#pragma once

#include "client/Logging.h"
#include "client/RedisClient.h"
#include "client/RedisConnectionConfiguration.h"
#include "protocol/RedisPubSubHandler.h"
#include "runtime/Channel.h"
#include "runtime/ClientBootstrap.h"
#include "runtime/EventLoop.h"
#include "runtime/UniqueFunction.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor {

class RedisCommandHandler;
class RedisMessageEncoder;
struct RedisEncodedRequest;
class RedisResponder;
struct RedisCommandRequest;

// One open connection to one Redis server over one channel. Its pipeline,
// from the socket inwards: the TLS handler (with TLS), "Vantor.OutgoingHandler",
// "Vantor.IncomingHandler", "Vantor.PubSubHandler" (in pub/sub mode only) and
// "Vantor.CommandHandler".
//
// Every operation may be called from any thread. The connection stays alive
// until its channel has closed, even when nobody else holds it.
class RedisConnection final : public RedisClient, public std::enable_shared_from_this<RedisConnection> {
public:
    using Configuration = RedisConnectionConfiguration;

    enum class State { pubsub, open, shuttingDown, closed };

    // How long close waits for QUIT's reply before it closes the socket anyway.
    static constexpr std::chrono::seconds kDefaultQuitTimeout{3};

    // Connects, sets up TLS when asked (and completes only after the
    // handshake), then sends AUTH and SELECT when the configuration holds a
    // password and a database. A client certificate or key that does not
    // parse fails the opening; so does a failed AUTH or SELECT, after the
    // connection has been closed. The future completes on the channel's loop.
    // The TLS context is made on a loop of EventLoopGroup::setUpWork(): the
    // caller never waits for it, whatever thread it runs on.
    static Future<std::shared_ptr<RedisConnection>> make(Configuration configuration, EventLoop& boundEventLoop,
                                                         std::optional<ClientBootstrap> bootstrap = std::nullopt);
    // A bootstrap on the loop with SO_REUSEADDR that installs the base handlers.
    static ClientBootstrap makeDefaultBootstrap(EventLoop& eventLoop);
    static Future<void> installBaseHandlers(ChannelPipeline& pipeline);
    // The pipeline's pub/sub handler, added before the command handler when
    // there is none yet.
    static Future<std::shared_ptr<RedisPubSubHandler>> installPubSubHandler(ChannelPipeline& pipeline);
    // A handler already removed counts as success.
    static Future<void> uninstallPubSubHandler(ChannelPipeline& pipeline, std::shared_ptr<RedisPubSubHandler> handler);

    // A connection object on a channel whose pipeline holds the base handlers.
    static std::shared_ptr<RedisConnection> create(std::shared_ptr<Channel> channel, const Logger& logger);

    ~RedisConnection() override;

    const std::string& id() const noexcept { return id_; }
    const Logger& defaultLogger() const noexcept { return defaultLogger_; }
    const std::shared_ptr<Channel>& channel() const noexcept { return channel_; }
    State state() const;
    bool isConnected() const;
    EventLoop& eventLoop() const override { return channel_->eventLoop(); }
    // The logger of one call: the given one with "vntor_conn_id" set, else the default.
    Logger effectiveLogger(const std::optional<Logger>& logger) const;

    bool autoflush() const noexcept { return autoflush_.load(); }
    // Setting it to true flushes what was written meanwhile.
    void setAutoflush(bool value);
    bool allowPubSub() const noexcept { return allowPubSub_.load(); }
    // Clearing it in pub/sub mode ends every subscription.
    void setAllowPubSub(bool value);
    // Called once, on the channel's loop, when the channel closes without close().
    void setOnUnexpectedClosure(std::function<void()> callback);
    void setQuitTimeout(std::chrono::nanoseconds timeout) { quitTimeout_.store(timeout.count()); }
    // How long the server may take to answer a request (0: no deadline); a
    // blocking command (BLPOP, XREAD … BLOCK, WAIT …) gets its own time-out
    // on top. When the time passes, the connection closes and every waiting
    // request fails with RedisClientError::timedOut. make() sets the
    // configuration's; a connection made otherwise starts with the default.
    void setRequestTimeout(std::chrono::nanoseconds timeout);
    std::chrono::nanoseconds requestTimeout() const noexcept
    {
        return std::chrono::nanoseconds(requestTimeout_.load());
    }

    using RedisClient::send;
    Future<RESPValue> send(const RedisCommand<RESPValue>& command, EventLoop* eventLoop = nullptr,
                           std::optional<Logger> logger = std::nullopt) override;
    // Runs `start` on the loop once every sequence begun here before it has
    // called its `done`: sequences that must not interleave with each other
    // on this connection (WATCH … EXEC) take turns. While a sequence has its
    // turn, every other request written on this connection waits, in its
    // order, until the sequence calls `done` (or the connection closes, which
    // fails it as any request on a closed connection); the sequence's own
    // requests go out through sendInTurn. `done` may be called on any
    // thread, once.
    void exclusively(std::function<void(std::function<void()> done)> start);
    // On the loop, by the sequence that has its turn: writes `command` now,
    // ahead of the requests that wait for the turn to end.
    Future<RESPValue> sendInTurn(const RedisCommand<RESPValue>& command);
    // On the loop: the database the connection's requests run in, as the
    // server's answers to SELECT (and RESET) told it: 0, or the
    // configuration's once make() has selected it, then each successful
    // SELECT's. A SELECT written and not yet answered does not count.
    std::int64_t databaseHere() const noexcept { return database_.load(std::memory_order_relaxed); }
    // On the loop: whether a SELECT (or RESET) written on this connection
    // has not been answered yet, so that databaseHere() may not hold for
    // what is written now.
    bool selectUnanswered() const noexcept { return unansweredSelects_.load(std::memory_order_relaxed) > 0; }
    // Any thread. Writes `command` once every SELECT (or RESET) written on this
    // connection before it has been answered, and only if the connection is then
    // in `database`; otherwise nothing is sent and the future fails with
    // RedisClientError::otherDatabase(). Nothing else this program writes on the
    // connection comes between the check and the write (it takes a turn, as
    // exclusively() does; when no SELECT is unanswered it checks and writes at
    // once, else it sends a PING in its turn and checks after its reply).
    Future<RESPValue> sendInDatabase(std::int64_t database, const RedisCommand<RESPValue>& command);
    // Sends QUIT (after every request written before), then closes the channel.
    Future<void> close(EventLoop* eventLoop = nullptr, std::optional<Logger> logger = std::nullopt);
    std::shared_ptr<RedisClient> withLogger(Logger logger) override;

    Future<void> subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop, std::optional<Logger> logger,
                           RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe,
                           RedisUnsubscribeReceiver onUnsubscribe, RedisSubscriptionErrorReceiver onError);
    Future<void> psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop, std::optional<Logger> logger,
                            RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe,
                            RedisUnsubscribeReceiver onUnsubscribe, RedisSubscriptionErrorReceiver onError);
    Future<void> subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop, std::optional<Logger> logger,
                           RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                           RedisUnsubscribeReceiver onUnsubscribe = nullptr) override;
    Future<void> psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop, std::optional<Logger> logger,
                            RedisSubscriptionMessageReceiver onMessage, RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                            RedisUnsubscribeReceiver onUnsubscribe = nullptr) override;
    Future<void> unsubscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop = nullptr,
                             std::optional<Logger> logger = std::nullopt) override;
    Future<void> punsubscribe(std::vector<std::string> patterns, EventLoop* eventLoop = nullptr,
                              std::optional<Logger> logger = std::nullopt) override;

private:
    RedisConnection(std::shared_ptr<Channel> channel, const Logger& logger);

    Future<void> subscribeTo(RedisSubscriptionTarget target, RedisSubscriptionMessageReceiver onMessage,
                             RedisSubscriptionChangeReceiver onSubscribe, RedisUnsubscribeReceiver onUnsubscribe,
                             RedisSubscriptionErrorReceiver onError, EventLoop* eventLoop,
                             std::optional<Logger> logger);
    Future<void> enterPubSubMode(RedisSubscriptionTarget target, RedisSubscriptionMessageReceiver onMessage,
                                 RedisSubscriptionChangeReceiver onSubscribe, RedisUnsubscribeReceiver onUnsubscribe,
                                 RedisSubscriptionErrorReceiver onError, Logger logger);
    Future<void> unsubscribeFrom(RedisSubscriptionTarget target, EventLoop* eventLoop, std::optional<Logger> logger);
    Future<void> sendQuitCommand(const Logger& logger);
    void channelClosedUnexpectedly();
    // On the loop: writes a request as a value (a large bulk string goes to
    // the socket without a copy).
    void writeSerializedHere(RedisCommandRequest&& request, bool flush);
    // On the loop: keeps a write back while a sequence has its turn.
    void holdHere(UniqueFunction<void()> write);
    // On the loop: the writes kept back go out, in their order.
    void releaseHoldHere();
    // On the loop: writes an encoded request (and flushes when asked).
    void writeEncodedHere(RedisEncodedRequest&& request, RedisResponder&& responder, bool flush);
    // On the loop: the same for a request of bulk strings alone taking at
    // most `bound` bytes, encoded where its bytes go.
    void writeCommandHere(const RedisCommand<RESPValue>& command, std::size_t bound, RedisResponder&& responder,
                          bool flush);
    // The same on a closed channel or a pipeline without the direct path.
    [[gnu::noinline]] void writeCommandOtherwiseHere(const RedisCommand<RESPValue>& command,
                                                     RedisResponder&& responder, bool flush);
    // On the loop: whether the pipeline's inner end is the base one
    // (encoder, decoder, command handler, nothing between them).
    bool hasDirectPathHere()
    {
        if (directPath_.layoutVersion == channel_->pipeline().layoutVersion())
            return directPath_.commands != nullptr;
        return findDirectPathHere();
    }
    bool findDirectPathHere();

    std::string id_;
    Logger defaultLogger_;
    std::shared_ptr<Channel> channel_;
    std::atomic<bool> autoflush_{true};
    std::atomic<bool> allowPubSub_{true};
    std::atomic<std::int64_t> quitTimeout_{std::chrono::nanoseconds(kDefaultQuitTimeout).count()};
    std::atomic<std::int64_t> requestTimeout_{
        std::chrono::nanoseconds(RedisConnectionConfiguration::kDefaultRequestTimeout).count()};
    // Changes are made under the lock (a test and a change are one step);
    // reading alone needs none, as every send does.
    mutable std::mutex stateLock_;
    std::atomic<State> state_{State::open};
    std::shared_ptr<RedisPubSubHandler> pubsubHandler_;  // with state_ pubsub
    std::mutex callbackLock_;
    std::function<void()> onUnexpectedClosure_;
    // On the loop: the base handlers at the pipeline's inner end, looked up
    // once for the pipeline's layout version. With them in place a request
    // goes straight to the command handler and the encoder, exactly as a
    // write through those three handlers would (the decoder passes writes
    // on unchanged), without passing the request from handler to handler.
    struct DirectPath {
        std::uint64_t layoutVersion = ~std::uint64_t(0);
        RedisCommandHandler* commands = nullptr;
        RedisMessageEncoder* encoder = nullptr;
    };
    DirectPath directPath_;
    // On the loop: the sequences of exclusively() waiting for their turn,
    // and whether one has it.
    std::deque<std::function<void(std::function<void()>)>> exclusiveWaiting_;
    bool exclusiveRunning_ = false;
    void runNextExclusiveHere();
    // On the loop: whether a sequence has its turn, and the writes of the
    // others meanwhile.
    bool holding_ = false;
    std::deque<UniqueFunction<void()>> heldWrites_;
    // While the writes kept back fail unwritten (the connection is closing).
    bool droppingHeld_ = false;
    std::atomic<std::int64_t> database_{0};
    // SELECT and RESET requests sent and not yet answered (nor failed): counted
    // when sent, so none written before a turn begins is missed.
    std::atomic<std::int64_t> unansweredSelects_{0};
};

}  // namespace vantor
