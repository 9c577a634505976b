#include "values/ReJsonValueController.h"

#include "encoding/JSONFormatter.h"
#include "model/DravoError.h"
#include "model/RatingManager.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace dravo {

using vantor::RESPValue;

ReJsonValueController::ReJsonValueController(KeyContentContext context, QObject* parent)
    : QObject(parent), context_(std::move(context))
{
}

void ReJsonValueController::setState(State state)
{
    state_ = state;
    emit stateChanged();
}

void ReJsonValueController::load()
{
    if (!context_.redis)
        return;
    const quint64 request = ++request_;
    setState(State::loading);
    QPointer<ReJsonValueController> self(this);
    hopToMainThread(context_.redis->send(QStringLiteral("JSON.GET"), {context_.name}))
        .whenComplete([self, request](const vantor::Result<RESPValue>& reply) {
            if (!self || request != self->request_)
                return;
            if (!reply.ok()) {
                const QString message = QString::fromStdString(reply.error().message());
                self->text_.reset();
                self->loadError_ = DravoError::wrap(reply.error()).errorDescription();
                if (self->loadError_.isEmpty())
                    self->loadError_ = message;
                self->setState(State::failed);
                if (message.contains(QLatin1String("WRONGTYPE")) && self->wrongTypeCallback)
                    self->wrongTypeCallback();
                return;
            }
            self->exists_ = !reply.value().isNull();
            const auto s = reply.value().string();
            const QString raw = s ? QString::fromStdString(*s) : QString();
            const bool parseUnicode = SettingsStore::standard().boolean(QStringLiteral("parseUnicodeSequence"));
            QThreadPool::globalInstance()->start([self, request, raw, parseUnicode] {
                QString pretty = JSONFormatter::prettyPrint(raw, u"  ", parseUnicode);
                QMetaObject::invokeMethod(
                    qApp,
                    [self, request, pretty = std::move(pretty)] {
                        if (!self || request != self->request_)
                            return;
                        self->text_ = pretty;
                        self->loadError_.clear();
                        self->setState(State::loaded);
                        emit self->documentLoaded();
                    },
                    Qt::QueuedConnection);
            });
        });
}

bool ReJsonValueController::save(const QString& text)
{
    if (state_ != State::loaded || !context_.redis)
        return false;
    sendSet(text, exists_);
    return true;
}

void ReJsonValueController::sendSet(const QString& text, bool keyExisted)
{
    const quint64 request = ++request_;
    setState(State::saving);
    QPointer<ReJsonValueController> self(this);
    // XX: the root exists only while the key does; NX: no key appeared meanwhile.
    hopToMainThread(context_.redis->send(QStringLiteral("JSON.SET"),
                                         {context_.name, QStringLiteral("$"), text.toUtf8(),
                                          keyExisted ? QStringLiteral("XX") : QStringLiteral("NX")}))
        .whenComplete([self, request, text, keyExisted](const vantor::Result<RESPValue>& reply) {
            if (!self || request != self->request_)
                return;
            self->setState(State::loaded);
            if (!reply.ok()) {
                if (const auto alert = DravoError::wrap(reply.error()).makeAlert())
                    emit self->saveFailed(alert->messageText, alert->informativeText);
                return;
            }
            if (reply.value().isNull()) {
                if (keyExisted && self->confirmRecreate) {
                    self->confirmRecreate([self, text](bool recreate) {
                        if (!self || self->state_ != State::loaded)
                            return;
                        if (recreate)
                            self->sendSet(text, false);
                        else
                            emit self->saveFailed(tr("Unable to save"), tr("The key no longer exists. Nothing was saved."));
                    });
                    return;
                }
                emit self->saveFailed(tr("Unable to save"),
                                      keyExisted ? tr("The key no longer exists. Nothing was saved.")
                                                 : tr("A key with this name was created meanwhile. It was not "
                                                      "overwritten; refresh to see its value."));
                return;
            }
            RatingManager::shared().addEvent(ReviewEvent::moderate);
            RatingManager::shared().checkReviewRequest();
            self->load();
        });
}

} // namespace dravo
