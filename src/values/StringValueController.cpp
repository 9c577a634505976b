#include "values/StringValueController.h"

#include "model/DravoError.h"
#include "model/RatingManager.h"
#include "platform/MainThreadExecutor.h"
#include "values/ValueBytes.h"

#include <QPointer>

namespace dravo {

using vantor::RESPValue;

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
    };
    auto read = context_.redis->send(QStringLiteral("GET"), {context_.name}).map([](const RESPValue& value) {
        Read read;
        read.null = value.isNull();
        const std::string_view bytes = value.bytesView();
        if (qsizetype(bytes.size()) < sharedReplyMinimum) {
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
    // The command history keeps the arguments: never a view of a reply.
    sendSet(ownedBytes(bytes), exists_);
    return true;
}

void StringValueController::sendSet(const QByteArray& bytes, bool keyExisted)
{
    const quint64 request = ++request_;
    setState(State::saving);
    // XX KEEPTTL: the TTL stays and a vanished key is not recreated; NX: a key
    // that appeared meanwhile is not overwritten.
    RedisArgs args{context_.name, bytes};
    if (keyExisted) {
        args.emplace_back(QStringLiteral("XX"));
        args.emplace_back(QStringLiteral("KEEPTTL"));
    } else {
        args.emplace_back(QStringLiteral("NX"));
    }
    QPointer<StringValueController> self(this);
    hopToMainThread(context_.redis->send(QStringLiteral("SET"), std::move(args)))
        .whenComplete([self, request, bytes, keyExisted](const vantor::Result<RESPValue>& reply) {
            if (self)
                self->finishSave(request, reply, bytes, keyExisted);
        });
}

void StringValueController::finishSave(quint64 request, const vantor::Result<RESPValue>& reply,
                                       const QByteArray& bytes, bool keyExisted)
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
    if (reply.value().isNull()) {
        setState(State::loaded);
        if (keyExisted) {
            if (confirmRecreate) {
                QPointer<StringValueController> self(this);
                confirmRecreate([self, bytes](bool recreate) {
                    if (!self || self->state_ != State::loaded)
                        return;
                    if (recreate)
                        self->sendSet(bytes, false);
                    else
                        emit self->saveFailed(tr("Unable to save"), tr("The key no longer exists. Nothing was saved."));
                });
                return;
            }
            emit saveFailed(tr("Unable to save"), tr("The key no longer exists. Nothing was saved."));
        } else {
            emit saveFailed(tr("Unable to save"),
                            tr("A key with this name was created meanwhile. It was not overwritten; "
                               "refresh to see its value."));
        }
        return;
    }
    RatingManager::shared().addEvent(ReviewEvent::moderate);
    RatingManager::shared().checkReviewRequest();
    load();
}

} // namespace dravo
