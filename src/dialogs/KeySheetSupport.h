#pragma once

#include "browser/KeyContentHost.h"
#include "model/Alert.h"
#include "runtime/Error.h"
#include "values/SheetWrite.h"
#include "values/WriteRefusal.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace dravo {

// A question a key sheet asks before it goes on (overwrite a key, delete it
// by expiry, replace keys on another connection).
struct SheetQuestion {
    QString message;
    QString informativeText;
    // The answer is the index of the chosen one. The first is the default
    // unless it destroys something: then Return chooses the last (Cancel).
    QStringList buttons;
    bool firstIsDestructive = false;
};

using SheetQuestioner = std::function<void(QWidget* sheet, const SheetQuestion& question,
                                           std::function<void(int answer)> answered)>;

// The program asks with a window-modal message box; tests answer from a
// script. Never a nested modal loop: the answer comes through the callback.
void setSheetQuestioner(SheetQuestioner questioner);
void askSheetQuestion(QWidget* sheet, const SheetQuestion& question, std::function<void(int answer)> answered);

// Keeps `context` (a member of `sheet`) on its key while the sheet is open:
// when the key is renamed (same connection and database), the sheet's later
// commands go to the new name, never to the old one or to a key that took it.
void followKeyRenames(QWidget* sheet, KeyContentContext& context);

// The alert of a failed command on a sheet, saying why in words; a refused
// confirmation shows nothing.
void showSheetError(QWidget* sheet, const vantor::Error& error, WrittenKey key = WrittenKey::existing);
// The same for a sheet that writes `written` and may have gone meanwhile
// (null or hidden: the user pressed Cancel while the write was on its way,
// or it closed with the view that opened it): the window tells it then
// (tellGoneSheetWrite).
void showSheetError(QWidget* sheet, const SheetWrite& written, const vantor::Error& error);
// The same for a read that the write of `written` waited on, of the key
// `read`: once the sheet has gone, the window says that the read failed and
// nothing was written (tellGoneSheetRead).
void showSheetReadError(QWidget* sheet, const SheetWrite& written, const QByteArray& read,
                        const vantor::Error& error);
// A sheet's write was made: the sheet closes while it shows; once it has
// gone the window says what was done (`done`, in words).
void sheetWriteMade(QWidget* sheet, const SheetWrite& written, const QString& done);
// An alert of a sheet about its write (nothing was written, for a reason
// of its own): on the sheet while it shows, else over the window.
void showSheetAlert(QWidget* sheet, const SheetWrite& written, const Alert& alert);
// "Operation failed" / "The target key does not exist."
Alert missingKeyAlert();

} // namespace dravo
