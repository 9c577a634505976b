/*
 * Carries out the user-facing side of key actions by turning each request into a question, a file
 * panel, a sheet or a connection window. Questions go through the confirmer and failures through
 * the alert presenter, both handed in at construction. Sheets receive the caller's context and
 * delegate and are shown at once; no pointer to them is kept here, so results do not come back
 * through this object.
 */
#include "app/AppKeyActionServices.h"

#include "app/ConfirmationAlerts.h"
#include "app/ManagerWindowOpener.h"
#include "dialogs/CopyToViewController.h"
#include "dialogs/CreateKeyViewController.h"
#include "dialogs/DuplicateKeyViewController.h"
#include "dialogs/ExpireKeyViewController.h"
#include "dialogs/RenameKeyViewController.h"
#include "values/WriteRefusal.h"

#include <QFileDialog>

namespace dravo {

// The four services are stored as references, not owned, and must outlive this object.
AppKeyActionServices::AppKeyActionServices(ManagerWindowOpener& opener, AlertPresenter& alerts, Keychain& keychain,
                                           Confirmer& confirmer)
    : opener_(opener), alerts_(alerts), keychain_(keychain), confirmer_(confirmer)
{
}

// The error is first translated by commandWriteAlert. When that yields no alert, nothing is shown
// and the caller gets no sign of it, since the method returns nothing.
void AppKeyActionServices::presentWriteFailure(const vantor::Error& error, QWidget* window)
{
    // In the words every other refused write uses (a read-only replica, a
    // server that cannot save …).
    if (auto alert = commandWriteAlert(error))
        alerts_.present(*alert, window);
}

bool AppKeyActionServices::confirmDeleteKeys(qint64 count, const QString& detail, QWidget* window)
{
    // The wording is built by deleteKeysQuestion from the count and detail; this method just
    // passes the question on and returns the answer.
    return confirmer_.confirm(deleteKeysQuestion(count, detail), window);
}

// Meant to be asked before the export is written, because the replaced bytes cannot be recovered
// from the JSON afterwards.
bool AppKeyActionServices::confirmLossyJsonExport(QWidget* window)
{
    Confirmation question;
    question.style = Confirmation::Style::warning;
    question.messageText = QObject::tr("Export as JSON?");
    question.informativeText = QObject::tr("Some of the value is not valid UTF-8 text. JSON cannot hold those bytes: "
                                           "they are written as replacement characters. A dump file keeps them.");
    question.buttons = {QObject::tr("Export"), QObject::tr("Cancel")};
    question.returnAndEscape = true;
    return confirmer_.confirm(question, window);
}

std::optional<QString> AppKeyActionServices::chooseSaveFile(const QString& defaultName, QWidget* window)
{
    const QString path = QFileDialog::getSaveFileName(window, QString(), defaultName);
    // Qt returns an empty path when the user cancels the panel. It becomes nullopt here, so
    // callers never receive an empty file name.
    return path.isEmpty() ? std::nullopt : std::optional(path);
}

std::optional<QString> AppKeyActionServices::chooseOpenFile(QWidget* window)
{
    const QString path = QFileDialog::getOpenFileName(window);
    // Cancelling gives nullopt, as in chooseSaveFile.
    return path.isEmpty() ? std::nullopt : std::optional(path);
}

void AppKeyActionServices::presentCreateKey(std::shared_ptr<AuditableRedis> redis, CreateKeyType type,
                                            WeakKeyUIActionDelegate delegate, QWidget* window)
{
    (new CreateKeyViewController(std::move(redis), std::move(type), std::move(delegate), window))->present();
}

void AppKeyActionServices::presentRenameKey(KeyContentContext context, WeakKeyUIActionDelegate delegate,
                                            QWidget* window)
{
    (new RenameKeyViewController(std::move(context), std::move(delegate), window))->present();
}

void AppKeyActionServices::presentDuplicateKey(KeyContentContext context, WeakKeyUIActionDelegate delegate,
                                               QWidget* window)
{
    (new DuplicateKeyViewController(std::move(context), std::move(delegate), window))->present();
}

// An absent expiredAt is handed to the sheet as it is, without a default put in its place.
void AppKeyActionServices::presentExpireKey(KeyContentContext context, std::optional<qint64> expiredAt,
                                            QWidget* window)
{
    auto* sheet = new ExpireKeyViewController(std::move(context), expiredAt, window);
    sheet->open();
}

void AppKeyActionServices::presentCopyTo(ConfigPtr target, QList<QByteArray> names,
                                         std::shared_ptr<AuditableRedis> source, QWidget* window)
{
    // Unlike the other sheets, this one also gets the alert presenter and the keychain by
    // reference, so both have to stay alive while it is open.
    auto* sheet = new CopyToViewController(std::move(target), std::move(names), std::move(source), alerts_, keychain_,
                                           window);
    sheet->open();
}

// A null tabOf means a separate window; otherwise the connection becomes a tab of the window that
// tabOf belongs to.
void AppKeyActionServices::openConnectionWindow(ConfigPtr config, qint64 db, QByteArray key, QWidget* tabOf)
{
    // The key is moved in both branches, but just one of them runs, so it is moved once.
    if (tabOf)
        opener_.openConnectionTab(config, tabOf, db, std::move(key));
    else
        opener_.openConnectionWindow(config, db, std::move(key));
}

} // namespace dravo
