/*
 * Runs one connection to a Redis server: it opens the channel, optionally with TLS, AUTH and
 * SELECT, sends requests, switches in and out of pub/sub mode and closes with QUIT. send() may be
 * called from any thread; it pairs the request with a responder and moves both to the channel's
 * loop, where methods ending in Here do the writing. Fields used by those methods have no lock and
 * belong to the loop, while state_ and pubsubHandler_ change together under stateLock_. Sequences
 * queued by exclusively() hold other requests back until they are done.
 */
#include "client/RedisConnection.h"

#include "client/BlockingCommands.h"
#include "client/CustomLoggerRedisClient.h"
#include "client/RedisLogging.h"
#include "client/RedisMetrics.h"
#include "client/RandomIdentifier.h"
#include "protocol/RedisByteDecoder.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisCommandHandler.h"
#include "protocol/RedisError.h"
#include "protocol/RedisMessageEncoder.h"
#include "runtime/ChannelPipeline.h"
#include "runtime/EventLoopGroup.h"
#include "runtime/TLSClientHandler.h"
#include "runtime/TLSConfiguration.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <typeinfo>

namespace vantor {

namespace {

namespace Keys = RedisLogging::MetadataKeys;

// Moves the counts of the pipeline handlers to the library's metrics.
class HandlerMetrics final : public RedisHandlerMetrics {
public:
    void commandSucceeded() override { succeeded_.increment(); }
    void commandFailed() override { failed_.increment(); }
    void subscriptionStarted(SubscriptionKind kind) override { gauge(kind)->increment(); }
    void subscriptionEnded(SubscriptionKind kind) override { gauge(kind)->decrement(); }
    void subscriptionMessageReceived() override { RedisMetrics::subscriptionMessagesReceivedCount().increment(); }

private:
    // The library's counters live as long as the process.
    Counter& succeeded_ = RedisMetrics::commandSuccessCount();
    Counter& failed_ = RedisMetrics::commandFailureCount();

    // Picks the gauge by kind on each call, so that channel and pattern subscriptions are counted
    // apart and a start and its end reach the same gauge.
    static std::shared_ptr<RedisMetrics::IncrementalGauge> gauge(SubscriptionKind kind)
    {
        return kind == SubscriptionKind::channel ? RedisMetrics::activeChannelSubscriptions()
                                                 : RedisMetrics::activePatternSubscriptions();
    }
};

const std::shared_ptr<RedisHandlerMetrics>& handlerMetrics()
{
    // One instance serves every connection: it keeps nothing about a single one, only references
    // to process-wide metrics.
    static const std::shared_ptr<RedisHandlerMetrics> metrics = std::make_shared<HandlerMetrics>();
    return metrics;
}

// What the command handler counts with: none when neither of its counts
// goes anywhere (a reply then makes no calls for them).
std::shared_ptr<RedisHandlerMetrics> commandMetrics()
{
    // Both counters must be idle before the handler goes without metrics; one that records is
    // enough to keep them. The pub/sub handler does not use this shortcut and gets
    // handlerMetrics() directly, because it also moves gauges.
    if (!RedisMetrics::commandSuccessCount().records() && !RedisMetrics::commandFailureCount().records())
        return nullptr;
    return handlerMetrics();
}

// Lays a request out as words with the keyword first and the arguments after it in order, the form
// in which both the masking of requests and the search for their secrets take it.
std::vector<std::string> requestWords(const std::string& keyword, const std::vector<RESPValue>& arguments)
{
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(keyword);
    for (const auto& argument : arguments)
        words.push_back(argument.description());
    return words;
}

// The request as a log shows it, with the secrets of AUTH and friends masked.
std::string describeRequest(const std::string& keyword, const std::vector<RESPValue>& arguments)
{
    // Masking comes before joining: once joined, an argument containing spaces could not be told
    // from several arguments.
    const std::vector<std::string> words = RedisLogging::redactSecrets(requestWords(keyword, arguments));
    std::string text;
    for (const auto& word : words) {
        if (!text.empty())
            text += ' ';
        text += word;
    }
    return text;
}

Result<std::shared_ptr<TLSContext>> makeTLSContext(const RedisConnectionConfiguration& configuration)
{
    TLSConfiguration settings;
    // Only fullVerification checks the server's certificate; every other mode that gets here
    // encrypts without that check. The disabled mode does not arrive, as make() opens such
    // connections without a context.
    settings.certificateVerification = configuration.tlsMode() == RedisTLSMode::fullVerification
                                           ? CertificateVerification::fullVerification
                                           : CertificateVerification::none;
    // Certificate chain and private key are each optional and parsed separately. The first one
    // that does not parse ends the function, and its error becomes the failure of the future
    // make() returns.
    if (const auto& pem = configuration.sslClientCertificate()) {
        auto chain = TLSCertificate::fromPEMChain(*pem);
        if (!chain.ok())
            return chain.error();
        settings.certificateChain = std::move(chain.value());
    }
    if (const auto& pem = configuration.sslPrivateKey()) {
        auto key = TLSPrivateKey::fromPEM(*pem);
        if (!key.ok())
            return key.error();
        settings.privateKey = std::move(key.value());
    }
    return TLSContext::make(settings);
}

// Adds TLS at the socket end and waits for the handshake; its failure closes the channel.
Future<void> setUpTLS(const std::shared_ptr<Channel>& channel, const std::shared_ptr<TLSContext>& context,
                      const SocketAddress& address, std::chrono::nanoseconds handshakeTimeout)
{
    EventLoop& loop = channel->eventLoop();
    std::optional<std::string> serverName;
    // The name given to the TLS handler is the host name when the address has one, else its IP
    // text. A Unix-domain socket has neither, so the name stays empty.
    if (address.kind() != SocketAddress::Kind::unixDomain)
        serverName = address.hostText() ? address.hostText() : address.ipText();
    auto handler = TLSClientHandler::make(context, serverName, loop);
    if (!handler.ok()) {
        // No RedisConnection owns the channel yet, so nobody else would close it after this
        // failure.
        channel->close(std::nullopt);
        return makeFailedFuture<void>(loop, handler.error());
    }
    auto tls = handler.value();
    // A promise apart from the handler's own future, because two parties can end the wait: the
    // handshake itself and the timer below.
    Promise<void> handshake(loop);
    tls->handshakeFuture().cascade(handshake);
    auto timeout = loop.scheduleTask(handshakeTimeout, [handshake, channel] {
        // Fail first, then close: closing may end the handshake with an error of its own, and the
        // caller should see the time-out instead.
        handshake.fail(TLSError{TLSError::Kind::handshakeFailed, "the server did not answer the TLS handshake in time"});
        channel->close(std::nullopt);
    });
    // The timer is cancelled on success as well as on failure; left running, it would close a
    // working channel once the time is up.
    handshake.futureResult().whenComplete([timeout](const Result<void>&) { timeout.cancel(); });
    return channel->pipeline().addFirst(tls).flatMap([handshake] { return handshake.futureResult(); });
}

// Runs a set-up request; when it fails, closes the connection before failing.
Future<std::shared_ptr<RedisConnection>> afterSetUpStep(std::shared_ptr<RedisConnection> connection, Future<void> step)
{
    // Carries the connection past a step that yields nothing, so that the set-up steps can be
    // chained and each hands the same connection to the next.
    Promise<std::shared_ptr<RedisConnection>> promise(connection->eventLoop());
    step.whenComplete([connection, promise](const Result<void>& result) {
        if (result.ok())
            return promise.succeed(connection);
        Error failure = result.error();
        // The caller never receives a connection whose set-up failed, so it must be closed here.
        // The close result is ignored and the error of the step is passed on, as that tells what
        // went wrong.
        connection->close().whenComplete([promise, failure](const Result<void>&) { promise.fail(failure); });
    });
    return promise.futureResult();
}

}  // namespace

// --- Opening ---

ClientBootstrap RedisConnection::makeDefaultBootstrap(EventLoop& eventLoop)
{
    ClientBootstrap bootstrap(eventLoop);
    bootstrap.reuseAddress(true).channelInitializer(
        [](Channel& channel) { return installBaseHandlers(channel.pipeline()); });
    return bootstrap;
}

// The order is part of the contract: encoder, decoder and command handler end up as the last three
// handlers, which is what findDirectPathHere() looks for. The first failure stops the rest, since
// a later handler is added only while the result is still good.
Future<void> RedisConnection::installBaseHandlers(ChannelPipeline& pipeline)
{
    auto install = [&pipeline]() -> Future<void> {
        EventLoop& loop = pipeline.eventLoop();
        Result<void> added = pipeline.addLastHere(std::make_shared<RedisMessageEncoder>(), "Vantor.OutgoingHandler");
        if (added.ok())
            added = pipeline.addLastHere(std::make_shared<RedisByteDecoder>(), "Vantor.IncomingHandler");
        if (added.ok())
            added = pipeline.addLastHere(std::make_shared<RedisCommandHandler>(4, commandMetrics()),
                                         "Vantor.CommandHandler");
        if (!added.ok())
            return makeFailedFuture<void>(loop, added.error());
        return makeSucceededFuture(loop);
    };
    // On the loop the handlers are in place before this returns. Elsewhere the step is submitted
    // and refers to the pipeline by reference, so the pipeline must live until it has run.
    if (pipeline.eventLoop().inEventLoop())
        return install();
    return pipeline.eventLoop().flatSubmit(install);
}

Future<std::shared_ptr<RedisConnection>> RedisConnection::make(Configuration configuration, EventLoop& boundEventLoop,
                                                               std::optional<ClientBootstrap> bootstrap)
{
    // Bootstrap and configuration go into shared pointers because the steps below run long after
    // make() has returned, each holding its own reference.
    auto connector =
        std::make_shared<ClientBootstrap>(bootstrap ? std::move(*bootstrap) : makeDefaultBootstrap(boundEventLoop));
    auto config = std::make_shared<Configuration>(std::move(configuration));

    // Connects, secures the channel when there is a context, and only then makes the connection
    // object. A null context means plain text, so both cases take the same path.
    auto open = [config, connector](const std::shared_ptr<TLSContext>& context) {
        return connector->connect(config->address())
            .flatMap([config, context](const std::shared_ptr<Channel>& channel) {
                Future<void> ready = context ? setUpTLS(channel, context, config->address(),
                                                        config->tlsHandshakeTimeout())
                                             : makeSucceededFuture(channel->eventLoop());
                return ready.map([channel, config] {
                    // Made after the handshake, so an attempt that fails in TLS never counts as a
                    // connection in the metrics. create() has applied the default time-out; the
                    // next line replaces it with the configured one.
                    auto made = create(channel, config->defaultLogger());
                    made->setRequestTimeout(config->requestTimeout());
                    return made;
                });
            });
    };
    Future<std::shared_ptr<RedisConnection>> connection = [&] {
        if (config->tlsMode() == RedisTLSMode::disabled)
            return open(nullptr);
        // The TLS context is made on a set-up loop: it loads the system's
        // trust roots, which neither the caller (often the UI thread) nor
        // the channel's loop should wait for.
        Promise<std::shared_ptr<TLSContext>> context(boundEventLoop);
        EventLoopGroup::setUpWork().next().execute([config, context] { context.complete(makeTLSContext(*config)); });
        return context.futureResult().flatMap(open);
    }();
    // AUTH goes before SELECT because a server that requires a password refuses other commands
    // until then. The steps are chained, so SELECT is not sent before AUTH has succeeded, and a
    // failed step skips the remaining ones.
    if (config->password()) {
        connection = connection.flatMap([config](const std::shared_ptr<RedisConnection>& c) {
            return afterSetUpStep(c, c->auth(*config->password()));
        });
    }
    if (config->initialDatabase()) {
        connection = connection.flatMap([config](const std::shared_ptr<RedisConnection>& c) {
            return afterSetUpStep(c, c->select(*config->initialDatabase()));
        });
    }
    return connection;
}

// --- The connection object ---

std::shared_ptr<RedisConnection> RedisConnection::create(std::shared_ptr<Channel> channel, const Logger& logger)
{
    std::shared_ptr<RedisConnection> connection(new RedisConnection(std::move(channel), logger));
    // Raises the gauge once for each connection. It is lowered by whichever ending takes over the
    // state: channelClosedUnexpectedly() or the close() that began the shutdown.
    RedisMetrics::activeConnectionCount()->increment();
    RedisMetrics::totalConnectionCount().increment();
    // The watcher keeps the connection alive until the channel has closed.
    connection->channel_->closeFuture().whenSuccess([connection] { connection->channelClosedUnexpectedly(); });
    // Requests kept back for a sequence's turn fail as any other on a closed
    // channel, whether or not the sequence ends.
    connection->channel_->closeFuture().whenComplete([connection](const Result<void>&) {
        // The held writes have no lock, so they are released on the loop even if the close future
        // completes on another thread.
        EventLoop& loop = connection->eventLoop();
        if (loop.inEventLoop())
            return connection->releaseHoldHere();
        loop.execute([connection] { connection->releaseHoldHere(); });
    });
    // Looks redundant but is needed: it passes the initial value on to the command handler in the
    // pipeline, which keeps its own copy.
    connection->setRequestTimeout(connection->requestTimeout());
    connection->defaultLogger_.trace("connection created");
    return connection;
}

RedisConnection::RedisConnection(std::shared_ptr<Channel> channel, const Logger& logger)
    : id_(randomUUID()), defaultLogger_(logger), channel_(std::move(channel))
{
    // From here on, every record written with the default logger names this connection.
    defaultLogger_.setMetadata(std::string(Keys::connectionID), id_);
}

RedisConnection::~RedisConnection() = default;

RedisConnection::State RedisConnection::state() const
{
    return state_.load();
}

// Needs both tests. Just after the peer has closed, the channel is inactive while the state may
// still be open; during close(), the channel is still active while the state is already
// shuttingDown. Either way no new request should start.
bool RedisConnection::isConnected() const
{
    if (!channel_->isActive())
        return false;
    const State current = state();
    return current == State::open || current == State::pubsub;
}

Logger RedisConnection::effectiveLogger(const std::optional<Logger>& logger) const
{
    if (!logger)
        return defaultLogger_;
    // The mark goes on a copy, so the caller's logger can be used with other connections without
    // carrying this one's id.
    Logger copy = *logger;
    copy.setMetadata(std::string(Keys::connectionID), id_);
    return copy;
}

void RedisConnection::setAutoflush(bool value)
{
    // Turning it on sends what was gathered meanwhile. While it is off, requests are written into
    // the pipeline but stay there until something flushes, so their replies cannot arrive before
    // that.
    if (value)
        channel_->flush();
    autoflush_.store(value);
}

void RedisConnection::setRequestTimeout(std::chrono::nanoseconds timeout)
{
    // The value lives in two places: here for send(), which adds it to the time of blocking
    // commands, and in the command handler for ordinary requests. The handler belongs to the loop,
    // so its copy is changed there and may lag a little behind this one.
    requestTimeout_.store(timeout.count());
    auto apply = [channel = channel_, timeout] {
        if (auto commands = channel->pipeline().handlerHere<RedisCommandHandler>())
            commands->setRequestTimeout(timeout);
    };
    if (channel_->eventLoop().inEventLoop())
        apply();
    else
        channel_->eventLoop().execute(apply);
}

void RedisConnection::setOnUnexpectedClosure(std::function<void()> callback)
{
    std::lock_guard lock(callbackLock_);
    onUnexpectedClosure_ = std::move(callback);
}

// Runs when the channel has closed, for whatever reason; the name holds only if no close() had
// begun, and the first test sorts that out.
void RedisConnection::channelClosedUnexpectedly()
{
    {
        // Test and change in one step: a close() running at the same time
        // either saw the channel active and owns the ending, or it did not.
        std::lock_guard lock(stateLock_);
        if (state_ == State::shuttingDown || state_ == State::closed)
            return;
        state_ = State::closed;
        pubsubHandler_.reset();
    }
    defaultLogger_.warning("connection was closed unexpectedly");
    RedisMetrics::activeConnectionCount()->decrement();
    std::function<void()> callback;
    {
        std::lock_guard lock(callbackLock_);
        // The callback is copied and then called with no lock held, so it may use the connection
        // or install another callback without deadlock.
        callback = onUnexpectedClosure_;
    }
    if (callback)
        callback();
}

// --- Sending ---

namespace {

// What completing a request's promise takes besides the reply, when it takes
// anything: the round trip's time, debug records, a transform. Most
// requests need none of it and go with their promise alone.
struct ReplySteps final : RedisResponder::Steps {
    explicit ReplySteps(Promise<RESPValue> p) : promise(std::move(p)) {}
    // A copy would carry afterReply a second time, and the count of unanswered SELECTs would be
    // lowered twice for one request.
    ReplySteps(const ReplySteps&) = delete;
    ReplySteps& operator=(const ReplySteps&) = delete;
    // A request dropped unanswered is no longer on its way either.
    ~ReplySteps() override
    {
        // complete() empties afterReply when it calls it, so this runs only for a request that
        // never got an outcome. Together the two places make sure it is called once.
        if (afterReply)
            afterReply(false);
    }

    void complete(Result<RESPValue>&& outcome, RedisResponder::Clock::time_point arrival) override
    {
        // A start left at its default means the request was not timed. An arrival earlier than the
        // start would give a negative time, which is recorded as 0.
        if (start != RedisResponder::Clock::time_point()) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(arrival - start);
            RedisMetrics::commandRoundTripTime().recordNanoseconds(std::max<std::int64_t>(elapsed.count(), 0));
        }
        if (logger) {
            // The records describe the server's answer, before the transform: a reply that arrives
            // well but does not convert is still logged as succeeded. Echoed secrets are masked in
            // error texts too, since a server may quote the arguments it refuses.
            if (outcome.ok())
                logger->log(LogLevel::debug, "command succeeded", [&] {
                    return LogMetadata{{std::string(Keys::commandResult),
                                        masksReply ? RedisLogging::describeMaskedReply(outcome.value())
                                                   : RedisLogging::redactEchoedSecrets(outcome.value().description(),
                                                                                       secrets)}};
                });
            else
                logger->log(LogLevel::debug, "command failed", [&] {
                    return LogMetadata{{std::string(Keys::error),
                                        RedisLogging::redactEchoedSecrets(outcome.error().message(), secrets)}};
                });
        }
        // Must come before the promise completes: a continuation of that promise may ask for the
        // connection's database and has to find the result of this SELECT. The exchange empties
        // the member so that the destructor does not call it again.
        if (afterReply)
            std::exchange(afterReply, nullptr)(outcome.ok());
        // Errors skip the transform, and without one the outcome is moved on unchanged.
        if (!outcome.ok() || !transform)
            return std::move(promise).complete(std::move(outcome));
        auto transformed = transform(outcome.value());
        if (!transformed)
            return promise.fail(std::move(transformed).error());
        promise.succeed(std::move(transformed).value());
    }

    Promise<RESPValue> promise;
    RedisResponder::Clock::time_point start;       // none: not timed
    RedisCommand<RESPValue>::Transform transform;  // empty: the reply unchanged
    std::optional<Logger> logger;                  // for debug records
    bool masksReply = false;                       // the reply may hold passwords
    std::vector<std::string> secrets;              // of the request, masked where the reply echoes them
    // A SELECT's, with whether the server accepted it: the connection's database follows.
    UniqueFunction<void(bool accepted)> afterReply;
};

// The database a SELECT (or RESET) moves the connection to when the server
// accepts it; none for any other request. Cheap: most keywords differ in
// length.
std::optional<std::int64_t> databaseAfter(const RedisCommand<RESPValue>& command)
{
    const std::string& keyword = command.keyword;
    auto is = [&keyword](std::string_view word) {
        // Setting bit 0x20 folds the case of ASCII letters: 'S' is 0x53 and becomes 0x73, which is
        // 's'. Since the words compared with consist of letters only, nothing but the two cases of
        // each letter matches.
        return std::equal(keyword.begin(), keyword.end(), word.begin(), word.end(),
                          [](char a, char b) { return (a | 0x20) == (b | 0x20); });
    };
    // The argument count is checked too, as the server refuses SELECT with any other number.
    // SELECT with the argument 3 gives 3; an argument that is no integer gives none, so nothing is
    // tracked for it.
    if (keyword.size() == 6 && command.arguments.size() == 1 && is("select"))
        return command.arguments.front().intValue();
    // RESET puts the connection back into database 0.
    if (keyword.size() == 5 && command.arguments.empty() && is("reset"))
        return 0;
    return std::nullopt;
}

}  // namespace

Future<RESPValue> RedisConnection::send(const RedisCommand<RESPValue>& command, EventLoop* eventLoop,
                                        std::optional<Logger> logger)
{
    EventLoop& channelLoop = channel_->eventLoop();
    EventLoop& target = eventLoop ? *eventLoop : channelLoop;
    // The call's own logger is marked with the connection (as effectiveLogger does) in place.
    if (logger)
        logger->setMetadata(std::string(Keys::connectionID), id_);
    const Logger& log = logger ? *logger : defaultLogger_;

    // Fails early, on the loop the caller asked for, without queueing anything. The channel can
    // still close after this test, so the writing methods test it again on the loop.
    if (!isConnected()) {
        log.warning(RedisClientError::connectionClosed().localizedDescription());
        return makeFailedFuture<RESPValue>(target, RedisClientError::connectionClosed());
    }
    const bool logsDebug = log.admits(LogLevel::debug);
    if (logsDebug) {
        log.trace("received command request");
        log.log(LogLevel::debug, "sending command", [&] {
            return LogMetadata{{std::string(Keys::command), describeRequest(command.keyword, command.arguments)}};
        });
    }

    // The promise belongs to the target loop, so the caller's continuations run there although the
    // reply arrives on the channel's loop.
    auto made = Promise<RESPValue>::withFuture(target);
    // The round trip is timed only when the time goes somewhere: reading
    // the clock costs more than the rest of a pipelined request.
    static const bool timed = RedisMetrics::commandRoundTripTime().records();  // fixed once the timer is made
    const bool transforms = !command.passesReplyUnchanged();
    // A blocking command may keep the server quiet for its own time-out; the
    // server then has the usual time to answer on top.
    std::optional<std::chrono::nanoseconds> ownDeadline;
    // The keyword test comes first, so ordinary commands are spared a look at their arguments.
    if (auto blocking = mayBlock(command.keyword) ? blockingTime(command.keyword, command.arguments) : std::nullopt) {
        const auto usual = requestTimeout();
        // Compares by subtraction because the sum could overflow. A block of 30 s with a usual
        // time-out of 10 s gives a deadline of 40 s; a block close to kNoDeadline, or equal to it,
        // stays at kNoDeadline.
        ownDeadline = *blocking > RedisCommandHandler::kNoDeadline - usual ? RedisCommandHandler::kNoDeadline
                                                                              : *blocking + usual;
    }
    const std::optional<std::int64_t> selects = databaseAfter(command);
    auto makeResponder = [&]() -> RedisResponder {
        // The common case takes the promise alone and allocates no ReplySteps. Anything added to
        // ReplySteps needs its condition here as well, or it is skipped for plain requests.
        if (!timed && !logsDebug && !transforms && !ownDeadline && !selects) [[likely]]
            return RedisResponder(std::move(made.first));
        auto reply = std::make_unique<ReplySteps>(std::move(made.first));
        reply->ownDeadline = ownDeadline;
        if (selects) {
            // Counted before the request is written, so sendInDatabase() cannot miss a SELECT that
            // is already on its way.
            unansweredSelects_.fetch_add(1, std::memory_order_relaxed);
            // A weak reference, because the responder waits inside the channel's command handler,
            // which the connection itself holds through the channel; a strong one would form a
            // cycle for as long as no answer comes.
            reply->afterReply = [weak = weak_from_this(), database = *selects](bool accepted) {
                auto self = weak.lock();
                if (!self)
                    return;
                // The database is stored before the count goes down, so whoever then finds the
                // count at zero on the loop also finds the new database. A refused SELECT lowers
                // the count and leaves the database as it was.
                if (accepted)
                    self->database_.store(database, std::memory_order_relaxed);
                self->unansweredSelects_.fetch_sub(1, std::memory_order_relaxed);
            };
        }
        // The clock starts before the request is queued, so time spent waiting for the loop or
        // behind an exclusive sequence is part of the round trip.
        if (timed)
            reply->start = RedisResponder::Clock::now();
        if (transforms)
            reply->transform = command.transform;
        if (logsDebug) {
            reply->logger = log;
            std::string firstArgument;
            if (!command.arguments.empty())
                firstArgument = command.arguments.front().description();
            // Worked out now, since the command is only a reference and is not kept until the
            // reply. The first argument takes part because the keyword alone does not always tell
            // whether a reply holds secrets.
            reply->masksReply = RedisLogging::replyHoldsSecrets(command.keyword, firstArgument);
            reply->secrets = RedisLogging::secretsOf(requestWords(command.keyword, command.arguments));
        }
        return RedisResponder(std::unique_ptr<RedisResponder::Steps>(std::move(reply)));
    };
    RedisResponder responder = makeResponder();
    Future<RESPValue> future = std::move(made.second);

    // Everything on the loop happens in one step: the reply's responder is
    // in place before the request can leave. A request with a large bulk
    // string goes as a value, so that the encoder hands the string to the
    // socket without copying it.
    const bool flush = autoflush_.load();
    // Off the loop, what is captured must own its data: the command is the caller's reference and
    // may be gone when the task runs.
    const bool here = channelLoop.inEventLoop();
    std::optional<std::size_t> bound;
    // Three ways out, tried in this order. On the loop, a command with a size bound is encoded
    // straight into the encoder's buffer. Otherwise it goes as ready bytes if encodeCommand()
    // makes them, which off the loop also moves the encoding work to the calling thread. What is
    // left goes through the pipeline as a value.
    if (here && (bound = RedisMessageEncoder::inPlaceBound(command.keyword, command.arguments))) {
        writeCommandHere(command, *bound, std::move(responder), flush);
    } else if (auto bytes = RedisMessageEncoder::encodeCommand(command.keyword, command.arguments)) {
        if (here)
            writeEncodedHere(RedisEncodedRequest{std::move(*bytes)}, std::move(responder), flush);
        else
            channelLoop.execute([self = shared_from_this(), request = RedisEncodedRequest{std::move(*bytes)},
                                 responder = std::move(responder), flush]() mutable {
                self->writeEncodedHere(std::move(request), std::move(responder), flush);
            });
    } else if (here) {
        writeSerializedHere(RedisCommandRequest{command.serialized(), std::move(responder)}, flush);
    } else {
        channelLoop.execute([self = shared_from_this(),
                             request = RedisCommandRequest{command.serialized(), std::move(responder)},
                             flush]() mutable { self->writeSerializedHere(std::move(request), flush); });
    }
    if (logsDebug)
        log.trace("command sent");
    return future;
}

// Queues a sequence that must not be mixed with other requests; callable from any thread. start
// runs on the loop when its turn comes and must see to it that done is called, since later
// sequences wait for that and ordinary requests stay held until then or until the channel closes.
void RedisConnection::exclusively(std::function<void(std::function<void()> done)> start)
{
    channel_->eventLoop().execute([self = shared_from_this(), start = std::move(start)]() mutable {
        self->exclusiveWaiting_.push_back(std::move(start));
        if (!self->exclusiveRunning_)
            self->runNextExclusiveHere();
    });
}

// For use on the loop by the sequence whose turn it is; an ordinary send() would be held behind
// that very sequence. From another thread the write would happen later, after the hold is back.
Future<RESPValue> RedisConnection::sendInTurn(const RedisCommand<RESPValue>& command)
{
    // On the loop every path of send() writes before it returns: lifting the
    // hold for the call lets this one request through alone.
    const bool held = std::exchange(holding_, false);
    Future<RESPValue> reply = send(command);
    holding_ = held;
    return reply;
}

// Sends the command only if the connection is in the given database when the command is written;
// otherwise it fails with otherDatabase() and nothing is sent. The turn taken through
// exclusively() keeps a SELECT from slipping in between the test and the write.
Future<RESPValue> RedisConnection::sendInDatabase(std::int64_t database, const RedisCommand<RESPValue>& command)
{
    EventLoop& loop = channel_->eventLoop();
    if (!isConnected())
        return makeFailedFuture<RESPValue>(loop, RedisClientError::connectionClosed());
    Promise<RESPValue> promise(loop);
    exclusively([self = shared_from_this(), database, command, promise](std::function<void()> done) {
        auto writeIfThere = [self, database, command, promise, done] {
            // Tested again, because the connection may have closed while this waited for its turn
            // or for the PING.
            if (!self->isConnected())
                promise.fail(RedisClientError::connectionClosed());
            else if (self->databaseHere() == database)
                self->sendInTurn(command).cascade(promise);
            else
                promise.fail(RedisClientError::otherDatabase());
            // The turn ends once the command is written, not when it is answered: the server works
            // in order, so a SELECT written later cannot affect it.
            done();
        };
        // With no SELECT on its way, the recorded database is the one the server uses, and the
        // extra round trip is spared.
        if (self->unansweredSelects_.load(std::memory_order_relaxed) == 0)
            return writeIfThere();
        // The server answers in order: once the PING is answered, so is every
        // SELECT written before it. An error reply is an answer as well; a
        // connection that closed first leaves the command unsent.
        self->sendInTurn(RedisCommand<RESPValue>("PING", {}))
            .whenComplete([writeIfThere, promise, done](const Result<RESPValue>& pong) {
                if (pong.ok() || pong.error().is<RedisError>())
                    return writeIfThere();
                promise.fail(RedisClientError::connectionClosed());
                done();
            });
    });
    return promise.futureResult();
}

// Keeps a write for later in order of arrival. Called on the loop only, as the queue has no lock.
void RedisConnection::holdHere(UniqueFunction<void()> write)
{
    heldWrites_.push_back(std::move(write));
}

void RedisConnection::releaseHoldHere()
{
    holding_ = false;
    // Once close() has begun, its QUIT went ahead of what was kept back:
    // those requests are never written (the server would not run them).
    const State now = state();
    // With this set, the kept writes still run, but each completes its request with
    // connectionClosed() instead of writing, so no caller is left waiting.
    droppingHeld_ = now == State::shuttingDown || now == State::closed;
    // A write may complete a request at once (a closed channel), and what
    // follows it may send: those go after the ones kept back.
    std::deque<UniqueFunction<void()>> held = std::move(heldWrites_);
    // A moved-from deque has no guaranteed content, so it is emptied explicitly before new writes
    // can be added.
    heldWrites_.clear();
    while (!held.empty()) {
        UniqueFunction<void()> write = std::move(held.front());
        held.pop_front();
        write();
    }
    droppingHeld_ = false;
}

// Ends one turn and starts the next. Ordinary requests kept back during the finished sequence go
// out before another begins, so a steady stream of sequences cannot shut them out.
void RedisConnection::runNextExclusiveHere()
{
    releaseHoldHere();
    if (exclusiveWaiting_.empty()) {
        exclusiveRunning_ = false;
        return;
    }
    exclusiveRunning_ = true;
    // A closed channel fails every request at once: nothing to hold back.
    holding_ = channel_->isActive();
    auto start = std::move(exclusiveWaiting_.front());
    exclusiveWaiting_.pop_front();
    // done may be called more than once and from any thread; only the first call counts. A second
    // one would otherwise start the next sequence while its predecessor still has the turn.
    auto once = std::make_shared<std::atomic<bool>>(false);
    start([self = shared_from_this(), once] {
        if (once->exchange(true))
            return;
        // Goes through execute() even on the loop: sequences that end at once would otherwise nest
        // one call deeper each, and start would still be running when the next one begins.
        self->channel_->eventLoop().execute([self] { self->runNextExclusiveHere(); });
    });
}

// Looks for the handlers that let a write skip the pipeline and notes the pipeline's layout
// version with the answer, also when the answer is no. The plain pointers own nothing and hold
// only for that layout.
bool RedisConnection::findDirectPathHere()
{
    ChannelPipeline& pipeline = channel_->pipeline();
    directPath_ = {pipeline.layoutVersion(), nullptr, nullptr};
    const std::vector<std::string> names = pipeline.namesHere();
    if (names.size() < 3)
        return false;
    // Counts from the end, with 1 for the last handler: in a pipeline ending in encoder, decoder,
    // commands, place 3 is the encoder.
    auto handlerFromEnd = [&](std::size_t place) -> ChannelHandler* {
        auto context = pipeline.contextHere(names[names.size() - place]);
        return context ? &context->handler() : nullptr;
    };
    ChannelHandler* commands = handlerFromEnd(1);
    ChannelHandler* decoder = handlerFromEnd(2);
    ChannelHandler* encoder = handlerFromEnd(3);
    // The types must match exactly, since a subclass could do more than the shortcut would. In
    // pub/sub mode the pub/sub handler sits just before the command handler, takes place 2 and so
    // turns the shortcut off, and requests go through it as they must.
    if (!commands || !decoder || !encoder || typeid(*commands) != typeid(RedisCommandHandler) ||
        typeid(*decoder) != typeid(RedisByteDecoder) || typeid(*encoder) != typeid(RedisMessageEncoder))
        return false;
    directPath_.commands = static_cast<RedisCommandHandler*>(commands);
    directPath_.encoder = static_cast<RedisMessageEncoder*>(encoder);
    return true;
}

void RedisConnection::writeSerializedHere(RedisCommandRequest&& request, bool flush)
{
    // The closure calls this same method again after the hold is lifted, so the channel is tested
    // at that time. It can use plain this because the queue belongs to the connection.
    if (holding_) [[unlikely]]
        return holdHere([this, request = std::move(request), flush]() mutable {
            writeSerializedHere(std::move(request), flush);
        });
    if (!channel_->isActive() || droppingHeld_)
        return request.responsePromise.complete(Error(RedisClientError::connectionClosed()));
    channel_->pipeline().write(std::move(request), std::nullopt);
    if (flush)
        channel_->pipeline().flush();
}

void RedisConnection::writeEncodedHere(RedisEncodedRequest&& request, RedisResponder&& responder, bool flush)
{
    if (holding_) [[unlikely]]
        return holdHere([this, request = std::move(request), responder = std::move(responder), flush]() mutable {
            writeEncodedHere(std::move(request), std::move(responder), flush);
        });
    if (!channel_->isActive() || droppingHeld_)
        return responder.complete(Error(RedisClientError::connectionClosed()));
    // Responder and bytes must stay paired, since replies are matched to requests by order.
    // Through the pipeline they travel as one object; on the direct path the responder is queued
    // first, and the bytes follow only if the command handler took it. Bytes without a responder
    // would shift every later reply by one.
    if (!hasDirectPathHere()) {
        channel_->pipeline().write(RedisEncodedCommandRequest{std::move(request), std::move(responder)}, std::nullopt);
    } else if (directPath_.commands->queueResponder(std::move(responder))) {
        directPath_.encoder->gather(std::move(request));
    }
    if (flush)
        channel_->pipeline().flush();
}

void RedisConnection::writeCommandHere(const RedisCommand<RESPValue>& command, std::size_t bound,
                                       RedisResponder&& responder, bool flush)
{
    // A command written in place is read from the caller's reference, so it cannot be kept for
    // later. Whenever it cannot go at once on the direct path, the other method turns it into
    // something that owns its data.
    if (holding_ || !channel_->isActive() || !hasDirectPathHere()) [[unlikely]]
        return writeCommandOtherwiseHere(command, std::move(responder), flush);
    if (directPath_.commands->queueResponder(std::move(responder)))
        directPath_.encoder->appendCommand(command.keyword, command.arguments, bound);
    if (flush)
        channel_->pipeline().flush();
}

void RedisConnection::writeCommandOtherwiseHere(const RedisCommand<RESPValue>& command, RedisResponder&& responder,
                                                bool flush)
{
    // Tested before the hold, so on a closed channel the request fails now instead of waiting for
    // a turn.
    if (!channel_->isActive())
        return responder.complete(Error(RedisClientError::connectionClosed()));
    // Kept back or not, it goes as bytes (written in place only when it fits).
    if (auto bytes = RedisMessageEncoder::encodeCommand(command.keyword, command.arguments))
        return writeEncodedHere(RedisEncodedRequest{std::move(*bytes)}, std::move(responder), flush);
    writeSerializedHere(RedisCommandRequest{command.serialized(), std::move(responder)}, flush);
}

std::shared_ptr<RedisClient> RedisConnection::withLogger(Logger logger)
{
    // The new client shares ownership of this connection, so the connection lives at least as long
    // as the client made from it.
    return std::make_shared<CustomLoggerRedisClient>(shared_from_this(), effectiveLogger(logger));
}

// --- Closing ---

Future<void> RedisConnection::close(EventLoop* eventLoop, std::optional<Logger> logger)
{
    EventLoop& target = eventLoop ? *eventLoop : channel_->eventLoop();
    const Logger log = effectiveLogger(logger);

    // Test and change in one step, so two closes (or a close and a peer
    // closing) never both send QUIT or both lower the gauge.
    bool begins = false;
    if (channel_->isActive()) {
        std::lock_guard lock(stateLock_);
        if (state_ == State::open || state_ == State::pubsub) {
            state_ = State::shuttingDown;
            begins = true;
        }
    }
    if (!begins) {
        // A repeated close is no error: its future completes when the channel has closed, whoever
        // brings that about. The same path serves a connection whose channel is already inactive.
        log.info("received duplicate request to close connection");
        return channel_->closeFuture().hop(target);
    }
    log.trace("received request to close the connection");

    auto channel = channel_;
    // QUIT goes first so that requests written before it still get their answers, as the server
    // replies in order. sendQuitCommand() succeeds even when QUIT fails, so the channel is closed
    // in every case.
    Future<void> closed = sendQuitCommand(log).flatMap([channel]() -> Future<void> {
        Promise<void> done(channel->eventLoop());
        channel->close(done);
        // A channel that closed meanwhile (the server answered QUIT by
        // closing, or the time-out did) has reached the goal all the same.
        return done.futureResult().flatMapError([&loop = channel->eventLoop()](const Error& error) {
            const auto* runtime = error.as<RuntimeError>();
            if (runtime && (runtime->kind == RuntimeError::Kind::alreadyClosed ||
                            runtime->kind == RuntimeError::Kind::eventLoopShutdown))
                return makeSucceededFuture(loop);
            return makeFailedFuture<void>(loop, error);
        });
    });
    Future<void> result = closed.hop(target);
    auto self = shared_from_this();
    // The final bookkeeping holds the connection until the channel is down. Only the call that
    // began the shutdown gets here, so the gauge is lowered once; the closure watcher leaves a
    // connection in shuttingDown alone.
    result.whenComplete([self, log](const Result<void>& outcome) {
        if (!outcome.ok()) {
            log.log(LogLevel::warning, "failed to close connection",
                    [&] { return LogMetadata{{std::string(Keys::error), outcome.error().message()}}; });
            return;
        }
        {
            std::lock_guard lock(self->stateLock_);
            self->state_ = State::closed;
            self->pubsubHandler_.reset();
        }
        log.trace("connection is now closed");
        RedisMetrics::activeConnectionCount()->decrement();
    });
    return result;
}

// Writes to the channel directly, because send() already refuses requests in the shuttingDown
// state. This also puts QUIT ahead of requests held for an exclusive sequence.
Future<void> RedisConnection::sendQuitCommand(const Logger& logger)
{
    EventLoop& loop = channel_->eventLoop();
    Promise<RESPValue> reply(loop);
    logger.trace("sending QUIT command");
    Promise<void> written(loop);
    // A QUIT that could not be written will never be answered, so the failed write has to end the
    // wait for the reply.
    written.futureResult().whenFailure([reply](const Error& error) { reply.fail(error); });
    channel_->writeAndFlush(RedisCommandRequest{RESPValue::array({RESPValue::bulkText("QUIT")}), reply}, written);

    // A server that never answers must not keep the connection open for ever.
    auto channel = channel_;
    auto timeout = loop.scheduleTask(std::chrono::nanoseconds(quitTimeout_.load()),
                                     [channel] { channel->close(std::nullopt); });
    Promise<void> done(loop);
    reply.futureResult().whenComplete([logger, timeout, done](const Result<RESPValue>& outcome) {
        timeout.cancel();
        if (outcome.ok())
            logger.trace("sent QUIT command");
        else
            logger.debug("recovered from error sending QUIT");
        // Succeeds either way: a server that refuses QUIT or hangs up instead of answering must
        // not stop close() from closing the channel.
        done.succeed();
    });
    return done.futureResult();
}

// --- Pub/sub mode ---

namespace {

// Takes the handler out only when nothing is subscribed and no subscribe is
// on its way, so leaving pub/sub mode never strands a newer subscription.
// Yields whether the handler is out of the pipeline.
Future<bool> removeIfIdle(ChannelPipeline& pipeline, std::shared_ptr<RedisPubSubHandler> handler)
{
    auto step = [&pipeline, handler]() -> Future<bool> {
        EventLoop& loop = pipeline.eventLoop();
        // A handler that has already left, for example through another unsubscribe, counts as
        // success, since being out of the pipeline is all that is wanted.
        if (handler->stateKind() == RedisPubSubHandler::StateKind::removed)
            return makeSucceededFuture(loop, true);
        // The idle test and the removal happen in one step on the loop, so no subscribe can come
        // in between them.
        if (!handler->isIdleHere())
            return makeSucceededFuture(loop, false);
        Result<void> removed = pipeline.removeHere(*handler);
        if (!removed.ok() && handler->stateKind() != RedisPubSubHandler::StateKind::removed)
            return makeFailedFuture<bool>(loop, removed.error());
        return makeSucceededFuture(loop, true);
    };
    if (pipeline.eventLoop().inEventLoop())
        return step();
    return pipeline.eventLoop().flatSubmit(step);
}

LogMetadata targetMetadata(const RedisSubscriptionTarget& target)
{
    return {{std::string(Keys::pubsubTarget), target.description()}};
}

}  // namespace

Future<std::shared_ptr<RedisPubSubHandler>> RedisConnection::installPubSubHandler(ChannelPipeline& pipeline)
{
    auto step = [&pipeline]() -> Future<std::shared_ptr<RedisPubSubHandler>> {
        EventLoop& loop = pipeline.eventLoop();
        // Makes the call repeatable: when two subscribers enter pub/sub mode at the same time, the
        // second finds the handler of the first and both share it.
        if (auto existing = pipeline.handlerHere<RedisPubSubHandler>())
            return makeSucceededFuture(loop, std::move(existing));
        // The handler goes directly before the command handler, so incoming values reach it first
        // and published messages are not taken for replies to requests. Without a command handler
        // there is no place for it, and the call fails.
        auto commands = pipeline.handlerHere<RedisCommandHandler>();
        auto context = commands ? pipeline.contextHere(*commands) : nullptr;
        if (!context)
            return makeFailedFuture<std::shared_ptr<RedisPubSubHandler>>(
                loop, RuntimeError{RuntimeError::Kind::handlerNotFound, "RedisCommandHandler"});
        auto handler = std::make_shared<RedisPubSubHandler>(loop, 3, handlerMetrics());
        Result<void> added = pipeline.addBeforeHere(context->name(), handler, "Vantor.PubSubHandler");
        if (!added.ok())
            return makeFailedFuture<std::shared_ptr<RedisPubSubHandler>>(loop, added.error());
        return makeSucceededFuture(loop, std::move(handler));
    };
    if (pipeline.eventLoop().inEventLoop())
        return step();
    return pipeline.eventLoop().flatSubmit(step);
}

Future<void> RedisConnection::uninstallPubSubHandler(ChannelPipeline& pipeline,
                                                     std::shared_ptr<RedisPubSubHandler> handler)
{
    auto step = [&pipeline, handler]() -> Future<void> {
        EventLoop& loop = pipeline.eventLoop();
        Result<void> removed = pipeline.removeHere(*handler);
        // Removes without asking whether anything is still subscribed, unlike removeIfIdle(). A
        // failed removal is fine if the handler turns out to be gone already.
        if (removed.ok() || handler->stateKind() == RedisPubSubHandler::StateKind::removed)
            return makeSucceededFuture(loop);
        return makeFailedFuture<void>(loop, removed.error());
    };
    if (pipeline.eventLoop().inEventLoop())
        return step();
    return pipeline.eventLoop().flatSubmit(step);
}

void RedisConnection::setAllowPubSub(bool value)
{
    // Stored before the state is read, so subscribe calls that start from now on are refused while
    // the existing subscriptions are being dropped.
    allowPubSub_.store(value);
    if (state() != State::pubsub || allowPubSub_.load())
        return;
    // Both empty lists mean everything, so channels and patterns together leave nothing
    // subscribed, and the last one to finish takes the connection out of pub/sub mode. Nobody
    // waits for the outcome.
    auto channels = unsubscribe({});
    auto patterns = punsubscribe({});
    (void)andAllComplete(std::vector<Future<void>>{channels, patterns}, channel_->eventLoop());
}

Future<void> RedisConnection::subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop,
                                        std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                        RedisSubscriptionChangeReceiver onSubscribe,
                                        RedisUnsubscribeReceiver onUnsubscribe, RedisSubscriptionErrorReceiver onError)
{
    return subscribeTo(RedisSubscriptionTarget::channels(std::move(channels)), std::move(onMessage),
                       std::move(onSubscribe), std::move(onUnsubscribe), std::move(onError), eventLoop,
                       std::move(logger));
}

Future<void> RedisConnection::psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop,
                                         std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                         RedisSubscriptionChangeReceiver onSubscribe,
                                         RedisUnsubscribeReceiver onUnsubscribe, RedisSubscriptionErrorReceiver onError)
{
    return subscribeTo(RedisSubscriptionTarget::patterns(std::move(patterns)), std::move(onMessage),
                       std::move(onSubscribe), std::move(onUnsubscribe), std::move(onError), eventLoop,
                       std::move(logger));
}

Future<void> RedisConnection::subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop,
                                        std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                        RedisSubscriptionChangeReceiver onSubscribe,
                                        RedisUnsubscribeReceiver onUnsubscribe)
{
    // Callers of the common client interface have no error receiver to give, so an empty one is
    // passed on.
    return subscribe(std::move(channels), eventLoop, std::move(logger), std::move(onMessage), std::move(onSubscribe),
                     std::move(onUnsubscribe), RedisSubscriptionErrorReceiver());
}

Future<void> RedisConnection::psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop,
                                         std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                         RedisSubscriptionChangeReceiver onSubscribe,
                                         RedisUnsubscribeReceiver onUnsubscribe)
{
    return psubscribe(std::move(patterns), eventLoop, std::move(logger), std::move(onMessage), std::move(onSubscribe),
                      std::move(onUnsubscribe), RedisSubscriptionErrorReceiver());
}

Future<void> RedisConnection::unsubscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop,
                                          std::optional<Logger> logger)
{
    return unsubscribeFrom(RedisSubscriptionTarget::channels(std::move(channels)), eventLoop, std::move(logger));
}

Future<void> RedisConnection::punsubscribe(std::vector<std::string> patterns, EventLoop* eventLoop,
                                           std::optional<Logger> logger)
{
    return unsubscribeFrom(RedisSubscriptionTarget::patterns(std::move(patterns)), eventLoop, std::move(logger));
}

Future<void> RedisConnection::subscribeTo(RedisSubscriptionTarget target, RedisSubscriptionMessageReceiver onMessage,
                                          RedisSubscriptionChangeReceiver onSubscribe,
                                          RedisUnsubscribeReceiver onUnsubscribe,
                                          RedisSubscriptionErrorReceiver onError, EventLoop* eventLoop,
                                          std::optional<Logger> logger)
{
    const Logger log = effectiveLogger(logger);
    EventLoop& finalLoop = eventLoop ? *eventLoop : channel_->eventLoop();
    log.trace("received subscribe request");
    State current = state();
    // Refused before the pipeline is touched. A closing connection is reported as closed even when
    // pub/sub is not allowed either.
    if (current == State::shuttingDown || current == State::closed)
        return makeFailedFuture<void>(finalLoop, RedisClientError::connectionClosed());
    if (!allowPubSub_.load())
        return makeFailedFuture<void>(finalLoop, RedisClientError::pubsubNotAllowed());
    log.log(LogLevel::trace, "adding subscription", [&] { return targetMetadata(target); });

    std::shared_ptr<RedisPubSubHandler> handler;
    {
        // State and handler are read together under the lock, because they change together; read
        // separately, they could belong to different moments.
        std::lock_guard lock(stateLock_);
        current = state_;
        handler = pubsubHandler_;
    }
    if (current != State::pubsub || !handler)
        return enterPubSubMode(std::move(target), std::move(onMessage), std::move(onSubscribe),
                               std::move(onUnsubscribe), std::move(onError), log)
            .hop(finalLoop);

    auto self = shared_from_this();
    // The receivers are passed as copies, since the error path below needs them again for a second
    // attempt.
    return handler->addSubscription(target, onMessage, onSubscribe, onUnsubscribe, onError)
        .map([log](std::int64_t) { log.trace("subscription added"); })
        .flatMapError([self, target, onMessage, onSubscribe, onUnsubscribe, onError, log](const Error& error) {
            // The handler left the pipeline just before: enter pub/sub mode afresh.
            const auto* clientError = error.as<RedisClientError>();
            if (clientError && *clientError == RedisClientError::subscriptionModeRaceCondition())
                return self->enterPubSubMode(target, onMessage, onSubscribe, onUnsubscribe, onError, log);
            return makeFailedFuture<void>(self->eventLoop(), error);
        })
        .hop(finalLoop);
}

Future<void> RedisConnection::enterPubSubMode(RedisSubscriptionTarget target,
                                              RedisSubscriptionMessageReceiver onMessage,
                                              RedisSubscriptionChangeReceiver onSubscribe,
                                              RedisUnsubscribeReceiver onUnsubscribe,
                                              RedisSubscriptionErrorReceiver onError, Logger log)
{
    log.debug("not in pubsub mode, moving to pubsub mode");
    auto self = shared_from_this();
    return installPubSubHandler(channel_->pipeline())
        .flatMap([self, target = std::move(target), onMessage = std::move(onMessage),
                  onSubscribe = std::move(onSubscribe), onUnsubscribe = std::move(onUnsubscribe),
                  onError = std::move(onError), log](const std::shared_ptr<RedisPubSubHandler>& handler) {
            log.trace("handler added, adding subscription");
            // A promise of its own, because a failure must be reported only after the handler has
            // been taken out again, so that the caller can retry from a settled pipeline.
            Promise<void> entered(self->eventLoop());
            handler->addSubscription(target, onMessage, onSubscribe, onUnsubscribe, onError)
                .whenComplete([self, handler, entered, log](const Result<std::int64_t>& added) {
                    if (!added.ok()) {
                        Error failure = added.error();
                        log.log(LogLevel::debug, "failed to add subscriptions that triggered pubsub mode. removing handler",
                                [&] { return LogMetadata{{std::string(Keys::error), failure.message()}}; });
                        // Removes the handler only if idle: another subscriber may have entered
                        // through the same handler and must keep it. If the removal itself fails,
                        // the caller gets that error in place of the first.
                        removeIfIdle(self->channel_->pipeline(), handler)
                            .whenComplete([entered, failure](const Result<bool>& removed) {
                                entered.fail(removed.ok() ? failure : removed.error());
                            });
                        return;
                    }
                    log.trace("successfully entered pubsub mode");
                    {
                        std::lock_guard lock(self->stateLock_);
                        // A close() may have begun while the server was confirming. The state is
                        // then left alone, as setting it to pubsub would make a closing connection
                        // look usable again.
                        if (self->state_ == State::open || self->state_ == State::pubsub) {
                            self->state_ = State::pubsub;
                            self->pubsubHandler_ = handler;
                        }
                    }
                    log.debug("the connection is now in pubsub mode");
                    entered.succeed();
                });
            return entered.futureResult();
        });
}

Future<void> RedisConnection::unsubscribeFrom(RedisSubscriptionTarget target, EventLoop* eventLoop,
                                              std::optional<Logger> logger)
{
    const Logger log = effectiveLogger(logger);
    EventLoop& finalLoop = eventLoop ? *eventLoop : channel_->eventLoop();
    log.trace("received unsubscribe request");
    State current = state();
    if (current == State::shuttingDown || current == State::closed)
        return makeFailedFuture<void>(finalLoop, RedisClientError::connectionClosed());

    std::shared_ptr<RedisPubSubHandler> handler;
    {
        std::lock_guard lock(stateLock_);
        current = state_;
        handler = pubsubHandler_;
    }
    // Having nothing to remove is no failure: the wanted condition already holds, so the future
    // succeeds and only a notice is logged.
    if (current != State::pubsub || !handler) {
        log.log(LogLevel::notice, "received request to unsubscribe while not in pubsub mode",
                [&] { return targetMetadata(target); });
        return makeSucceededFuture(channel_->eventLoop());
    }
    log.log(LogLevel::trace, "removing subscription", [&] { return targetMetadata(target); });
    auto self = shared_from_this();
    return handler->removeSubscription(target)
        .flatMap([self, handler, target, log](std::int64_t count) -> Future<void> {
            // The count is what remains after the removal. With two channels subscribed, dropping
            // one leaves 1 and the mode stays; dropping the other leaves 0 and the handler is
            // taken out.
            if (count != 0) {
                log.log(LogLevel::debug, "subscription removed, but still have active subscription count", [&] {
                    auto metadata = targetMetadata(target);
                    metadata[std::string(Keys::subscriptionCount)] = std::to_string(count);
                    return metadata;
                });
                return makeSucceededFuture(self->eventLoop());
            }
            log.debug("subscription removed, with no current active subscriptions. leaving pubsub mode");
            return removeIfIdle(self->channel_->pipeline(), handler).map([self, handler, log](bool removed) {
                if (!removed)
                    return;  // a newer subscription keeps the connection in pub/sub mode
                {
                    std::lock_guard lock(self->stateLock_);
                    // Compares the handler as well as the state: by now a new subscribe may have
                    // installed another handler, and clearing that one would cut off a live
                    // subscription.
                    if (self->state_ == State::pubsub && self->pubsubHandler_ == handler) {
                        self->state_ = State::open;
                        self->pubsubHandler_.reset();
                    }
                }
                log.debug("connection is now open to all commands");
            });
        })
        .hop(finalLoop);
}

}  // namespace vantor
