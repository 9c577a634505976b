/*
 * Defines the interface shared by the clients and, on top of it, typed operations that need no
 * override. A typed operation builds a command and hands it to the send() template, which strips
 * the type, passes the plain command to the virtual send() and runs the command's transform on the
 * reply. An implementation therefore supplies only the untyped request, pub/sub, its loop and the
 * logger variant. The JSON operations add a coding step around get() and set(), and report its
 * failures through the future instead of throwing.
 */
#pragma once

#include "client/Logging.h"
#include "protocol/RESPValue.h"
#include "protocol/RedisChannelName.h"
#include "protocol/RedisCommand.h"
#include "protocol/RedisSubscriptionTarget.h"
#include "protocol/commands/HashCommands.h"
#include "protocol/commands/KeyCommands.h"
#include "protocol/commands/SetCommands.h"
#include "protocol/commands/SortedSetCommands.h"
#include "protocol/commands/StringCommands.h"
#include "runtime/EventLoop.h"
#include "runtime/Future.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// The failure of turning a value into JSON or JSON into a value.
struct JSONCodingError {
    // The what() text of the JSON library's exception; message() puts a fixed prefix before it.
    std::string detail;
    std::string message() const { return "(Vantor) JSON coding failed: " + detail; }
};

// What every kind of client offers: sending requests, pub/sub, and the typed
// operations built on them. An operation given an event loop completes its
// future there, else on the client's own loop.
class RedisClient {
public:
    virtual ~RedisClient() = default;

    virtual EventLoop& eventLoop() const = 0;
    // Clients of this library have none.
    virtual std::optional<Logger> logger() const { return std::nullopt; }
    // A client that does the same work through this one with that logger.
    virtual std::shared_ptr<RedisClient> withLogger(Logger logger) = 0;

    // Writes the request; an error reply fails the future with its RedisError.
    virtual Future<RESPValue> send(const RedisCommand<RESPValue>& command, EventLoop* eventLoop = nullptr,
                                   std::optional<Logger> logger = std::nullopt) = 0;

    // Completes when the server has confirmed every new name.
    virtual Future<void> subscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop,
                                   std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                   RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                                   RedisUnsubscribeReceiver onUnsubscribe = nullptr) = 0;
    // The pattern counterpart of subscribe(): the server matches channel names against each
    // pattern, so one subscription can deliver messages from many channels.
    virtual Future<void> psubscribe(std::vector<std::string> patterns, EventLoop* eventLoop,
                                    std::optional<Logger> logger, RedisSubscriptionMessageReceiver onMessage,
                                    RedisSubscriptionChangeReceiver onSubscribe = nullptr,
                                    RedisUnsubscribeReceiver onUnsubscribe = nullptr) = 0;
    // An empty list means every channel (pattern).
    virtual Future<void> unsubscribe(std::vector<RedisChannelName> channels, EventLoop* eventLoop = nullptr,
                                     std::optional<Logger> logger = std::nullopt) = 0;
    virtual Future<void> punsubscribe(std::vector<std::string> patterns, EventLoop* eventLoop = nullptr,
                                      std::optional<Logger> logger = std::nullopt) = 0;

    Future<void> unsubscribeAll(EventLoop* eventLoop = nullptr, std::optional<Logger> logger = std::nullopt)
    {
        // Relies on the rule that an empty list means everything. A caller that computes its list
        // must therefore check for an empty one before calling unsubscribe(), or it drops every
        // channel.
        return unsubscribe({}, eventLoop, std::move(logger));
    }
    Future<void> punsubscribeAll(EventLoop* eventLoop = nullptr, std::optional<Logger> logger = std::nullopt)
    {
        return punsubscribe({}, eventLoop, std::move(logger));
    }

    // A typed request: the reply goes through its transform, on the loop the
    // reply arrived on, before the result moves to `eventLoop`.
    template <class T>
        requires(!std::same_as<T, RESPValue>)
    Future<T> send(const RedisCommand<T>& command, EventLoop* eventLoop = nullptr,
                   std::optional<Logger> logger = std::nullopt)
    {
        // The plain command is built without the transform, and the null loop leaves the reply on
        // the client's own loop, so that the conversion below runs there. This call picks the
        // virtual overload, because the requires clause keeps RESPValue out of this template.
        auto reply = send(RedisCommand<RESPValue>(command.keyword, command.arguments), nullptr, std::move(logger));
        // The transform is copied into the callback, as the command is only a reference and may be
        // gone when the reply arrives. A transform that rejects the reply turns a successful
        // answer into a failed future.
        auto transformed = reply.flatMapResult(
            [transform = command.transform](const RESPValue& value) { return toResult<T>(transform(value)); });
        // Without a loop there is no hop, so callbacks of the returned future run where the
        // transform ran and should not block there.
        return eventLoop ? transformed.hop(*eventLoop) : transformed;
    }

    // --- Typed operations ---

    Future<std::string> ping(std::optional<std::string> message = std::nullopt, EventLoop* eventLoop = nullptr,
                             std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::ping(std::move(message)), eventLoop, std::move(logger));
    }
    Future<void> auth(std::string password, EventLoop* eventLoop = nullptr, std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::auth(std::move(password)), eventLoop, std::move(logger));
    }
    Future<void> select(commands::Int database, EventLoop* eventLoop = nullptr,
                        std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::select(database), eventLoop, std::move(logger));
    }
    // An empty list sends nothing and yields 0 on the client's own loop.
    Future<commands::Int> del(const std::vector<RedisKey>& keys, EventLoop* eventLoop = nullptr,
                              std::optional<Logger> logger = std::nullopt)
    {
        // DEL without keys is an error to the server, so the empty list is answered here. The
        // parameter hides the method of the same name, hence this->eventLoop().
        if (keys.empty())
            return makeSucceededFuture<commands::Int>(this->eventLoop(), 0);
        return send(commands::del(keys), eventLoop, std::move(logger));
    }
    Future<bool> expire(const RedisKey& key, std::chrono::nanoseconds timeout, EventLoop* eventLoop = nullptr,
                        std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::expire(key, timeout), eventLoop, std::move(logger));
    }
    Future<std::vector<RedisKey>> keys(std::string pattern, EventLoop* eventLoop = nullptr,
                                       std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::keys(std::move(pattern)), eventLoop, std::move(logger));
    }
    // Walks the key space a page at a time: start with cursor 0 and pass back the cursor of each
    // page until it is 0 again. A page may be empty before the end, a key may turn up more than
    // once, and count is only a hint to the server.
    Future<commands::ScanPage<std::vector<RedisKey>>> scan(commands::Int cursor,
                                                           std::optional<std::string> pattern = std::nullopt,
                                                           std::optional<commands::Int> count = std::nullopt,
                                                           EventLoop* eventLoop = nullptr,
                                                           std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::scan(cursor, std::move(pattern), count), eventLoop, std::move(logger));
    }
    Future<bool> swapdb(commands::Int index, commands::Int otherIndex, EventLoop* eventLoop = nullptr,
                        std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::swapdb(index, otherIndex), eventLoop, std::move(logger));
    }
    template <RESPSendable Message>
    Future<commands::Int> publish(const RedisChannelName& channel, const Message& message,
                                  EventLoop* eventLoop = nullptr, std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::publish(channel, message), eventLoop, std::move(logger));
    }

    Future<std::optional<RESPValue>> get(const RedisKey& key, EventLoop* eventLoop = nullptr,
                                         std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::get(key), eventLoop, std::move(logger));
    }
    // A value that does not convert to T gives none, without error.
    template <RESPConvertible T>
    Future<std::optional<T>> get(const RedisKey& key, EventLoop* eventLoop = nullptr,
                                 std::optional<Logger> logger = std::nullopt)
    {
        // Without a template argument this is the untyped get(), as T cannot be deduced from the
        // arguments.
        return get(key, eventLoop, std::move(logger)).map([](const std::optional<RESPValue>& value) -> std::optional<T> {
            // No value and a value that does not convert end up the same; a caller that must tell
            // them apart uses the untyped get() and converts by itself.
            if (!value)
                return std::nullopt;
            auto converted = value->template convertedTo<T>();
            if (!converted)
                return std::nullopt;
            return std::move(converted).value();
        });
    }
    // The value's bytes decoded as JSON into D (nlohmann's from_json).
    template <class D>
    Future<std::optional<D>> getJSON(const RedisKey& key, EventLoop* eventLoop = nullptr,
                                     std::optional<Logger> logger = std::nullopt)
    {
        return get(key, eventLoop, std::move(logger))
            .flatMapResult([](const std::optional<RESPValue>& value) -> Result<std::optional<D>> {
                // No value is a successful empty result and never reaches the parser; a stored
                // JSON null does, and D's conversion decides about it.
                if (!value)
                    return std::optional<D>();
                // Both steps can throw: parse() on malformed text and get<D>() on JSON of the
                // wrong shape. Only the library's own exceptions become a JSONCodingError, so a
                // from_json written for D should report its failures with those.
                try {
                    return std::optional<D>(nlohmann::json::parse(value->bytesView()).template get<D>());
                } catch (const nlohmann::json::exception& e) {
                    return Error(JSONCodingError{e.what()});
                }
            });
    }

    template <RESPSendable Value>
    Future<void> set(const RedisKey& key, const Value& value, EventLoop* eventLoop = nullptr,
                     std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::set(key, value), eventLoop, std::move(logger));
    }
    // With a condition the server may decline to write without this being an error, so the future
    // carries a result to look at, where the plain set() has none.
    template <RESPSendable Value>
    Future<RedisSetCommandResult> set(const RedisKey& key, const Value& value, const RedisSetCommandCondition& condition,
                                      const std::optional<RedisSetCommandExpiration>& expiration,
                                      EventLoop* eventLoop = nullptr, std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::set(key, value, condition, expiration), eventLoop, std::move(logger));
    }
    // The value as JSON (nlohmann's to_json); an encoding failure sends
    // nothing and fails on the client's own loop.
    template <class E>
    Future<void> setJSON(const RedisKey& key, const E& value, EventLoop* eventLoop = nullptr,
                         std::optional<Logger> logger = std::nullopt)
    {
        // Encoding runs on the calling thread before anything is sent, so the value need not
        // outlive the call. The JSON then goes out as the bytes of one bulk string.
        auto encoded = encodeJSON(value);
        if (!encoded.ok())
            return makeFailedFuture<void>(this->eventLoop(), encoded.error());
        return set(key, RESPValue::bulkBytes(encoded.value()), eventLoop, std::move(logger));
    }
    template <class E>
    Future<RedisSetCommandResult> setJSON(const RedisKey& key, const E& value,
                                          const RedisSetCommandCondition& condition,
                                          const std::optional<RedisSetCommandExpiration>& expiration,
                                          EventLoop* eventLoop = nullptr, std::optional<Logger> logger = std::nullopt)
    {
        auto encoded = encodeJSON(value);
        // A value that cannot be encoded fails before the server sees the request, so neither the
        // condition nor the expiration has had any effect on the key.
        if (!encoded.ok())
            return makeFailedFuture<RedisSetCommandResult>(this->eventLoop(), encoded.error());
        return set(key, RESPValue::bulkBytes(encoded.value()), condition, expiration, eventLoop, std::move(logger));
    }

    // Walks the members of one set; the cursor works as for scan(), and pattern filters members,
    // not keys.
    Future<commands::ScanPage<commands::ValueList>> sscan(const RedisKey& key, commands::Int cursor,
                                                          std::optional<std::string> pattern = std::nullopt,
                                                          std::optional<commands::Int> count = std::nullopt,
                                                          EventLoop* eventLoop = nullptr,
                                                          std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::sscan(key, cursor, std::move(pattern), count), eventLoop, std::move(logger));
    }
    // Walks the fields of one hash with the cursor rules of scan(). The pattern is matched against
    // field names; each page carries fields with their values.
    Future<commands::ScanPage<commands::FieldMap>> hscan(const RedisKey& key, commands::Int cursor,
                                                         std::optional<std::string> pattern = std::nullopt,
                                                         std::optional<commands::Int> count = std::nullopt,
                                                         EventLoop* eventLoop = nullptr,
                                                         std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::hscan(key, cursor, std::move(pattern), count), eventLoop, std::move(logger));
    }
    // Walks one sorted set with the cursor rules of scan(); each page carries members with their
    // scores. Pages do not come in score order for a large set, so sort after the last page if
    // order matters.
    Future<commands::ScanPage<ScoredValues>> zscan(const RedisKey& key, commands::Int cursor,
                                                             std::optional<std::string> pattern = std::nullopt,
                                                             std::optional<commands::Int> count = std::nullopt,
                                                             EventLoop* eventLoop = nullptr,
                                                             std::optional<Logger> logger = std::nullopt)
    {
        return send(commands::zscan(key, cursor, std::move(pattern), count), eventLoop, std::move(logger));
    }

private:
    // Turns an encoding exception into a Result, so that the setJSON() overloads can fail their
    // future without a try block of their own.
    template <class E>
    static Result<std::string> encodeJSON(const E& value)
    {
        try {
            // Parentheses matter: with braces the library could wrap the value in a one-element
            // array. dump() is inside the try as well, because it throws on strings that are not
            // valid UTF-8.
            return nlohmann::json(value).dump();
        } catch (const nlohmann::json::exception& e) {
            return Error(JSONCodingError{e.what()});
        }
    }
};

}  // namespace vantor
