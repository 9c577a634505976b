/*
 * Keeps a loaded value and writes it back only while the server still holds what was loaded. A
 * subclass supplies the read and the script. A load ends in setLoaded or failLoad; a save runs
 * from saveBytes through withLoadedDigest and sendSet to finishSave, which sorts the reply into
 * made, key gone, earlier save made or conflict. Each request takes a new number from request_,
 * and finishSave ignores a reply whose number is no longer the latest. A save that was made ends
 * in a read-back, which renews the shown value.
 */
#include "values/CheckedValueController.h"

#include "connect/WindowRedis.h"
#include "model/CommandText.h"
#include "model/DravoError.h"
#include "model/RatingManager.h"
#include "platform/MainThreadExecutor.h"
#include "platform/ThreadPool.h"
#include "values/ValueBytes.h"
#include "values/WriteRefusal.h"

#include <QCryptographicHash>
#include <QPointer>

namespace dravo {

using vantor::RESPValue;

CheckedValueController::CheckedValueController(KeyContentContext context, QObject* parent)
    : QObject(parent), context_(std::move(context))
{
}

// Digests are compared byte for byte, so a script has to report its SHA-1 in the form toHex gives:
// 40 lower-case digits.
QByteArray CheckedValueController::sha1Hex(std::string_view bytes)
{
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha1)
        .toHex();
}

// The signal goes out even when the state stays the same, as when a save that waited for its
// digest enters State::saving a second time in sendSet.
void CheckedValueController::setState(State state)
{
    state_ = state;
    emit stateChanged();
}

quint64 CheckedValueController::beginRequest(State state)
{
    // The number is taken before the state is announced: if a slot on stateChanged starts a
    // request of its own, 5 here is followed by 6 there, and the reply to 5 is dropped.
    const quint64 request = ++request_;
    setState(state);
    return request;
}

void CheckedValueController::readValue(bool afterSave)
{
    if (!context_.redis)
        return;
    // Set before the read starts, because setLoaded decides by it whether written_ applies.
    loadFollowedSave_ = afterSave;
    read(beginRequest(State::loading));
}

void CheckedValueController::readBack(const QByteArray& bytes, const RESPValue& reply)
{
    // The bytes are kept only when writtenValue gives no digest, since setLoaded then has to hash
    // them. Without a written value, the read-back itself sets what the next save expects.
    if (const std::optional<Expected> written = writtenValue(bytes, reply))
        written_ = Written{*written, written->digest.isEmpty() ? bytes : QByteArray()};
    else
        written_.reset();
    readValue(true);
}

void CheckedValueController::failLoad(const vantor::Error& error)
{
    // The raw text is kept beside the wrapped one: the WRONGTYPE test below needs the server's own
    // words.
    const QString message = QString::fromStdString(error.message());
    loadError_ = DravoError::wrap(error).errorDescription();
    if (loadError_.isEmpty())
        loadError_ = message;
    // loadError_ is filled by now, so a slot on stateChanged can already show the reason.
    setState(State::failed);
    if (message.contains(QLatin1String("WRONGTYPE")) && wrongTypeCallback)
        wrongTypeCallback();
}

void CheckedValueController::setLoaded(bool exists, Expected expected)
{
    exists_ = exists;
    pendingDigest_.reset();
    conflict_.reset();
    unanswered_.reset();
    loadError_.clear();
    // Taken out whether it is used or not, so that it serves one load at most. If a plain load
    // overtakes the read-back, loadFollowedSave_ is false and the value just read becomes the base
    // for the next save.
    const std::optional<Written> written = std::exchange(written_, std::nullopt);
    if (!written || !loadFollowedSave_) {
        // What a save compares with is read anew.
        loaded_ = std::move(expected);
        return;
    }
    // The read-back of this controller's own save: what the next save
    // compares with is what that save wrote, whatever was read.
    loaded_ = written->expected;
    if (!loaded_.digest.isEmpty())
        return;
    // Small values are hashed right here; larger ones go to the thread pool so that the main
    // thread is not held up.
    if (written->bytes.size() < sharedReplyMinimum)
        loaded_.digest = sha1Hex(std::string_view(written->bytes.constData(), std::size_t(written->bytes.size())));
    else
        digestLater(written->bytes, {});
}

void CheckedValueController::digestLater(QByteArray bytes, std::shared_ptr<const void> keeper)
{
    // After a read-back, setLoaded may have settled or started the digest of what was saved. The
    // digest of the bytes read must not replace it, or another client's change in between would be
    // written over unasked.
    if (pendingDigest_ || !loaded_.digest.isEmpty())
        return;
    auto [promise, digest] = vantor::Promise<QByteArray>::withFuture(MainThreadExecutor::shared());
    pendingDigest_ = digest;
    // The job owns the bytes and their keeper and does not touch the controller, which may be gone
    // before the hash is ready.
    startInThreadPool(
        [promise = std::move(promise), bytes = std::move(bytes), keeper = std::move(keeper)]() mutable {
            std::move(promise).succeed(sha1Hex(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
        });
}

void CheckedValueController::withLoadedDigest(std::function<void()> send)
{
    if (!pendingDigest_)
        return send();
    const vantor::Future<QByteArray> digest = *std::exchange(pendingDigest_, std::nullopt);
    // State::saving begins while the digest is still being made, so saveBytes refuses a second
    // save during the wait.
    const quint64 request = beginRequest(State::saving);
    QPointer<CheckedValueController> self(this);
    digest.whenComplete([self, request, send = std::move(send)](const vantor::Result<QByteArray>& made) {
        // Another load or save came meanwhile: this one is dropped.
        if (!self || !self->isCurrent(request))
            return;
        // Stored before send runs, because send reads loaded_ only then.
        self->loaded_.digest = made.value();
        send();
    });
}

bool CheckedValueController::saveBytes(const QByteArray& bytes)
{
    if (state_ != State::loaded || !context_.redis)
        return false;
    // A new save gives up the value refused earlier; overwrite() can no longer send it.
    conflict_.reset();
    // loaded_ is read when the lambda runs, not when it is made, so it has the finished digest.
    // The bare this is good enough because withLoadedDigest checks that the controller still lives
    // before a delayed call.
    withLoadedDigest([this, bytes] { sendSet(bytes, loaded_); });
    return true;
}

bool CheckedValueController::overwrite()
{
    if (state_ != State::loaded || !context_.redis || !conflict_)
        return false;
    // Overwriting expects what the conflict found, not what was loaded: with A loaded and B found,
    // the write needs B. If the key holds C by then, that is a new conflict.
    const Conflict conflict = *std::exchange(conflict_, std::nullopt);
    sendSet(conflict.bytes, conflict.found);
    return true;
}

void CheckedValueController::sendSet(const QByteArray& bytes, const Expected& expected)
{
    const quint64 request = beginRequest(State::saving);
    QPointer<CheckedValueController> self(this);
    CheckedServerWrite write = saveWrite(bytes, expected);
    write.action = ActionDescription{saveDescription(expected)};
    // Worked out before sending, since loaded_ and unanswered_ go with the controller if the view
    // closes before the reply.
    const std::optional<QByteArray> earlierOfType = unanswered_ == bytes ? std::optional(loaded_.type) : std::nullopt;
    hopToMainThread(sendCheckedWrite(context_.redis, std::move(write), context_.db))
        .whenComplete([self, request, bytes, expected, redis = context_.redis, name = context_.name,
                       db = context_.db, earlierOfType](const vantor::Result<RESPValue>& reply) {
            if (self)
                return self->finishSave(request, reply, bytes, expected);
            // The view closed (the window moved to another database, the
            // user left the key) before the save was answered.
            tellWindowOfSave(redis, name, db, reply, bytes, earlierOfType);
        });
}

QString CheckedValueController::saveDescription(const Expected& expected) const
{
    const QString key = quotedName(context_.name);
    // Tested first: recreating a vanished key also has a type other than the loaded one, and would
    // otherwise be described as replacing a "none".
    if (expected.type == "none")
        return tr("Saves the value of %1 as a new key, written only if no key of that name exists on the server.")
            .arg(key);
    // An overwrite of a key that another client gave another type.
    if (expected.type != loaded_.type)
        return tr("Replaces the %1 %2 with the edited value, written only if the key is unchanged on the server.")
            .arg(QString::fromUtf8(expected.type), key);
    return tr("Saves the value of %1, written only if the key is unchanged on the server.").arg(key);
}

namespace {

// Whether a save's reply says it wrote the value ({1}).
bool madeBy(const RESPValue& reply)
{
    const auto* parts = reply.array();
    return parts && !parts->empty() && (*parts)[0].intValue() && *(*parts)[0].intValue() == 1;
}

// Whether a save that wrote nothing found the key holding exactly `bytes`
// as a value of `type` ({0, type, digest}).
bool foundHolding(const RESPValue& reply, const QByteArray& bytes, const QByteArray& type)
{
    const auto* parts = reply.array();
    if (!parts || parts->size() < 3 || madeBy(reply))
        return false;
    const auto text = [&](std::size_t i) {
        const std::string_view part = (*parts)[i].bytesView();
        return QByteArray(part.data(), qsizetype(part.size()));
    };
    return text(1) == type &&
           text(2) == QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

} // namespace

bool CheckedValueController::tellWindowOfSave(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& name,
                                              std::int64_t db, const vantor::Result<RESPValue>& reply,
                                              const QByteArray& bytes, const std::optional<QByteArray>& earlierOfType)
{
    if (!reply.ok())
        return tellWindowOfWrite(redis, name, db, reply.error());
    if (madeBy(reply.value()))
        return tellWindowOfWrite(redis, name, db, GoneWriteOutcome::made);
    // If an earlier save of the same bytes went unanswered and the key now holds them, that save
    // is reported as made instead of as someone else's change.
    return tellWindowOfWrite(redis, name, db,
                             earlierOfType && foundHolding(reply.value(), bytes, *earlierOfType)
                                 ? GoneWriteOutcome::earlierSaveMade
                                 : GoneWriteOutcome::changedMeanwhile);
}

void CheckedValueController::finishSave(quint64 request, const vantor::Result<RESPValue>& reply,
                                        const QByteArray& bytes, const Expected& expected)
{
    if (request != request_)
        return;
    // Set before any signal below, so that slots can ask lastSaveMade().
    lastSaveMade_ = reply.ok() && madeBy(reply.value());
    // A view that has closed (the window moved to another database) or that
    // the user left while the save was on its way cannot say it; its window
    // does, saved or not.
    const bool left = std::exchange(outcomesToWindow_, false);
    const std::optional<QByteArray> earlierOfType = unanswered_ == bytes ? std::optional(loaded_.type) : std::nullopt;
    // When no window takes the message, the outcome goes on to the usual signals below.
    if ((left || (viewShown && !viewShown())) &&
        tellWindowOfSave(context_.redis, context_.name, context_.db, reply, bytes, earlierOfType)) {
        setState(State::loaded);
        if (!reply.ok()) {
            // Without an answer the write may or may not have happened. Keeping the bytes lets a
            // later save of them recognize its own work.
            if (isUnansweredError(reply.error()))
                unanswered_ = bytes;
            return;
        }
        if (madeBy(reply.value()) || (earlierOfType && foundHolding(reply.value(), bytes, *earlierOfType))) {
            unanswered_.reset();
            emit saved();
            readBack(bytes, reply.value());
        }
        // A conflict found here is not kept for overwrite() and nothing is asked, as the window
        // has told the outcome.
        return;
    }
    if (!reply.ok()) {
        setState(State::loaded);
        if (isUnansweredError(reply.error()))
            unanswered_ = bytes;
        if (const auto alert = valueSaveAlert(reply.error()))
            emit saveFailed(alert->messageText, alert->informativeText);
        return;
    }
    const auto* parts = reply.value().array();
    if (!parts || parts->empty() || !(*parts)[0].intValue()) {
        setState(State::loaded);
        emit saveFailed(tr("Unable to save"), tr("The server gave an unexpected reply. Refresh to see the value."));
        return;
    }
    if (*(*parts)[0].intValue() != 1) {
        setState(State::loaded);
        const auto text = [&](std::size_t i) {
            const std::string_view part = parts->size() > i ? (*parts)[i].bytesView() : std::string_view();
            return QByteArray(part.data(), qsizetype(part.size()));
        };
        const Expected found{text(1), text(2)};
        if (found.type == "none" && expected.type != "none") {
            if (confirmRecreate) {
                QPointer<CheckedValueController> self(this);
                confirmRecreate([self, bytes, found](bool recreate) {
                    // The answer can come much later; it is dropped if a load or another save is
                    // under way by then.
                    if (!self || self->state_ != State::loaded)
                        return;
                    // found has the type "none", so this save writes only if the key is still
                    // absent.
                    if (recreate)
                        self->sendSet(bytes, found);
                    else
                        emit self->saveFailed(tr("Unable to save"), tr("The key no longer exists. Nothing was saved."));
                });
                return;
            }
            emit saveFailed(tr("Unable to save"), tr("The key no longer exists. Nothing was saved."));
            return;
        }
        // The save that was sent and not answered was made: the key holds
        // exactly this typing, and nobody else changed it since.
        if (unanswered_ == bytes && found.type == loaded_.type &&
            found.digest == sha1Hex(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
            unanswered_.reset();
            emit earlierSaveMade();
            // A reply of the {1} form stands for the missing answer, so the read-back runs as
            // after any save that was made.
            readBack(bytes, scriptReply(1, {found.type, found.digest}));
            return;
        }
        // Stored before the signal, so that a slot may call overwrite() at once.
        conflict_ = Conflict{bytes, found};
        emit conflict(QString::fromUtf8(found.type));
        return;
    }
    unanswered_.reset();
    RatingManager::shared().addEvent(ReviewEvent::moderate);
    RatingManager::shared().checkReviewRequest();
    // The state is still State::saving here; readBack moves it straight to State::loading.
    emit saved();
    readBack(bytes, reply.value());
}

} // namespace dravo
