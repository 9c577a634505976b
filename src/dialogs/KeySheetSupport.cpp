/*
 * Puts questions to the user for the key sheets and tells what became of their commands. A
 * question goes through one replaceable questioner, and the index of the chosen button comes back
 * later through a callback. The outcome of a write is first offered to the tellGone functions,
 * which speak for a sheet that has gone; if they told nothing, the sheet closes or an alert is
 * presented, without a parent when the sheet no longer shows. An observer tied to the sheet keeps
 * its key context on the current name.
 */
#include "dialogs/KeySheetSupport.h"

#include "browser/KeyActionNotifications.h"
#include "connect/DatabaseBoundRedis.h"
#include "connect/WatchedTransaction.h"
#include "dialogs/ModalSheet.h"
#include "platform/NotificationCenter.h"
#include "values/WriteRefusal.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace dravo {

namespace {

// Declared ahead because questioner() starts out with it.
void askWithMessageBox(QWidget* sheet, const SheetQuestion& question, std::function<void(int)> answered);

// The static is made on first use, so it is ready whatever order globals are set up in. The
// returned reference lets setSheetQuestioner replace the questioner in place.
SheetQuestioner& questioner()
{
    static SheetQuestioner ask = askWithMessageBox;
    return ask;
}

void askWithMessageBox(QWidget* sheet, const SheetQuestion& question, std::function<void(int)> answered)
{
    // The question and what it is about in the body, not in a title that is cut short.
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), question.message, QMessageBox::NoButton,
                                sheet ? sheet->window() : nullptr);
    box->setObjectName(QStringLiteral("sheetQuestion"));
    box->setInformativeText(question.informativeText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < question.buttons.size(); ++i) {
        const QMessageBox::ButtonRole role = i > 0                        ? QMessageBox::RejectRole
                                             : question.firstIsDestructive ? QMessageBox::DestructiveRole
                                                                           : QMessageBox::AcceptRole;
        buttons << box->addButton(question.buttons[i], role);
    }
    // addButton with a text creates a QPushButton, so the cast down from QAbstractButton holds.
    if (!buttons.isEmpty())
        box->setDefaultButton(static_cast<QPushButton*>(question.firstIsDestructive ? buttons.last()
                                                                                    : buttons.first()));
    if (buttons.size() > 1)
        box->setEscapeButton(buttons.last());
    // A box that ends without a click on one of these buttons gives index -1, which is answered as
    // the last button: with Overwrite and Cancel that is 2 - 1 = 1, Cancel.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered] {
        const int index = int(buttons.indexOf(box->clickedButton()));
        answered(index < 0 ? int(buttons.size()) - 1 : index);
    });
    box->setWindowModality(sheet ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace

void setSheetQuestioner(SheetQuestioner ask)
{
    // None puts the message boxes back.
    questioner() = ask ? std::move(ask) : SheetQuestioner(askWithMessageBox);
}

void askSheetQuestion(QWidget* sheet, const SheetQuestion& question, std::function<void(int)> answered)
{
    questioner()(sheet, question, std::move(answered));
}

void followKeyRenames(QWidget* sheet, KeyContentContext& context)
{
    // The observer lives as long as the sheet; the context is the sheet's own.
    auto* follower = new QObject(sheet);
    auto& center = NotificationCenter::defaultCenter();
    auto* handle = new ObserverHandle(
        center, center.addObserver(KeyActionNotifications::keyRenamed, [&context](const Notification& n) {
            // The same name can exist in another database or on another connection, so all three
            // must match. The context then holds the new name, and the next rename is compared
            // with that: a to b, then b to c, ends at c.
            const auto oldName = n.userInfo.bytes(QStringLiteral("oldName"));
            const auto newName = n.userInfo.bytes(QStringLiteral("newName"));
            const auto db = n.userInfo.integer(QStringLiteral("db"));
            if (oldName && newName && db && *db == context.db && *oldName == context.name &&
                n.userInfo.text(QStringLiteral("configId")) == context.configId)
                context.name = *newName;
        }));
    // The follower exists to be a child of the sheet: Qt destroys it along with the sheet, and
    // that frees the observer's handle.
    QObject::connect(follower, &QObject::destroyed, [handle] { delete handle; });
}

void showSheetError(QWidget* sheet, const vantor::Error& error, WrittenKey key)
{
    // A sheet's reads serve its write: a refused one wrote nothing.
    if (auto alert = commandWriteAlert(otherDatabaseAsWrite(error), key))
        ModalSheet::presentAlert(sheet, *alert);
}

void showSheetError(QWidget* sheet, const SheetWrite& written, const vantor::Error& error)
{
    // True means the window has told the outcome; going on would tell it twice.
    if (tellGoneSheetWrite(sheet, written, vantor::Result<void>(error)))
        return;
    showSheetError(sheetShows(sheet) ? sheet : nullptr, error, written.kind);
}

void showSheetReadError(QWidget* sheet, const SheetWrite& written, const QByteArray& read,
                        const vantor::Error& error)
{
    if (tellGoneSheetRead(sheet, written, read, error))
        return;
    showSheetError(sheetShows(sheet) ? sheet : nullptr, error, written.kind);
}

void sheetWriteMade(QWidget* sheet, const SheetWrite& written, const QString& done)
{
    // The sheet can be null here even when nothing was told, hence the check before closing it.
    if (!tellGoneSheetWrite(sheet, written, vantor::Result<void>(), done) && sheet)
        sheet->close();
}

void showSheetAlert(QWidget* sheet, const SheetWrite& written, const Alert& alert)
{
    if (!tellGoneSheetWrite(sheet, written, alert))
        ModalSheet::presentAlert(sheetShows(sheet) ? sheet : nullptr, alert);
}

Alert missingKeyAlert()
{
    // A free function has no tr() of its own, so the translation context is named outright.
    return {QCoreApplication::translate("KeySheets", "Operation failed"),
            QCoreApplication::translate("KeySheets", "The target key does not exist."), Alert::Style::warning};
}

} // namespace dravo
