#pragma once

#include "connect/AuditableRedis.h"
#include "connect/WatchedTransaction.h"

#include <memory>

namespace dravo {

// One checked write of a value view (a compare-and-set, or a write of
// several steps that is all-or-nothing), in its two forms: a server script,
// and the same write as a WATCH / MULTI / EXEC transaction for servers that
// refuse the script. The transaction's outcome is told as the script's
// reply, so the caller reads one reply whichever form ran.
struct CheckedServerWrite {
    // The script and what follows EVAL's number of keys: the key, then the
    // script's arguments.
    const char* script = nullptr;
    RedisArgs keyAndArgs = {};
    // The same write as a transaction; its check's ends are replies the
    // script could give.
    WatchedTransaction transaction = {};
    // The script's reply when it wrote.
    vantor::RESPValue written = {};
    // Whether it may write in several steps (its script begins with
    // DRAVO_LUA_REFUSE_ANY_STEP): the script can make those all-or-nothing
    // only where it can ask the server for the user's rights.
    bool severalSteps = false;
    // What the write does, in words, for the alert-mode question.
    ActionDescription action = {};
    // The user agreed to the action's own question, which named what it
    // does: alert mode does not ask again.
    bool asked = false;
};

// A reply as a script gives it: {code, texts…} (a table of a number and
// strings), or the bare number.
vantor::RESPValue scriptReply(int code, const std::vector<QByteArray>& texts);
vantor::RESPValue scriptNumber(int code);
// The bytes of a read's reply: none for nil, and none when the key became
// another type between the reads (WRONGTYPE), a change like a key gone. Any
// other failure fails the compare.
vantor::Result<std::optional<QByteArray>> readBytes(const vantor::Result<vantor::RESPValue>& reply);
// Whether a read failed because the key has another type now.
bool isWrongType(const vantor::Result<vantor::RESPValue>& reply);

// Which form a write takes.
enum class CheckedWritePath { script, transaction };

// The form for a write on `redis`: the script unless the server refused
// scripts on its connection of the moment before, or the write has several steps and a
// script there cannot check the user's rights.
CheckedWritePath checkedWritePath(const AuditableRedis& redis, bool severalSteps);

// What a script's reply says about scripts on its server, for the writes
// after it: they are refused (no right to EVAL, or no EVAL at all), or
// cannot check the user's rights, or neither (none).
enum class ScriptVerdict { refused, cannotCheck };
std::optional<ScriptVerdict> scriptVerdict(const vantor::Result<vantor::RESPValue>& reply);

// Sends the write in the form checkedWritePath chooses, once confirmed in
// alert mode, in `database` (the database of the view that makes it; none:
// the connection's): when the connection is in another one, nothing is sent
// and the write fails in words. A script that the server refuses, or that cannot check the rights,
// wrote nothing: the transaction follows at once, without asking again, and
// the connection's later writes take the transaction at once (a new
// connection, after Reconnect, tries the script again).
vantor::Future<vantor::RESPValue> sendCheckedWrite(const std::shared_ptr<AuditableRedis>& redis,
                                                   CheckedServerWrite write,
                                                   std::optional<std::int64_t> database);

} // namespace dravo
