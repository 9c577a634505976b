#include "values/StringValueController.h"

#include "platform/MainThreadExecutor.h"
#include "values/ValueBytes.h"

#include <QPointer>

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

} // namespace

StringValueController::StringValueController(KeyContentContext context, QObject* parent)
    : CheckedValueController(std::move(context), parent)
{
}

void StringValueController::read(quint64 request)
{
    receive(request, sendGet(request), context().name);
}

void StringValueController::receive(quint64 request, vantor::Future<RESPValue> reply, QByteArray sentName)
{
    QPointer<StringValueController> self(this);
    // A large value stays in the reply's buffer: the views get the bytes
    // without a copy, and the reply lives as long as they need it.
    struct Read {
        bool null = false;
        QByteArray bytes;
        BytesKeeper keeper;
        QByteArray digest;
    };
    auto read = reply.map([](const RESPValue& value) {
        Read read;
        read.null = value.isNull();
        const std::string_view bytes = value.bytesView();
        if (qsizetype(bytes.size()) < sharedReplyMinimum) {
            // What a save compares the stored value with, made here, off the
            // main thread; a large value's digest is made on the thread pool
            // while the value is shown.
            if (!read.null)
                read.digest = sha1Hex(bytes);
            read.bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
            return read;
        }
        auto reply = std::make_shared<const RESPValue>(value); // shares the buffer
        const std::string_view held = reply->bytesView();
        read.bytes = QByteArray::fromRawData(held.data(), qsizetype(held.size()));
        read.keeper = std::move(reply);
        return read;
    });
    hopToMainThread(read).whenComplete([self, request, sentName](const vantor::Result<Read>& reply) {
        if (!self || !self->isCurrent(request))
            return;
        if (reply.ok() && reply.value().null && self->context().name != sentName) {
            // Renamed here while the read was on its way (the view follows
            // the key's new name): read it under that name. A key renamed
            // or deleted by another client is gone for the view.
            const QByteArray name = self->context().name;
            self->receive(request, self->context().redis->send(QStringLiteral("GET"), {name}), name);
            return;
        }
        if (!reply.ok()) {
            self->value_.reset();
            self->valueKeeper_.reset();
            self->failLoad(reply.error());
            return;
        }
        const bool exists = !reply.value().null;
        self->setLoaded(exists, exists ? Expected{"string", reply.value().digest} : Expected{"none", {}});
        if (reply.value().keeper)
            self->digestLater(reply.value().bytes, reply.value().keeper);
        self->value_ = reply.value().bytes;
        self->valueKeeper_ = reply.value().keeper;
        self->setState(State::loaded);
        emit self->valueLoaded();
    });
}

vantor::Future<RESPValue> StringValueController::sendGet(quint64 request)
{
    const std::shared_ptr<AuditableRedis> redis = context().redis;
    const QByteArray name = context().name;
    if (!readsFirstPart || loadFollowedSave())
        return redis->send(QStringLiteral("GET"), {name});
    // Two short commands in one round trip: the value's length and its
    // first part. A part shorter than asked for is the whole value, read
    // in one step. Otherwise a long value's part is shown while its whole
    // is read (sent only now: a server makes the whole reply before it
    // sends anything of the replies of commands read with it). An empty
    // part leaves missing and empty to GET, and so does a failed STRLEN or
    // GETRANGE (another type, a command the user may not run).
    auto [whole, wholeReply] = vantor::Promise<RESPValue>::withFuture(redis->eventLoop());
    QPointer<StringValueController> self(this);
    auto length = redis->send(QStringLiteral("STRLEN"), {name});
    auto part = redis->send(QStringLiteral("GETRANGE"), {name, QStringLiteral("0"), QString::number(firstPartLength - 1)});
    length.whenComplete([self, request, redis, name, part, whole = std::move(whole)](
                            const vantor::Result<RESPValue>& length) {
        part.whenComplete([self, request, redis, name, whole,
                           longValue = length.ok() && length.value().intValue().value_or(0) >= partFirstMinimum](
                              const vantor::Result<RESPValue>& part) {
            const auto sendWhole = [&] { redis->send(QStringLiteral("GET"), {name}).cascade(whole); };
            if (!part.ok() || part.value().isNull())
                return sendWhole();
            const std::string_view bytes = part.value().bytesView();
            if (!bytes.empty() && qint64(bytes.size()) < firstPartLength)
                return whole.succeed(part.value());
            if (longValue && !bytes.empty()) {
                MainThreadExecutor::shared().execute(
                    [self, request, bytes = QByteArray(bytes.data(), qsizetype(bytes.size()))] {
                        // Only while the whole is still on its way.
                        if (self && self->isCurrent(request) && self->state() == State::loading)
                            emit self->partLoaded(bytes);
                    });
            }
            sendWhole();
        });
    });
    return wholeReply;
}

bool StringValueController::save(const QByteArray& bytes)
{
    if (state() != State::loaded)
        return false;
    // The command history keeps the arguments: never a view of a reply.
    return saveBytes(ownedBytes(bytes));
}

std::optional<CheckedValueController::Expected> StringValueController::writtenValue(const QByteArray&,
                                                                                   const RESPValue&) const
{
    return Expected{"string", {}};
}

CheckedServerWrite StringValueController::saveWrite(const QByteArray& bytes, const Expected& expected) const
{
    const QByteArray key = context().name;
    CheckedServerWrite write;
    write.script = checkedSetScript;
    write.keyAndArgs = {key, expected.type, expected.digest, bytes,
                        tryKeepTtl ? QStringLiteral("KEEPTTL") : QStringLiteral("")};
    write.written = scriptReply(1, {});
    // The same as a transaction: the type and value compared after WATCH;
    // the TTL kept by SET … KEEPTTL, or else read and set again.
    const bool keepTtl = tryKeepTtl;
    WatchedTransaction& transaction = write.transaction;
    transaction.key = key;
    transaction.reads = {{QStringLiteral("TYPE"), {key}}, {QStringLiteral("GET"), {key}}};
    if (!keepTtl)
        transaction.reads.push_back({QStringLiteral("PTTL"), {key}});
    transaction.writes = {{QStringLiteral("SET"), keepTtl ? RedisArgs{key, bytes, QStringLiteral("KEEPTTL")}
                                                          : RedisArgs{key, bytes}}};
    transaction.check = [key, expected, keepTtl,
                         writes = transaction.writes](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
        const auto type = readBytes(reads[0]);
        if (!type.ok())
            return type.error();
        QByteArray found = type.value().value_or(QByteArray());
        QByteArray digest;
        if (found == "string") {
            const auto value = readBytes(reads[1]);
            if (!value.ok())
                return value.error();
            // The key went (or changed its type) between TYPE and GET.
            if (!value.value())
                found = "none";
            else
                digest = sha1Hex(std::string_view(value.value()->constData(), std::size_t(value.value()->size())));
        }
        if (found != expected.type || digest != expected.digest)
            return WatchedTransaction::Decision{scriptReply(0, {found, digest}), std::nullopt};
        if (keepTtl || found == "none")
            return WatchedTransaction::Decision{};
        const qint64 ttl = reads[2].ok() ? reads[2].value().intValue().value_or(-1) : -1;
        auto withTtl = writes;
        if (ttl > 0)
            withTtl.push_back({QStringLiteral("PEXPIRE"), {key, ttl}});
        return WatchedTransaction::Decision{std::nullopt, std::move(withTtl)};
    };
    return write;
}

} // namespace dravo
