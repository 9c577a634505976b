/*
 * Builds the client's own error values, each from a kind, an optional payload and a fixed or
 * composed text. Failures that carry details (a type name, a message, a deadline) are made anew
 * and returned by value; those without are shared objects returned by reference. Both go through
 * the one private constructor, which puts the prefix before the text. The advice for a user is not
 * stored in the error but looked up from its kind when asked for.
 */
#include "protocol/RedisClientError.h"

#include <cstdio>

namespace vantor {

// The description is also the error's identity: equality and the hash read it alone, not the kind
// or the payload. Rewording a text therefore changes which errors compare equal, and two time-outs
// with different deadlines are different errors.
RedisClientError::RedisClientError(BaseError base, std::string payload, std::string_view text)
    : base_(base), payload_(std::move(payload)), description_(std::string(kPrefix) + std::string(text)) {}

RedisClientError RedisClientError::failedRESPConversion(std::string_view typeName) {
    // The payload keeps the bare type name while the description wraps it: "Int" gives "(Vantor)
    // failed to convert RESP to Int".
    return RedisClientError(BaseError::failedRESPConversion, std::string(typeName),
                            "failed to convert RESP to " + std::string(typeName));
}

RedisClientError RedisClientError::assertionFailure(std::string_view message) {
    return RedisClientError(BaseError::assertionFailure, std::string(message), message);
}

RedisClientError RedisClientError::timedOut(std::chrono::nanoseconds deadline) {
    char text[32];
    // Whole seconds are printed as an integer because %.3g would turn 1500 s into "1.5e+03". Other
    // deadlines take the second form: 1500 ms gives "1.5" and 250 ms gives "0.25". The buffer has
    // room for the longest 64-bit number with its sign and terminator.
    if (deadline % std::chrono::seconds(1) == std::chrono::nanoseconds(0))
        std::snprintf(text, sizeof text, "%lld",
                      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()));
    else
        std::snprintf(text, sizeof text, "%.3g", std::chrono::duration<double>(deadline).count());
    return RedisClientError(BaseError::timedOut, text,
                            "the server did not answer within " + std::string(text) + " s");
}

// Made once, also when several threads ask first, and never destroyed: event-loop
// threads keep running while the process exits and may still hand these out.
const RedisClientError& RedisClientError::connectionClosed() {
    static const auto* error = new RedisClientError(BaseError::connectionClosed, {},
                                        "trying to send command with a closed connection");
    return *error;
}

const RedisClientError& RedisClientError::closedBeforeReply() {
    static const auto* error = new RedisClientError(BaseError::closedBeforeReply, {},
                                        "the connection closed before the server answered the command");
    return *error;
}

const RedisClientError& RedisClientError::subscriptionModeRaceCondition() {
    static const auto* error = new RedisClientError(BaseError::subscriptionModeRaceCondition, {},
                                        "received request to subscribe after subscription mode has ended");
    return *error;
}

const RedisClientError& RedisClientError::pubsubNotAllowed() {
    static const auto* error = new RedisClientError(BaseError::pubsubNotAllowed, {},
                                        "connection attempted to create a PubSub subscription");
    return *error;
}

const RedisClientError& RedisClientError::otherDatabase() {
    static const auto* error = new RedisClientError(BaseError::otherDatabase, {},
                                        "the connection is in another database than the command's");
    return *error;
}

// The views refer to string literals, so they stay valid after the error itself is gone, and
// nothing is allocated.
std::string_view RedisClientError::recoverySuggestion() const noexcept {
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a kind added without advice.
    switch (base_) {
        case BaseError::failedRESPConversion:
            return "Ensure that the data type being requested is actually what's being returned. If you see "
                   "this error and are not sure why, capture the original RESPValue string sent from Redis to "
                   "add to your bug report.";
        case BaseError::assertionFailure:
            return "This error should in theory never happen. If you trigger this error, capture the original "
                   "RESPValue string sent from Redis along with the command and arguments that you sent to "
                   "Redis to add to your bug report.";
        case BaseError::connectionClosed:
            return "Check that the connection is not closed before invoking commands. With RedisConnection, "
                   "this can be done with the 'isConnected' property.";
        // Unlike connectionClosed, this kind leaves open whether the command took effect.
        // Repeating an INCR blindly, for example, could count twice.
        case BaseError::closedBeforeReply:
            return "The command was written to the server before the connection closed: the server may or may not "
                   "have run it. Look at the data before sending it again.";
        case BaseError::subscriptionModeRaceCondition:
            return "This is a race condition where the PubSub handler was removed after a subscription was "
                   "being added, but before it was committed. This can be solved by just retrying the "
                   "subscription.";
        case BaseError::timedOut:
            return "The connection was closed because a request waited too long for its reply. Reconnect; when "
                   "the server is busy with long commands, a longer request time-out may help.";
        case BaseError::otherDatabase:
            return "The command was not sent: a SELECT moved the connection to another database. Send it again "
                   "in the database it is meant for.";
        case BaseError::pubsubNotAllowed:
            return "When connections are managed by a pool, they are not allowed to create PubSub "
                   "subscriptions on their own. Use the appropriate PubSub commands on the connection pool "
                   "itself. If the connection is not managed by a pool, this is a bug and should be reported.";
    }
    // Reached only when the kind is none of the enumerators; the caller then gets an empty view.
    return {};
}

}  // namespace vantor
