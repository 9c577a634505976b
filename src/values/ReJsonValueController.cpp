#include "values/ReJsonValueController.h"

#include "encoding/JSONFormatter.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"
#include "platform/ThreadPool.h"
#include "runtime/Sanitizers.h"
#include "values/ScriptSteps.h"

#include <QCoreApplication>
#include <QPointer>

namespace dravo {

using vantor::RESPValue;

namespace {

// KEYS[1] key; ARGV the type and SHA-1 of the document as loaded ("none" and
// "" for a key that did not exist), the new document. Returns {1} when
// written, else {0, type, SHA-1} of what the key holds now. A key of
// another type (an overwrite the user chose) is replaced; the TTL stays. A
// replacement the user may not finish writes nothing.
const char* const checkedSetScript = DRAVO_LUA_REFUSE_ANY_STEP
    "local t = redis.call('TYPE', KEYS[1])['ok']\n"
    "local digest = ''\n"
    "if string.upper(t) == 'REJSON-RL' then\n"
    "  t = 'json'\n"
    "  digest = redis.sha1hex(redis.call('JSON.GET', KEYS[1]))\n"
    "end\n"
    "if t ~= ARGV[1] or digest ~= ARGV[2] then return {0, t, digest} end\n"
    "local ttl = redis.call('PTTL', KEYS[1])\n"
    "if t ~= 'json' and t ~= 'none' then\n"
    "  local steps = {{'DEL', KEYS[1]}, {'JSON.SET', KEYS[1], '$', ARGV[3]}}\n"
    "  if ttl > 0 then steps[3] = {'PEXPIRE', KEYS[1], ttl} end\n"
    "  refuseAnyStep(unpack(steps))\n"
    "  redis.call('DEL', KEYS[1])\n"
    "end\n"
    "redis.call('JSON.SET', KEYS[1], '$', ARGV[3])\n"
    "if ttl > 0 and redis.call('PTTL', KEYS[1]) < 0 then redis.call('PEXPIRE', KEYS[1], ttl) end\n"
    "return {1}\n";

} // namespace

ReJsonValueController::ReJsonValueController(KeyContentContext context, QObject* parent)
    : CheckedValueController(std::move(context), parent)
{
}

void ReJsonValueController::read(quint64 request)
{
    QPointer<ReJsonValueController> self(this);
    hopToMainThread(context().redis->send(QStringLiteral("JSON.GET"), {context().name}))
        .whenComplete([self, request](const vantor::Result<RESPValue>& reply) {
            if (!self || !self->isCurrent(request))
                return;
            if (!reply.ok()) {
                self->text_.reset();
                self->failLoad(reply.error());
                return;
            }
            const bool exists = !reply.value().isNull();
            self->setLoaded(exists,
                            exists ? Expected{"json", sha1Hex(reply.value().bytesView())} : Expected{"none", {}});
            const auto s = reply.value().string();
            const QString raw = s ? QString::fromStdString(*s) : QString();
            const bool parseUnicode = SettingsStore::standard().boolean(QStringLiteral("parseUnicodeSequence"));
            startInThreadPool([self, request, raw, parseUnicode] {
                QString pretty = JSONFormatter::prettyPrint(raw, u"  ", parseUnicode);
                QMetaObject::invokeMethod(
                    qApp,
                    vantor::handedOff([self, request, pretty = std::move(pretty)] {
                        if (!self || !self->isCurrent(request))
                            return;
                        self->text_ = pretty;
                        self->setState(State::loaded);
                        emit self->documentLoaded();
                    }),
                    Qt::QueuedConnection);
            });
        });
}

bool ReJsonValueController::save(const QString& text)
{
    if (state() != State::loaded)
        return false;
    return saveBytes(text.toUtf8());
}

RedisArgs ReJsonValueController::saveArguments(const QByteArray& bytes, const Expected& expected) const
{
    return {QString::fromLatin1(checkedSetScript), 1, context().name, expected.type, expected.digest, bytes};
}

} // namespace dravo
