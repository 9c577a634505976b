/*
 * Renames a key from a small sheet, asking before another key is overwritten. save() checks
 * whether the new name is taken, and rename() then picks the way: a single command on a plain
 * server, or on a cluster a chain of PTTL, DUMP, RESTORE and DEL, each sent from the reply to the
 * one before. Both ways leave it to the server to refuse a name taken since the check, and then
 * ask and start again with overwriting allowed. Until the write is sent, a closed sheet stops the
 * rename; after that the reply is followed up without it.
 */
#include "dialogs/RenameKeyViewController.h"

#include "browser/KeyActionNotifications.h"
#include "dialogs/KeySheetSupport.h"
#include "model/CommandText.h"
#include "model/DisplayHelpers.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

// The window id is fetched once and kept, because the notifications sent after a reply need it
// when the sheet, and with it the delegate reference, may be gone.
RenameKeyViewController::RenameKeyViewController(KeyContentContext context, WeakKeyUIActionDelegate delegate,
                                                 QWidget* parent)
    : ModalSheet(parent), context_(std::move(context)), delegate_(std::move(delegate))
{
    setObjectName(QStringLiteral("renameKeySheet"));
    followKeyRenames(this, context_);
    if (KeyUIActionDelegate* d = delegate_.get())
        windowId_ = d->getWindowId();
    label_ = new QLabel(tr("New name:"), this);
    textField_ = new QLineEdit(this);
    textField_->setObjectName(QStringLiteral("newName"));
    textField_->setMinimumWidth(420);
    textField_->setMinimumHeight(40);
    // A name that is not valid UTF-8 would come back from the field as different bytes, so the
    // field is left empty rather than showing a name that is not the key's.
    if (isValidUtf8(context_.name))
        textField_->setText(QString::fromUtf8(context_.name));
    contentLayout()->addWidget(label_);
    contentLayout()->addSpacing(8);
    contentLayout()->addWidget(textField_);
    finishButtons();
    // textEdited fires for the user's typing but not for setText, so Save stays off until the name
    // has been edited, and goes off again when the field is emptied.
    saveButton()->setEnabled(false);
    connect(textField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { saveButton()->setEnabled(!text.isEmpty()); });
}

void RenameKeyViewController::save()
{
    if (!context_.redis)
        return;
    // Names are compared and sent as bytes; the typed text becomes its UTF-8 form first.
    const QByteArray newName = textField_->text().toUtf8();
    // Onto itself: nothing to do, and on a cluster the copy would delete the key.
    if (newName == context_.name) {
        dismiss();
        return;
    }
    // One question for the action: a taken name is asked about before
    // anything is sent ("Target key exists"), and that answer stands for the
    // protection confirmation too; a free name is put to alert mode alone.
    hopToMainThread(context_.redis->send(QStringLiteral("EXISTS"), {RedisArg::data(newName)}))
        .whenComplete([self = QPointer<RenameKeyViewController>(this), written = context_, newName](const Result<RESPValue>& r) {
            // The reply may come after the sheet has closed, so the callback holds a guarded
            // pointer and its own copy of the context.
            if (!r.ok())
                return showSheetReadError(self, SheetWrite{written}, newName, r.error());
            // Cancelled before the rename was sent: nothing is.
            if (!sheetShows(self))
                return;
            // EXISTS for one key answers 1 or 0. A reply that is no integer counts as 0, which
            // overwrites nothing, since the rename is then sent in the form that refuses a taken
            // name.
            if (r.value().intValue().value_or(0) > 0) {
                self->confirmOverwrite([self, newName] { self->rename(newName, true); });
                return;
            }
            self->rename(newName, false);
        });
}

// On a cluster the two names can hash to different slots, where RENAME is refused; the value is
// copied instead.
void RenameKeyViewController::rename(const QByteArray& newName, bool overwrite)
{
    if (context_.redis->isCluster())
        renameClusterKey(newName, overwrite);
    else
        renameKey(newName, overwrite);
}

void RenameKeyViewController::confirmOverwrite(std::function<void()> overwrite)
{
    askSheetQuestion(this, {tr("Target key exists"), tr("Do you want to overwrite it?"), {tr("Overwrite"), tr("Cancel")}},
                     [self = QPointer<RenameKeyViewController>(this), overwrite = std::move(overwrite)](int answer) {
                         // Answer 0 is Overwrite. Any other answer sends nothing and leaves the
                         // sheet open with the typed name. The self check must come first, as the
                         // stored action uses the sheet without testing it.
                         if (self && answer == 0)
                             overwrite();
                     });
}

// RENAMENX closes the gap between the EXISTS check and the rename: if another client makes the key
// in between, the server changes nothing. RENAME is used once the user has agreed to the
// overwrite.
void RenameKeyViewController::renameKey(const QByteArray& newName, bool overwrite)
{
    const QString command = overwrite ? QStringLiteral("RENAME") : QStringLiteral("RENAMENX");
    // An overwrite was agreed to in "Target key exists": not asked again.
    const QString oldKey = quotedName(context_.name);
    const QString newKey = quotedName(newName);
    const ActionDescription action{overwrite ? tr("Renames %1 to %2, replacing the key %2.").arg(oldKey, newKey)
                                             : tr("Renames %1 to %2, only if no key %2 exists.").arg(oldKey, newKey)};
    hopToMainThread(context_.redis->send(command, {RedisArg::data(context_.name), RedisArg::data(newName)},
                                         std::nullopt, overwrite, action))
        .whenComplete([self = QPointer<RenameKeyViewController>(this), written = context_, newName,
                       windowId = windowId_](const Result<RESPValue>& r) {
            if (!r.ok())
                return showSheetError(self, SheetWrite{written}, r.error());
            // RENAMENX answers 1 when it renamed and 0 when the new name was taken. RENAME answers
            // OK, which is no integer, so the retry with overwriting cannot come back to this
            // question.
            if (r.value().kind() == RESPValue::Kind::integer && r.value().intValue() == 0) {
                // With the sheet gone there is nobody to ask, so the user is told that the key
                // kept its name.
                if (!sheetShows(self))
                    return showSheetAlert(nullptr, SheetWrite{written}, nameTakenAlert(written, newName));
                self->confirmOverwrite([self, newName] { self->renameKey(newName, true); });
                return;
            }
            didRenameKey(self, written, newName, windowId);
        });
}

void RenameKeyViewController::renameClusterKey(const QByteArray& newName, bool overwrite)
{
    // The connection and the old name are held apart from the sheet, so that each read and its
    // error message concern the same key.
    auto redis = context_.redis;
    const QByteArray oldName = context_.name;
    // The time to live is read first so the copy keeps it; a failure stops
    // the rename rather than dropping the expiry.
    hopToMainThread(redis->send(QStringLiteral("PTTL"), {RedisArg::data(oldName)}))
        .whenComplete([self = QPointer<RenameKeyViewController>(this), written = context_, redis, oldName, newName,
                       overwrite](const Result<RESPValue>& ttlReply) {
            if (!ttlReply.ok())
                return showSheetReadError(self, SheetWrite{written}, oldName, ttlReply.error());
            if (!sheetShows(self))
                return;
            const auto pttl = ttlReply.value().intValue();
            // Without an integer the expiry is unknown, and going on could make a copy that never
            // expires.
            if (!pttl)
                return presentAlert(self, DravoError::invalidRedisResponse().makeAlert().value_or(Alert{}));
            // PTTL answers -2 for a key that does not exist.
            if (*pttl == -2)
                return presentAlert(self, missingKeyAlert());
            // PTTL answers -1 for a key without expiry, and RESTORE takes 0 to mean the same, so
            // -1 becomes 0. With 1500 milliseconds left, 1500 is passed on.
            const qint64 ttl = *pttl > 0 ? *pttl : 0;
            hopToMainThread(redis->send(QStringLiteral("DUMP"), {RedisArg::data(oldName)}))
                .whenComplete([self, written, newName, ttl, overwrite](const Result<RESPValue>& dump) {
                    if (!dump.ok())
                        return showSheetReadError(self, SheetWrite{written}, written.name, dump.error());
                    if (!sheetShows(self))
                        return;
                    // The key can expire or be deleted between PTTL and DUMP; DUMP then answers
                    // null and there is nothing to copy.
                    if (dump.value().isNull() || !dump.value().data())
                        return presentAlert(self, missingKeyAlert());
                    self->restoreClusterKey(newName, ttl, dump.value(), overwrite);
                });
        });
}

// Writes the dumped value under the new name and, once that has succeeded, deletes the old key.
// This order matters: a failure at any point leaves at least one full copy.
void RenameKeyViewController::restoreClusterKey(const QByteArray& newName, qint64 ttl, const RESPValue& payload,
                                                bool overwrite)
{
    RedisArgs args{RedisArg::data(newName), RedisArg::int64(ttl), RedisArg::resp(payload)};
    // Without REPLACE the server refuses an existing target with BUSYKEY, which the reply handler
    // turns into the overwrite question.
    if (overwrite)
        args.push_back(RedisArg::str("REPLACE"));
    // One question for both writes of the rename; an overwrite was agreed to
    // in "Target key exists" already.
    std::vector<PendingCommand> pending{{QStringLiteral("DEL"), {RedisArg::data(context_.name)}}};
    const ActionDescription action{
        tr("Renames %1 to %2: copies it to the new name with its expiry, then deletes %1.")
            .arg(quotedName(context_.name), quotedName(newName))};
    hopToMainThread(
        context_.redis->send(QStringLiteral("RESTORE"), std::move(args), std::move(pending), overwrite, action))
        .whenComplete([self = QPointer<RenameKeyViewController>(this), written = context_, newName,
                       windowId = windowId_](const Result<RESPValue>& r) {
            if (!r.ok()) {
                const auto* server = r.error().as<vantor::RedisError>();
                if (server && server->message().find("BUSYKEY") != std::string::npos) {
                    if (!sheetShows(self))
                        return showSheetAlert(nullptr, SheetWrite{written}, nameTakenAlert(written, newName));
                    // Starts over at PTTL instead of sending the old payload again, so the copy
                    // has the value and expiry the key has when the user answers.
                    self->confirmOverwrite([self, newName] { self->renameClusterKey(newName, true); });
                    return;
                }
                return showSheetError(self, SheetWrite{written}, r.error());
            }
            // The copy was made: the old name goes, whether or not the sheet
            // still shows.
            hopToMainThread(
                written.redis->send(QStringLiteral("DEL"), {RedisArg::data(written.name)}, std::nullopt, true))
                .whenComplete([self, written, newName, windowId](const Result<RESPValue>& deleted) {
                    // An error alone counts as failure. A DEL that finds the old key already gone
                    // answers 0, and the rename is still announced, since the new name is in
                    // place.
                    if (deleted.ok())
                        return didRenameKey(self, written, newName, windowId);
                    // Both keys exist: the new one is listed, the old one stays.
                    KeyActionNotifications::postKeyCreated({newName, written.type}, written.configId, written.db,
                                                           windowId);
                    showSheetAlert(self, SheetWrite{written}, oldKeyRemainsAlert(written, newName, deleted.error()));
                });
        });
}

Alert RenameKeyViewController::oldKeyRemainsAlert(const KeyContentContext& written, const QByteArray& newName,
                                                  const vantor::Error& error)
{
    // All three texts go into one arg() call, which fills the markers in a single pass, so a key
    // name that contains %2 is not filled in itself.
    return {tr("The key was copied, but not renamed"),
            tr("The key was copied to %1, but %2 could not be deleted: %3 Both keys exist now.")
                .arg(quotedName(newName), quotedName(written.name), failureReason(error)),
            Alert::Style::warning};
}

// Used when the server refused the new name after the sheet had gone, so it states the outcome and
// asks nothing.
Alert RenameKeyViewController::nameTakenAlert(const KeyContentContext& written, const QByteArray& newName)
{
    return {tr("Target key exists"),
            tr("A key named %1 was made meanwhile, so %2 was not renamed.")
                .arg(quotedName(newName), quotedName(written.name)),
            Alert::Style::warning};
}

// Both ways of renaming end here. It is static and works from the copied context because self may
// be null; that copy still holds the old name, even if the sheet's own context has moved on.
void RenameKeyViewController::didRenameKey(QPointer<RenameKeyViewController> self, const KeyContentContext& written,
                                           const QByteArray& newName, std::optional<qint64> windowId)
{
    // The key lists and the open view follow, whether or not the sheet
    // still shows.
    KeyActionNotifications::postKeyRenamed(written.name, newName, written.configId, written.db, windowId);
    sheetWriteMade(self, SheetWrite{written},
                   tr("%1 in database %2 is now named %3.")
                       .arg(quotedName(written.name))
                       .arg(written.db)
                       .arg(quotedName(newName)));
}

} // namespace dravo
