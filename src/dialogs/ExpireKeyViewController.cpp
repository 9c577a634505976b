/*
 * Sets, replaces or removes the expiry of one key with EXPIRE and PERSIST. The typed number is
 * multiplied by the chosen unit, and a result of 0 or less is sent only after the user confirms,
 * because it deletes the key. Replies lead to one of three static endings: the expiry changed, the
 * key was deleted, or the key was already missing. Those endings take a QPointer to the sheet and
 * a copy of the key's context, so they also work when the sheet has gone. Each ending posts a
 * notification so that other views can follow the change.
 */
#include "dialogs/ExpireKeyViewController.h"

#include "browser/KeyActionNotifications.h"
#include "dialogs/KeySheetSupport.h"
#include "dialogs/ModalSheet.h"
#include "model/CommandText.h"
#include "platform/MainThreadExecutor.h"
#include "values/KeyNotifications.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

// The list is built on the first call, so its titles keep the translation in force at that time. A
// month counts as 30 days (30 × 86400 = 2592000) and a year as 365.
const std::vector<ExpiryUnit>& expiryUnits()
{
    static const std::vector<ExpiryUnit> units = {
        {QObject::tr("seconds"), 1},   {QObject::tr("minutes"), 60},     {QObject::tr("hours"), 3600},
        {QObject::tr("days"), 86400}, {QObject::tr("weeks"), 604800},   {QObject::tr("months"), 2592000},
        {QObject::tr("years"), 31536000},
    };
    return units;
}

// Turns the typed text into seconds, or gives nothing when it is not a plain integer or does not
// fit. "2" with 3600 gives 7200 and "-1" with 60 gives -60; "1.5", " 5" and an empty text give
// nothing. Zero and negative results are valid here, and the caller decides what they mean.
std::optional<qint64> parseExpirySeconds(const QString& text, qint64 unitSeconds)
{
    // The \A and \z anchors cover the whole text, where $ would also accept a trailing line break.
    static const QRegularExpression integer(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!integer.match(text).hasMatch() || unitSeconds <= 0)
        return std::nullopt;
    // The pattern puts no limit on the number of digits, so a value beyond 64 bits is caught by
    // this flag.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    qint64 seconds = 0;
    // A number that fits on its own can still overflow once multiplied: 9223372036854775807 is
    // fine in seconds but not in minutes.
    if (__builtin_mul_overflow(value, unitSeconds, &seconds))
        return std::nullopt;
    return seconds;
}

// expiredAt is a point in time in seconds since the epoch: no value means the expiry is not known,
// and a negative one means the key has none. A nowSeconds of 0 or more replaces the system clock
// when the remaining time is worked out.
ExpireKeyViewController::ExpireKeyViewController(KeyContentContext context, std::optional<qint64> expiredAt,
                                                 QWidget* parent, qint64 nowSeconds)
    : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("expireKeySheet"));
    followKeyRenames(this, context_);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    textField_ = new QLineEdit(this);
    textField_->setObjectName(QStringLiteral("ttl"));
    textField_->setMinimumWidth(160);
    unitPopUpButton_ = new QComboBox(this);
    unitPopUpButton_->setObjectName(QStringLiteral("unit"));
    for (const ExpiryUnit& unit : expiryUnits()) {
        unitPopUpButton_->addItem(unit.title, unit.seconds);
        // The separator after hours takes a row of its own, so days sits at row 4 of the box but
        // at index 3 of expiryUnits(). Read the unit from the row's data, never by its index.
        if (unit.seconds == 3600)
            unitPopUpButton_->insertSeparator(unitPopUpButton_->count());
    }
    unitPopUpButton_->setCurrentIndex(0);
    saveButton_ = new QPushButton(tr("Set Expiry"), this);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setDefault(true);
    persistButton_ = new QPushButton(tr("Remove Expiry"), this);
    persistButton_->setObjectName(QStringLiteral("persistButton"));
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Expire in:"), this));
    row->addWidget(textField_, 1);
    row->addWidget(unitPopUpButton_);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(persistButton_);
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Room around each caption, as the other sheets' buttons have.
    for (QPushButton* button : {persistButton_, cancelButton_, saveButton_})
        button->setMinimumWidth(std::max(80, button->sizeHint().width() + 16));

    // With the expiry unknown, Remove Expiry stays available, and the server's reply settles
    // whether there was one.
    if (!expiredAt) {
        persistButton_->setEnabled(true);
    } else if (*expiredAt < 0) {
        persistButton_->setEnabled(false);
    } else {
        persistButton_->setEnabled(true);
        const qint64 now = nowSeconds >= 0 ? nowSeconds : QDateTime::currentSecsSinceEpoch();
        // The remaining time is in seconds, which matches the unit selected above: an expiry at
        // 1090 seen at 1000 shows 90. An expiry that has already passed shows 0 or a negative
        // number.
        textField_->setText(QString::number(*expiredAt - now));
    }
    // The prefilled text was set before the signal is connected, so the button's first state has
    // to be worked out here.
    saveButton_->setEnabled(!textField_->text().isEmpty());
    connect(textField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { saveButton_->setEnabled(!text.isEmpty()); });
    connect(saveButton_, &QPushButton::clicked, this, &ExpireKeyViewController::saveButtonClicked);
    connect(persistButton_, &QPushButton::clicked, this, &ExpireKeyViewController::persistButtonClick);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::close);
}

void ExpireKeyViewController::saveButtonClicked()
{
    bool ok = false;
    const qint64 unit = unitPopUpButton_->currentData().toLongLong(&ok);
    if (!ok || !context_.redis)
        return;
    const auto seconds = parseExpirySeconds(textField_->text(), unit);
    if (!seconds) {
        ModalSheet::presentAlert(this, {tr("Invalid TTL"), tr("TTL should be an integer."), Alert::Style::warning});
        return;
    }
    // A positive expiry goes out at once, with confirmed false; 0 or less continues to the
    // question below.
    if (*seconds > 0) {
        sendExpire(*seconds, false);
        return;
    }
    // The server deletes a key whose expiry is not in the future. This is
    // the action's one question: alert mode does not ask again.
    askSheetQuestion(this,
                     {tr("Delete the key?"), tr("An expiry of 0 or less deletes the key at once."),
                      {tr("Delete Key"), tr("Cancel")}, true},
                     [self = QPointer<ExpireKeyViewController>(this), seconds = *seconds](int answer) {
                         // Answer 0 is the first button, Delete Key. The sheet may be gone by the
                         // time the answer comes, and then nothing is sent.
                         if (self && answer == 0)
                             self->sendExpire(seconds, true);
                     });
}

// Sends EXPIRE and chooses the ending from the reply. Pass confirmed as true only when the user
// has already agreed to the deletion, since it stands for the question that was asked.
void ExpireKeyViewController::sendExpire(qint64 seconds, bool confirmed)
{
    const QString key = quotedName(context_.name);
    const ActionDescription action{seconds <= 0  ? tr("Deletes %1 at once: an expiry of 0 or less deletes the key.").arg(key)
                                   : seconds == 1 ? tr("Sets %1 to expire in 1 second.").arg(key)
                                                  : tr("Sets %1 to expire in %2 seconds.").arg(key, QString::number(seconds))};
    // What follows runs whether or not the sheet still shows: the user may
    // press Cancel while the command is on its way.
    hopToMainThread(context_.redis->send(QStringLiteral("EXPIRE"),
                                         {RedisArg::data(context_.name), RedisArg::int64(seconds)}, std::nullopt,
                                         confirmed, action))
        .whenComplete([self = QPointer<ExpireKeyViewController>(this), written = context_, seconds](const Result<RESPValue>& r) {
            if (!r.ok())
                return showSheetError(self, SheetWrite{written}, r.error());
            // EXPIRE answers 0 when the key does not exist. This must be tested before the sign of
            // seconds, or a key that was already missing would be reported as deleted by this
            // action.
            if (r.value().kind() == RESPValue::Kind::integer && r.value().intValue() == 0)
                return foundMissing(self, written);
            if (seconds <= 0)
                return deleted(self, written);
            succeeded(self, written,
                      seconds == 1 ? tr("%1 in database %2 now expires in 1 second.")
                                         .arg(quotedName(written.name))
                                         .arg(written.db)
                                   : tr("%1 in database %2 now expires in %3 seconds.")
                                         .arg(quotedName(written.name))
                                         .arg(written.db)
                                         .arg(seconds));
        });
}

// PERSIST answers 1 when it removed an expiry. Its 0 has two meanings, a missing key or a key
// without an expiry, so that case takes a second request in persistFoundNoExpiry().
void ExpireKeyViewController::persistButtonClick()
{
    if (!context_.redis)
        return;
    hopToMainThread(context_.redis->send(QStringLiteral("PERSIST"), {RedisArg::data(context_.name)},
                                         ActionDescription{tr("Removes the expiry of %1: the key no longer expires.")
                                                               .arg(quotedName(context_.name))}))
        .whenComplete([self = QPointer<ExpireKeyViewController>(this), written = context_](const Result<RESPValue>& r) {
            if (!r.ok())
                return showSheetError(self, SheetWrite{written}, r.error());
            // 0 also answers a key without an expiry: only a missing key is told.
            if (r.value().kind() == RESPValue::Kind::integer && r.value().intValue() == 0)
                return persistFoundNoExpiry(self, written);
            succeeded(self, written, noExpiryText(written));
        });
}

QString ExpireKeyViewController::noExpiryText(const KeyContentContext& written)
{
    return tr("%1 in database %2 no longer expires.").arg(quotedName(written.name)).arg(written.db);
}

// Settles a PERSIST reply of 0 by asking whether the key exists. If it does, it had no expiry,
// which is the state the user wanted, so the result is told as a success with the same text.
void ExpireKeyViewController::persistFoundNoExpiry(QPointer<ExpireKeyViewController> self,
                                                   const KeyContentContext& written)
{
    hopToMainThread(written.redis->send(QStringLiteral("EXISTS"), {RedisArg::data(written.name)}))
        .whenComplete([self, written](const Result<RESPValue>& r) {
            if (!r.ok())
                return showSheetError(self, SheetWrite{written}, r.error());
            if (r.value().kind() == RESPValue::Kind::integer && r.value().intValue() == 0)
                return foundMissing(self, written);
            succeeded(self, written, noExpiryText(written));
        });
}

void ExpireKeyViewController::foundMissing(QPointer<ExpireKeyViewController> self, const KeyContentContext& written)
{
    // Gone as after Delete Key: the key lists drop it and its view leaves
    // it, which may take the sheet and whatever is shown on it along; so
    // the sheet closes first and the alert is shown on the window below
    // (over the window of the key once the sheet has gone).
    if (sheetShows(self)) {
        // The parent is read before close(), because the sheet has WA_DeleteOnClose set and should
        // not be used once it has closed.
        QWidget* owner = self->parentWidget();
        self->close();
        ModalSheet::presentAlert(owner ? owner->window() : nullptr, missingKeyAlert());
    } else {
        showSheetAlert(nullptr, SheetWrite{written}, missingKeyAlert());
    }
    // Posted last, after the sheet has closed and the alert has its window, since listeners may
    // tear down the key's view in response.
    KeyActionNotifications::postKeyDeleted({written.name}, written.configId, written.db, std::nullopt);
}

void ExpireKeyViewController::deleted(QPointer<ExpireKeyViewController> self, const KeyContentContext& written)
{
    // Gone as after Delete Key: the key lists drop it and its view leaves it
    // (which may take the sheet with it, so it closes first).
    sheetWriteMade(self, SheetWrite{written},
                   tr("%1 in database %2 was deleted: an expiry of 0 or less deletes the key.")
                       .arg(quotedName(written.name))
                       .arg(written.db));
    KeyActionNotifications::postKeyDeleted({written.name}, written.configId, written.db, std::nullopt);
}

// Shared ending for each change that leaves the key in place. The notification carries the context
// as it was when the command was sent, so listeners can tell which key changed even if the sheet
// is gone.
void ExpireKeyViewController::succeeded(QPointer<ExpireKeyViewController> self, const KeyContentContext& written,
                                        const QString& done)
{
    NotificationCenter::defaultCenter().post(keyTTLChangedNotification, nullptr,
                                             UserInfo().setObject(QStringLiteral("context"), written));
    sheetWriteMade(self, SheetWrite{written}, done);
}

} // namespace dravo
