#include "values/CheckedServerWrite.h"

#include "values/ScriptSteps.h"

#include "connect/DatabaseBoundRedis.h"
#include "connect/WindowRedis.h"

#include <QRegularExpression>

#include <algorithm>

#include <mutex>
#include <vector>

namespace dravo {

using vantor::RESPValue;

namespace {

// What the scripts of one connection found out about its server. A window's
// client is looked up by its connection of the moment: a Reconnect learns
// again (the user's rights may have changed meanwhile).
struct Learned {
    const AuditableRedis* key;
    std::weak_ptr<const void> alive;
    bool refused = false;
    bool cannotCheck = false;
};

class LearnedRegistry {
public:
    static LearnedRegistry& shared()
    {
        static LearnedRegistry registry;
        return registry;
    }
    Learned find(const AuditableRedis& client)
    {
        const AuditableRedis& redis = behind(client);
        std::lock_guard lock(mutex_);
        prune();
        for (const Learned& entry : entries_)
            if (entry.key == &redis)
                return entry;
        return Learned{&redis, {}};
    }
    void learn(const std::shared_ptr<AuditableRedis>& client, ScriptVerdict verdict)
    {
        const std::shared_ptr<AuditableRedis> redis = WindowRedis::connectionOf(client);
        std::lock_guard lock(mutex_);
        prune();
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Learned& entry) { return entry.key == redis.get(); });
        if (it == entries_.end())
            it = entries_.insert(entries_.end(), Learned{redis.get(), redis});
        (verdict == ScriptVerdict::refused ? it->refused : it->cannotCheck) = true;
    }

private:
    static const AuditableRedis& behind(const AuditableRedis& client)
    {
        const AuditableRedis& unbound = DatabaseBoundRedis::unbound(client);
        if (const auto* window = dynamic_cast<const WindowRedis*>(&unbound))
            if (const std::shared_ptr<AuditableRedis> connection = window->connection())
                return *connection;
        return unbound;
    }
    void prune()
    {
        std::erase_if(entries_, [](const Learned& entry) { return entry.alive.expired(); });
    }
    std::mutex mutex_;
    std::vector<Learned> entries_;
};

// The script's outcome as the caller reads it.
RESPValue asScriptReply(const std::optional<RESPValue>& end, const RESPValue& written)
{
    return end ? *end : written;
}

} // namespace

RESPValue scriptReply(int code, const std::vector<QByteArray>& texts)
{
    RESPValue::Array parts{RESPValue::integer(code)};
    for (const QByteArray& text : texts)
        parts.push_back(RESPValue::bulkBytes(std::string_view(text.constData(), std::size_t(text.size()))));
    return RESPValue::array(std::move(parts));
}

RESPValue scriptNumber(int code) { return RESPValue::integer(code); }

bool isWrongType(const vantor::Result<RESPValue>& reply)
{
    if (reply.ok())
        return false;
    const auto* server = reply.error().as<vantor::RedisError>();
    return server && server->message().find("WRONGTYPE") != std::string::npos;
}

vantor::Result<std::optional<QByteArray>> readBytes(const vantor::Result<RESPValue>& reply)
{
    if (isWrongType(reply))
        return std::optional<QByteArray>();
    if (!reply.ok())
        return reply.error();
    if (reply.value().isNull())
        return std::optional<QByteArray>();
    const std::string_view bytes = reply.value().bytesView();
    return std::optional<QByteArray>(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

CheckedWritePath checkedWritePath(const AuditableRedis& redis, bool severalSteps)
{
    const Learned learned = LearnedRegistry::shared().find(redis);
    if (learned.refused || (severalSteps && learned.cannotCheck))
        return CheckedWritePath::transaction;
    return CheckedWritePath::script;
}

std::optional<ScriptVerdict> scriptVerdict(const vantor::Result<RESPValue>& reply)
{
    if (reply.ok()) {
        const RESPValue& value = reply.value();
        if (value.kind() == RESPValue::Kind::simpleString &&
            value.bytesView() == std::string_view(DRAVO_SCRIPT_CANNOT_CHECK))
            return ScriptVerdict::cannotCheck;
        return std::nullopt;
    }
    const auto* server = reply.error().as<vantor::RedisError>();
    if (!server)
        return std::nullopt;
    // "NOPERM User u has no permissions to run the 'eval' command" (6.0:
    // "this user has no permissions …"), or EVAL renamed away or removed:
    // "ERR unknown command 'EVAL', with args beginning with: …".
    static const QRegularExpression refused(
        QStringLiteral(R"re(^(?:\(Redis\) )?(?:NOPERM .*'(?:eval|evalsha)' command|ERR unknown command '(?:eval|evalsha)'))re"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (refused.match(QString::fromStdString(server->message())).hasMatch())
        return ScriptVerdict::refused;
    return std::nullopt;
}

vantor::Future<RESPValue> sendCheckedWrite(const std::shared_ptr<AuditableRedis>& redis, CheckedServerWrite write,
                                           std::optional<std::int64_t> database)
{
    const RESPValue written = write.written;
    write.transaction.database = database;
    if (checkedWritePath(*redis, write.severalSteps) == CheckedWritePath::transaction)
        return runWatchedTransaction(redis, std::move(write.transaction), write.asked, write.action)
            .map([written](const std::optional<RESPValue>& end) { return asScriptReply(end, written); });
    RedisArgs args{QString::fromLatin1(write.script), 1};
    args.insert(args.end(), write.keyAndArgs.begin(), write.keyAndArgs.end());
    // A script that wrote nothing because the server refuses scripts, or
    // because it cannot check the rights, is followed by the transaction.
    // The user agreed to this write already: it is not asked again.
    const auto instead = [redis, transaction = std::move(write.transaction), written](ScriptVerdict verdict) {
        LearnedRegistry::shared().learn(redis, verdict);
        return runWatchedTransaction(redis, transaction, true).map([written](const std::optional<RESPValue>& end) {
            return asScriptReply(end, written);
        });
    };
    // Alert mode's question first, then the database: a SELECT written
    // before the script (the user chose another database), answered before
    // or while the question was open, means nothing is written.
    vantor::Future<RESPValue> script =
        database ? redis->sendInDatabase(*database, QStringLiteral("EVAL"), std::move(args), std::nullopt,
                                         write.asked, write.action)
                 : redis->send(QStringLiteral("EVAL"), std::move(args), std::nullopt, write.asked, write.action);
    return std::move(script)
        .flatMapError([redis, instead](const vantor::Error& error) -> vantor::Future<RESPValue> {
            if (scriptVerdict(vantor::Result<RESPValue>(error)) == ScriptVerdict::refused)
                return instead(ScriptVerdict::refused);
            return vantor::makeFailedFuture<RESPValue>(redis->eventLoop(), error);
        })
        .flatMap([redis, instead](const RESPValue& reply) -> vantor::Future<RESPValue> {
            if (scriptVerdict(reply) == ScriptVerdict::cannotCheck)
                return instead(ScriptVerdict::cannotCheck);
            return vantor::makeSucceededFuture(redis->eventLoop(), reply);
        });
}

} // namespace dravo
