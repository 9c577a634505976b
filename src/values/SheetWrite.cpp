/*
 * Decides whether a sheet or the window says how a write, or a read before it, ended. Each teller
 * asks `sheetShows` and returns false to leave the telling to its caller.
 */
#include "values/SheetWrite.h"

#include "connect/DatabaseBoundRedis.h"
#include "connect/WatchedTransaction.h"
#include "connect/WindowConnection.h"

#include <QWidget>

namespace dravo {

bool sheetShows(const QWidget* sheet)
{
    return sheet && sheet->isVisible();
}

bool tellGoneSheetWrite(const QWidget* sheet, const SheetWrite& write, const vantor::Result<void>& outcome,
                        const QString& done)
{
    const KeyContentContext& key = write.key;
    if (outcome.ok()) {
        if (sheetShows(sheet))
            return false;
        // No window to tell (a client of its own): nothing to add.
        tellWindowOfMadeWrite(key.redis, key.name, key.db, done, write.kind);
        return true;
    }
    // A sheet's reads serve its write: a refused one wrote nothing.
    const vantor::Error error = otherDatabaseAsWrite(outcome.error());
    if (sheetShows(sheet) && !isOtherDatabase(error))
        return false;
    return tellWindowOfWrite(key.redis, key.name, key.db, error, write.kind);
}

bool tellGoneSheetWrite(const QWidget* sheet, const SheetWrite& write, const Alert& alert)
{
    if (sheetShows(sheet))
        return false;
    return tellWindowOfWrite(write.key.redis, write.key.name, write.key.db, alert, write.kind);
}

bool tellGoneSheetRead(const QWidget* sheet, const SheetWrite& write, const QByteArray& read,
                       const vantor::Error& error)
{
    // The conversion serves only this test. The write's teller gets the original error and
    // converts it again itself, while other failures are told as a failed read of `read`, which
    // may be another key than the written one.
    if (isOtherDatabase(otherDatabaseAsWrite(error)))
        return tellGoneSheetWrite(sheet, write, vantor::Result<void>(error));
    if (sheetShows(sheet))
        return false;
    return tellWindowOfFailedRead(write.key.redis, read, write.key.db, error);
}

bool tellGoneSheetWrite(const QWidget* sheet, const std::shared_ptr<AuditableRedis>& redis, const Alert& alert)
{
    if (sheetShows(sheet))
        return false;
    // A client that no window owns leaves the alert to the caller.
    WindowConnection* window = WindowConnection::owning(redis);
    if (!window)
        return false;
    window->alertOverWindow(alert);
    return true;
}

} // namespace dravo
