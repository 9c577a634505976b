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
// "" for a key that did not exist), the new document. Returns {1, "json",
// SHA-1 of the document as the server keeps it} when written, else {0,
// type, SHA-1} of what the key holds now. A key of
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
    "return {1, 'json', redis.sha1hex(redis.call('JSON.GET', KEYS[1]))}\n";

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

std::optional<CheckedValueController::Expected> ReJsonValueController::writtenValue(const QByteArray&,
                                                                                    const RESPValue& reply) const
{
    // The transaction tells only that it wrote: the document read back is
    // what a later save compares with then.
    const auto* parts = reply.array();
    if (!parts || parts->size() < 3 || (*parts)[1].bytesView() != std::string_view("json"))
        return std::nullopt;
    const std::string_view digest = (*parts)[2].bytesView();
    if (digest.empty())
        return std::nullopt;
    return Expected{"json", QByteArray(digest.data(), qsizetype(digest.size()))};
}

CheckedServerWrite ReJsonValueController::saveWrite(const QByteArray& bytes, const Expected& expected) const
{
    const QByteArray key = context().name;
    CheckedServerWrite write;
    write.script = checkedSetScript;
    write.keyAndArgs = {key, expected.type, expected.digest, bytes};
    write.written = scriptReply(1, {});
    write.severalSteps = true;
    // The same as a transaction: JSON.SET keeps the TTL; a key of another
    // type is deleted first and its TTL set again.
    WatchedTransaction& transaction = write.transaction;
    transaction.key = key;
    transaction.reads = {{QStringLiteral("TYPE"), {key}}, {QStringLiteral("JSON.GET"), {key}},
                         {QStringLiteral("PTTL"), {key}}};
    const PendingCommand set{QStringLiteral("JSON.SET"), {key, QStringLiteral("$"), bytes}};
    transaction.writes = {set};
    transaction.check = [key, expected, set](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
        const auto type = readBytes(reads[0]);
        if (!type.ok())
            return type.error();
        QByteArray found = type.value().value_or(QByteArray());
        QByteArray digest;
        if (found.toUpper() == "REJSON-RL") {
            found = "json";
            const auto document = readBytes(reads[1]);
            if (!document.ok())
                return document.error();
            // The key went (or changed its type) between TYPE and JSON.GET.
            if (!document.value())
                found = "none";
            else
                digest = sha1Hex(std::string_view(document.value()->constData(), std::size_t(document.value()->size())));
        }
        if (found != expected.type || digest != expected.digest)
            return WatchedTransaction::Decision{scriptReply(0, {found, digest}), std::nullopt};
        if (found == "json" || found == "none")
            return WatchedTransaction::Decision{};
        std::vector<PendingCommand> replace{{QStringLiteral("DEL"), {key}}, set};
        const qint64 ttl = reads[2].ok() ? reads[2].value().intValue().value_or(-1) : -1;
        if (ttl > 0)
            replace.push_back({QStringLiteral("PEXPIRE"), {key, ttl}});
        return WatchedTransaction::Decision{std::nullopt, std::move(replace)};
    };
    return write;
}

} // namespace dravo
