#include "values/ReJsonValueController.h"

#include "encoding/JSONFormatter.h"
#include "model/DravoError.h"
#include "model/RatingManager.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QPointer>
#include <QThreadPool>

namespace dravo {

using vantor::RESPValue;

namespace {

// KEYS[1] key; ARGV the type and SHA-1 of the document as loaded ("none" and
// "" for a key that did not exist), the new document. Returns {1} when
// written, else {0, type, SHA-1} of what the key holds now. A key of
// another type (an overwrite the user chose) is replaced; the TTL stays.
const char* const checkedSetScript =
    "local t = redis.call('TYPE', KEYS[1])['ok']\n"
    "local digest = ''\n"
    "if string.upper(t) == 'REJSON-RL' then\n"
    "  t = 'json'\n"
    "  digest = redis.sha1hex(redis.call('JSON.GET', KEYS[1]))\n"
    "end\n"
    "if t ~= ARGV[1] or digest ~= ARGV[2] then return {0, t, digest} end\n"
    "local ttl = redis.call('PTTL', KEYS[1])\n"
    "if t ~= 'json' and t ~= 'none' then redis.call('DEL', KEYS[1]) end\n"
    "redis.call('JSON.SET', KEYS[1], '$', ARGV[3])\n"
    "if ttl > 0 and redis.call('PTTL', KEYS[1]) < 0 then redis.call('PEXPIRE', KEYS[1], ttl) end\n"
    "return {1}\n";

} // namespace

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
            const std::string_view bytes = reply.value().bytesView();
            self->loaded_ = Expected{"none", {}};
            if (self->exists_)
                self->loaded_ = Expected{"json", QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                                          QCryptographicHash::Sha1)
                                                     .toHex()};
            self->conflict_.reset();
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
    conflict_.reset();
    sendSet(text, loaded_);
    return true;
}

bool ReJsonValueController::overwrite()
{
    if (state_ != State::loaded || !context_.redis || !conflict_)
        return false;
    const Conflict conflict = *std::exchange(conflict_, std::nullopt);
    sendSet(conflict.text, conflict.found);
    return true;
}

void ReJsonValueController::sendSet(const QString& text, const Expected& expected)
{
    const quint64 request = ++request_;
    setState(State::saving);
    QPointer<ReJsonValueController> self(this);
    hopToMainThread(context_.redis->send(QStringLiteral("EVAL"), {QString::fromLatin1(checkedSetScript), 1,
                                                                  context_.name, expected.type, expected.digest,
                                                                  text.toUtf8()}))
        .whenComplete([self, request, text, expected](const vantor::Result<RESPValue>& reply) {
            if (!self || request != self->request_)
                return;
            self->setState(State::loaded);
            if (!reply.ok()) {
                if (const auto alert = DravoError::wrap(reply.error()).makeAlert())
                    emit self->saveFailed(alert->messageText, alert->informativeText);
                return;
            }
            const auto* parts = reply.value().array();
            if (!parts || parts->empty() || !(*parts)[0].intValue()) {
                emit self->saveFailed(tr("Unable to save"),
                                      tr("The server gave an unexpected reply. Refresh to see the value."));
                return;
            }
            if (*(*parts)[0].intValue() != 1) {
                const auto part = [&](std::size_t i) {
                    const std::string_view bytes = parts->size() > i ? (*parts)[i].bytesView() : std::string_view();
                    return QByteArray(bytes.data(), qsizetype(bytes.size()));
                };
                const Expected found{part(1), part(2)};
                if (found.type == "none" && expected.type != "none") {
                    if (self->confirmRecreate) {
                        self->confirmRecreate([self, text, found](bool recreate) {
                            if (!self || self->state_ != State::loaded)
                                return;
                            if (recreate)
                                self->sendSet(text, found);
                            else
                                emit self->saveFailed(tr("Unable to save"),
                                                      tr("The key no longer exists. Nothing was saved."));
                        });
                        return;
                    }
                    emit self->saveFailed(tr("Unable to save"), tr("The key no longer exists. Nothing was saved."));
                    return;
                }
                self->conflict_ = Conflict{text, found};
                emit self->conflict(QString::fromUtf8(found.type));
                return;
            }
            RatingManager::shared().addEvent(ReviewEvent::moderate);
            RatingManager::shared().checkReviewRequest();
            self->load();
        });
}

} // namespace dravo
