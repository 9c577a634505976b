#pragma once

#include "model/Alert.h"
#include "runtime/Error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

#include <optional>
#include <string>

namespace dravo {

class AuditableRedis;

// The alert of a failed write of a value view. The checked writes run as
// server scripts; when a command inside one fails, the server adds where in
// the script it failed ("… script: 8393d517…, on @user_script:1."), which
// means nothing to the user. Such a refusal is told in words: what was
// refused and why, keeping the server's own reason where it explains more.
// A cluster node that sent the write to another node (the key moved or is
// moving) refused nothing: that is said instead. Any other error gets its
// usual alert; a cancellation none.
std::optional<Alert> valueWriteAlert(const vantor::Error& error);

// The same for the Save of a view whose next Save compares with the server
// first (the value and row editors): a save that was sent and not answered
// says that the server may or may not have made it, and that saving again
// compares first.
std::optional<Alert> valueSaveAlert(const vantor::Error& error);

// After a save that was sent and not answered, the next Save of the same
// typing found the server holding exactly that: the earlier save was made.
Alert earlierSaveMadeAlert();

// What a save ends with when it finds the key holding exactly its typing
// after the save of that same typing was sent and not answered: the earlier
// save was made, and nothing was written again.
struct EarlierSaveMade {
    std::string message() const;
};

// What a write ends with when nothing was written and the user has been
// told why or chose it already (Reload, answered to the question about a
// change on the server): nothing more is said of it.
struct WriteSettled {
    std::string message() const;
};

// What became of a write whose view or sheet has gone (the window moved to
// another database, the user left the key while its save was on its way).
enum class GoneWriteOutcome {
    made,             // the server made it
    changedMeanwhile, // a checked write found the key changed and wrote nothing
    earlierSaveMade,  // it found the key holding its typing: the earlier save of it was made
};

// A write makes a key (a sheet's Create or Import) or changes one.
enum class WrittenKey { existing, toBeCreated };

// The one way a write of a view or a sheet is told once that view or sheet
// has gone: over the window whose client `redis` is (or binds to a
// database). A write refused because the window shows another database now
// says that nothing was written and where the key is; any other failure its
// usual alert (commandWriteAlert), naming the key and its database; a
// cancelled one (the user declined alert mode's question) nothing. True when
// the window took it; false for a client of no window, which leaves the
// telling to the caller. A key still to be made is named as such.
bool tellWindowOfWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                       const vantor::Error& error, WrittenKey kind = WrittenKey::existing);
bool tellWindowOfWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                       GoneWriteOutcome outcome);
// A write of a sheet made once its sheet had gone (the user pressed Cancel
// while it was on its way, or the sheet closed with its view): `done` says
// what was done ("“h” in database 0 now expires in 100 seconds."); empty,
// that the change (or the new key) was made.
bool tellWindowOfMadeWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                           const QString& done, WrittenKey kind = WrittenKey::existing);
// Any other alert about a write of a sheet that has gone (the name it was to
// take was taken meanwhile), naming the key and its database.
bool tellWindowOfWrite(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& key, std::int64_t db,
                       Alert alert, WrittenKey kind = WrittenKey::existing);

// A read that a sheet's write waited on failed once the sheet had gone (the
// user pressed Cancel while it was on its way): over the window, that
// `read` in database `db` could not be read, why, and that nothing was
// written. True when the window took it; false for a client of no window.
bool tellWindowOfFailedRead(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& read, std::int64_t db,
                            const vantor::Error& error);

// Why a command failed, as one sentence: the server's own reason (without a
// script's location), or the client's error in words.
QString failureReason(const vantor::Error& error);

// The alert of a failed command that a sheet or a view sends on its own
// (create, rename, expire, add a row …). The body always says why, in words:
// a refusal of memory, of a read-only replica, of a changed type or of a
// failing disk as valueWriteAlert tells it, any other server error as
// "The server refused the change." with the server's reason; a key that
// moved or is moving to another cluster node as valueWriteAlert tells it. Errors of the
// client keep their usual alert; a cancellation shows none. A write that
// makes a new key (toBeCreated) has no key the user could refresh.
std::optional<Alert> commandWriteAlert(const vantor::Error& error, WrittenKey key = WrittenKey::existing);

// The server's reason without the script's location, when the message ends
// with one ("(Redis) OOM command not allowed … script: <sha>, on
// @user_script:1." gives "OOM command not allowed …"); none otherwise.
std::optional<QString> scriptRefusalReason(const QString& message);

} // namespace dravo
