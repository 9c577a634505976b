#pragma once

#include "browser/KeyContentHost.h"
#include "model/Alert.h"
#include "runtime/Result.h"
#include "values/WriteRefusal.h"

#include <QString>

class QWidget;

namespace dravo {

// What a sheet writes: the key (its client, name and database), and whether
// the write makes it.
struct SheetWrite {
    KeyContentContext key;
    WrittenKey kind = WrittenKey::existing;
};

// Whether `sheet` still shows, to say itself what became of its write. A
// sheet the user cancelled while its write was on its way, or that closed
// (or hid) with the view that opened it, does not.
bool sheetShows(const QWidget* sheet);

// The one way every sheet's write is told however it ends. While the sheet
// shows, false: the sheet says it (closes once made, shows a refusal and
// keeps what was typed). Once it no longer shows, the window of the written
// key says it and true:
//  - made: `done`, what was done in words (tellWindowOfMadeWrite);
//  - refused: in the words of tellWindowOfWrite, naming the key and its
//    database; cancelled (the user declined alert mode's question) or
//    settled by the view (WriteSettled): nothing.
// A refusal because the window shows another database now is told by the
// window even while the sheet shows: it goes with the view that opened it,
// or (a sheet of the key list) has nothing more to do there.
// False also for a failure on a client of no window: the caller tells it.
bool tellGoneSheetWrite(const QWidget* sheet, const SheetWrite& write, const vantor::Result<void>& outcome,
                        const QString& done = {});
// The same for a read the write waited on (a check that the name is free,
// the DUMP of the key to copy), of the key `read`, that failed: once the
// sheet no longer shows, the window says that `read` could not be read and
// nothing was written (a refusal because the window shows another database
// now, as for the write).
bool tellGoneSheetRead(const QWidget* sheet, const SheetWrite& write, const QByteArray& read,
                       const vantor::Error& error);
// The same for what the sheet would say in an alert of its own about its
// write (the name it was to take was taken meanwhile).
bool tellGoneSheetWrite(const QWidget* sheet, const SheetWrite& write, const Alert& alert);
// The same for a sheet whose write is told as a whole, not as a change to
// one key (Copy To: what was copied, refused and not tried): `alert` says
// it all, over the window whose client `redis` is.
bool tellGoneSheetWrite(const QWidget* sheet, const std::shared_ptr<AuditableRedis>& redis, const Alert& alert);

} // namespace dravo
