#pragma once

#include "connect/AuditableRedis.h"
#include "runtime/Error.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dravo {

// The replies of a transaction's reads, in their order.
using ReadReplies = std::vector<vantor::Result<vantor::RESPValue>>;

// A compare-and-set made with WATCH / MULTI / EXEC instead of a server
// script: WATCH the key, read it, compare (on the connection's loop), then
// queue the writes between MULTI and EXEC. The server refuses a queued
// command (an access rule, memory) before EXEC, which then discards them all
// (EXECABORT): nothing is written. A change of the key between WATCH and
// EXEC makes EXEC do nothing (a nil reply); the transaction then starts
// again from WATCH, so its compare sees the change.
struct WatchedTransaction {
    // What the compare decided.
    struct Decision {
        // The outcome when nothing is to be written (the key is not as
        // expected); none: the writes go.
        std::optional<vantor::RESPValue> end;
        // Writes other than `writes`, chosen by what the reads found.
        std::optional<std::vector<PendingCommand>> writes;
    };

    QByteArray key;
    // Sent after WATCH; their replies go to `check`.
    std::vector<PendingCommand> reads;
    // Queued when the check lets them; what alert mode shows.
    std::vector<PendingCommand> writes;
    // On the connection's loop, after the reads. A failure ends the
    // transaction with it, nothing written. Replies of any shape reach it
    // (a key gone between two reads answers nil).
    std::function<vantor::Result<Decision>(const ReadReplies& reads)> check;
    // The database of the view that made it. When the connection is in
    // another one by the time the transaction has its turn, nothing is
    // written and the user is told why. None: the connection's, whichever.
    std::optional<std::int64_t> database = std::nullopt;
};

// What a transaction fails with when the connection is no longer in its
// database (the window shows another one now): nothing was written.
vantor::Error otherDatabaseError(std::int64_t database);
// Whether `error` is that failure (or the client library's own, before it
// was told in words).
bool isOtherDatabase(const vantor::Error& error);

// Runs `transaction` on the connection of its key, taking its turn there
// (RedisConnection::exclusively): from its WATCH to its EXEC no other request
// of this program goes out on that connection (another transaction, the key
// list's SELECT or SCAN wait for it), so every step runs in the database it
// checked. MULTI is answered before the writes are queued. In alert mode its
// commands are confirmed once, before anything is sent (unless
// `skipConfirmation`: the user agreed to this write already); every command
// goes to the history. On a cluster, a MOVED (the node ran nothing of it)
// reads the slot map again and runs the whole transaction once more on the
// master the map names then; a key whose slot is being moved (ASK, TRYAGAIN),
// or that moved again, fails with words that say so and that nothing was
// written. Completes with none when the writes were made, else with the
// check's end; fails with the refusal of MULTI or of the first queued
// command the server refused (nothing written), or, nothing sent, when the
// connection is in another database than the transaction's.
vantor::Future<std::optional<vantor::RESPValue>> runWatchedTransaction(const std::shared_ptr<AuditableRedis>& client,
                                                                        WatchedTransaction transaction,
                                                                        bool skipConfirmation,
                                                                        const ActionDescription& action = {});

// For tests: runs on the connection's loop after each attempt's reads,
// before its compare, while the transaction has its turn; the attempt goes
// on once the returned future completes. Empty: none.
using WatchedTransactionHook = std::function<vantor::Future<void>(vantor::EventLoop& loop)>;
void setWatchedTransactionHook(WatchedTransactionHook hook);

} // namespace dravo
