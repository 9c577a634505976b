/*
 * Sends the first command with the rest attached for confirmation, and sends the rest only once
 * the first has succeeded. Those go out one after another without waiting for each other's
 * replies. For three commands the result is the first reply followed by the two others in order.
 */
#include "values/CommandSequence.h"

namespace dravo {

vantor::Future<std::vector<vantor::RESPValue>> sendInOrder(const std::shared_ptr<AuditableRedis>& redis,
                                                           std::vector<PendingCommand> commands)
{
    using Replies = std::vector<vantor::RESPValue>;
    if (commands.empty())
        return vantor::makeSucceededFuture(redis->eventLoop(), Replies{});
    PendingCommand first = std::move(commands.front());
    commands.erase(commands.begin());
    std::optional<std::vector<PendingCommand>> pending;
    // Copied, not moved: the same commands are still needed for sending in the callback below.
    if (!commands.empty())
        pending = commands;
    // The callback holds its own reference, so the connection object outlives the caller's until
    // the remaining commands are sent.
    std::shared_ptr<AuditableRedis> target = redis;
    return redis->send(first.first, std::move(first.second), std::move(pending), false)
        .flatMap([target, rest = std::move(commands)](const vantor::RESPValue& firstReply) mutable {
            // Already confirmed with the first; one connection keeps the order.
            std::vector<vantor::Future<vantor::RESPValue>> sent;
            sent.reserve(rest.size());
            for (auto& [command, args] : rest)
                sent.push_back(target->send(command, std::move(args), std::nullopt, true));
            return vantor::whenAllSucceed(std::move(sent), target->eventLoop())
                .map([firstReply](const Replies& others) {
                    Replies all;
                    all.reserve(others.size() + 1);
                    all.push_back(firstReply);
                    all.insert(all.end(), others.begin(), others.end());
                    return all;
                });
        });
}

} // namespace dravo
