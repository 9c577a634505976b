#include "values/StringValueController.h"

#include "model/DravoError.h"
#include "model/RatingManager.h"
#include "platform/MainThreadExecutor.h"
#include "values/ValueBytes.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QThreadPool>

namespace dravo {

using vantor::RESPValue;

namespace {

// KEYS[1] key; ARGV the type and SHA-1 of the value as loaded ("none" and ""
// for a key that did not exist), the new value, "KEEPTTL" to keep the TTL
// with SET … KEEPTTL. Returns {1} when written, else {0, type, SHA-1} of
// what the key holds now. Servers before 6.0 refuse KEEPTTL: the TTL is
// then read before the write and set again after it.
const char* const checkedSetScript =
    "local t = redis.call('TYPE', KEYS[1])['ok']\n"
    "local digest = ''\n"
    "if t == 'string' then digest = redis.sha1hex(redis.call('GET', KEYS[1])) end\n"
    "if t ~= ARGV[1] or digest ~= ARGV[2] then return {0, t, digest} end\n"
    "if t == 'none' then\n"
    "  redis.call('SET', KEYS[1], ARGV[3])\n"
    "  return {1}\n"
    "end\n"
    "if ARGV[4] == 'KEEPTTL' then\n"
    "  local r = redis.pcall('SET', KEYS[1], ARGV[3], 'KEEPTTL')\n"
    "  if type(r) ~= 'table' or not r['err'] then return {1} end\n"
    "end\n"
    "local ttl = redis.call('PTTL', KEYS[1])\n"
    "redis.call('SET', KEYS[1], ARGV[3])\n"
    "if ttl > 0 then redis.call('PEXPIRE', KEYS[1], ttl) end\n"
    "return {1}\n";

QByteArray sha1Hex(const char* data, qsizetype size)
{
    return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Sha1).toHex();
}

} // namespace

StringValueController::StringValueController(KeyContentContext context, QObject* parent)
    : QObject(parent), context_(std::move(context))
{
}

void StringValueController::setState(State state)
{
    state_ = state;
    emit stateChanged();
}

void StringValueController::load()
{
    if (!context_.redis)
        return;
    const quint64 request = ++request_;
    setState(State::loading);
    QPointer<StringValueController> self(this);
    // A large value stays in the reply's buffer: the views get the bytes
    // without a copy, and the reply lives as long as they need it.
    struct Read {
        bool null = false;
        QByteArray bytes;
        BytesKeeper keeper;
        QByteArray digest;
    };
    auto read = context_.redis->send(QStringLiteral("GET"), {context_.name}).map([](const RESPValue& value) {
        Read read;
        read.null = value.isNull();
        const std::string_view bytes = value.bytesView();
        if (qsizetype(bytes.size()) < sharedReplyMinimum) {
            // What a save compares the stored value with, made here, off the
            // main thread; a large value's digest is made on the thread pool
            // while the value is shown.
            if (!read.null)
                read.digest = sha1Hex(bytes.data(), qsizetype(bytes.size()));
            read.bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
            return read;
        }
        auto reply = std::make_shared<const RESPValue>(value); // shares the buffer
        const std::string_view held = reply->bytesView();
        read.bytes = QByteArray::fromRawData(held.data(), qsizetype(held.size()));
        read.keeper = std::move(reply);
        return read;
    });
    hopToMainThread(read).whenComplete([self, request](const vantor::Result<Read>& reply) {
            if (!self || request != self->request_)
                return;
            if (!reply.ok()) {
                const QString message = QString::fromStdString(reply.error().message());
                self->value_.reset();
                self->valueKeeper_.reset();
                self->loadError_ = DravoError::wrap(reply.error()).errorDescription();
                if (self->loadError_.isEmpty())
                    self->loadError_ = message;
                self->setState(State::failed);
                if (message.contains(QLatin1String("WRONGTYPE")) && self->wrongTypeCallback)
                    self->wrongTypeCallback();
                return;
            }
            self->exists_ = !reply.value().null;
            self->loaded_ = self->exists_ ? Expected{"string", reply.value().digest} : Expected{"none", {}};
            self->pendingDigest_.reset();
            if (reply.value().keeper) {
                auto [promise, digest] = vantor::Promise<QByteArray>::withFuture(MainThreadExecutor::shared());
                self->pendingDigest_ = digest;
                QThreadPool::globalInstance()->start(
                    [promise = std::move(promise), bytes = reply.value().bytes, keeper = reply.value().keeper]() mutable {
                        std::move(promise).succeed(sha1Hex(bytes.constData(), bytes.size()));
                    });
            }
            self->conflict_.reset();
            self->value_ = reply.value().bytes;
            self->valueKeeper_ = reply.value().keeper;
            self->loadError_.clear();
            self->setState(State::loaded);
            emit self->valueLoaded();
        });
}

bool StringValueController::save(const QByteArray& bytes)
{
    if (state_ != State::loaded || !context_.redis)
        return false;
    conflict_.reset();
    // The command history keeps the arguments: never a view of a reply.
    withLoadedDigest([this, owned = ownedBytes(bytes)] { sendSet(owned, loaded_); });
    return true;
}

void StringValueController::withLoadedDigest(std::function<void()> send)
{
    if (!pendingDigest_)
        return send();
    const vantor::Future<QByteArray> digest = *std::exchange(pendingDigest_, std::nullopt);
    const quint64 request = ++request_;
    setState(State::saving);
    QPointer<StringValueController> self(this);
    digest.whenComplete([self, request, send = std::move(send)](const vantor::Result<QByteArray>& made) {
        // Another load or save came meanwhile: this one is dropped.
        if (!self || request != self->request_)
            return;
        self->loaded_.digest = made.value();
        send();
    });
}

bool StringValueController::overwrite()
{
    if (state_ != State::loaded || !context_.redis || !conflict_)
        return false;
    const Conflict conflict = *std::exchange(conflict_, std::nullopt);
    sendSet(conflict.bytes, conflict.found);
    return true;
}

void StringValueController::sendSet(const QByteArray& bytes, const Expected& expected)
{
    const quint64 request = ++request_;
    setState(State::saving);
    QPointer<StringValueController> self(this);
    hopToMainThread(context_.redis->send(QStringLiteral("EVAL"),
                                         {QString::fromLatin1(checkedSetScript), 1, context_.name, expected.type,
                                          expected.digest, bytes,
                                          tryKeepTtl ? QStringLiteral("KEEPTTL") : QStringLiteral("")}))
        .whenComplete([self, request, bytes, expected](const vantor::Result<RESPValue>& reply) {
            if (self)
                self->finishSave(request, reply, bytes, expected);
        });
}

void StringValueController::finishSave(quint64 request, const vantor::Result<RESPValue>& reply,
                                       const QByteArray& bytes, const Expected& expected)
{
    if (request != request_)
        return;
    if (!reply.ok()) {
        setState(State::loaded);
        const DravoError error = DravoError::wrap(reply.error());
        if (const auto alert = error.makeAlert())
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
            const std::string_view bytes = parts->size() > i ? (*parts)[i].bytesView() : std::string_view();
            return QByteArray(bytes.data(), qsizetype(bytes.size()));
        };
        const Expected found{text(1), text(2)};
        if (found.type == "none" && expected.type != "none") {
            if (confirmRecreate) {
                QPointer<StringValueController> self(this);
                confirmRecreate([self, bytes, found](bool recreate) {
                    if (!self || self->state_ != State::loaded)
                        return;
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
        conflict_ = Conflict{bytes, found};
        emit conflict(QString::fromUtf8(found.type));
        return;
    }
    RatingManager::shared().addEvent(ReviewEvent::moderate);
    RatingManager::shared().checkReviewRequest();
    load();
}

} // namespace dravo
