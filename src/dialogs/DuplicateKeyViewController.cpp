/*
 * Copies a key under a new name by reading its serialized value with DUMP and writing it back with
 * RESTORE. The two commands are chained: the second is sent from the first one's reply handler,
 * and only while the sheet still shows. Once RESTORE has been sent, its outcome is reported and
 * the new key announced even if the sheet has closed. The handlers therefore work on copies of the
 * context, the connection and the new name instead of the sheet's fields.
 */
#include "dialogs/DuplicateKeyViewController.h"

#include "browser/KeyActionNotifications.h"
#include "dialogs/KeySheetSupport.h"
#include "model/CommandText.h"
#include "model/DisplayHelpers.h"
#include "platform/MainThreadExecutor.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

DuplicateKeyViewController::DuplicateKeyViewController(KeyContentContext context, WeakKeyUIActionDelegate delegate,
                                                       QWidget* parent)
    : ModalSheet(parent), context_(std::move(context)), delegate_(std::move(delegate))
{
    setObjectName(QStringLiteral("duplicateKeySheet"));
    followKeyRenames(this, context_);
    setWindowTitle(tr("Duplicate Key"));
    textField_ = new QLineEdit(this);
    textField_->setObjectName(QStringLiteral("duplicateName"));
    textField_->setPlaceholderText(tr("Name for the duplicate key"));
    textField_->setMinimumWidth(300);
    // A name that is not valid UTF-8 cannot pass through the text field and come back as the same
    // bytes, so the field then starts empty and shows its placeholder.
    const bool utf8 = isValidUtf8(context_.name);
    if (utf8)
        textField_->setText(QString::fromUtf8(context_.name));
    contentLayout()->addWidget(textField_);
    finishButtons();
    saveButton()->setEnabled(true);
    // textEdited fires for the user's typing but not for setText(). The handler reads
    // context_.name at each edit, so the comparison uses the name the sheet holds at that moment,
    // not the one it opened with.
    connect(textField_, &QLineEdit::textEdited, this, [this, utf8](const QString& text) {
        saveButton()->setEnabled(!utf8 || text != QString::fromUtf8(context_.name));
    });
}

void DuplicateKeyViewController::save()
{
    if (!context_.redis)
        return;
    const QByteArray newName = textField_->text().toUtf8();
    // The handler keeps this shared pointer, so the connection is still there for RESTORE after
    // the DUMP reply.
    auto redis = context_.redis;
    std::optional<qint64> windowId;
    if (KeyUIActionDelegate* d = delegate_.get())
        windowId = d->getWindowId();
    hopToMainThread(redis->send(QStringLiteral("DUMP"), {RedisArg::data(context_.name)}))
        .whenComplete([self = QPointer<DuplicateKeyViewController>(this), written = context_, redis, newName,
                       windowId](const Result<RESPValue>& dump) {
            // The new key is what the write makes.
            KeyContentContext made = written;
            // Only the name differs from the source: the copy keeps its connection, configuration
            // and database.
            made.name = newName;
            if (!dump.ok())
                return showSheetReadError(self, SheetWrite{made, WrittenKey::toBeCreated}, written.name,
                                          dump.error());
            // Cancelled before the copy was sent: nothing is.
            if (!sheetShows(self))
                return;
            // DUMP answers null, not an error, for a key that does not exist, so this case needs
            // its own test after the error check.
            if (dump.value().isNull())
                return presentAlert(self, {tr("Unable to Duplicate"), tr("Please make sure the key still exists."),
                                           Alert::Style::warning});
            const ActionDescription action{tr("Copies %1 to the new key %2 (without an expiry), written only if no "
                                              "key %2 exists.")
                                               .arg(quotedName(written.name), quotedName(newName))};
            // The 0 means no time to live, whatever expiry the source had. A taken name comes back
            // as an error, since REPLACE is not given, and ends in showSheetError() below with the
            // existing key untouched.
            hopToMainThread(redis->send(QStringLiteral("RESTORE"),
                                        {RedisArg::data(newName), RedisArg::int64(0), RedisArg::resp(dump.value())},
                                        action))
                .whenComplete([self, written, made, windowId](const Result<RESPValue>& r) {
                    if (!r.ok())
                        return showSheetError(self, SheetWrite{made, WrittenKey::toBeCreated}, r.error());
                    // Listed whether or not the sheet still shows.
                    KeyActionNotifications::postKeyCreated({made.name, written.type}, written.configId, written.db,
                                                           windowId);
                    sheetWriteMade(self, SheetWrite{made, WrittenKey::toBeCreated},
                                   tr("%1 was created in database %2 as a copy of %3.")
                                       .arg(quotedName(made.name))
                                       .arg(made.db)
                                       .arg(quotedName(written.name)));
                });
        });
}

} // namespace dravo
