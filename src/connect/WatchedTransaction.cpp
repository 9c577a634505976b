// clang-format off
// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"
// clang-format on

#include "connect/WatchedTransaction.h"

#include "connect/AuditRedis.h"
#include "connect/ClusterTopology.h"
#include "connect/RedisCluster.h"
#include "connect/WindowRedis.h"
#include "model/DravoError.h"
#include "platform/MainThread.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisError.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <mutex>

namespace dravo {

using vantor::RESPValue;

namespace {

// How often a transaction starts again after a change of its key between
// WATCH and EXEC before it gives up.
constexpr int maxAttempts = 8;

std::mutex hookMutex;
WatchedTransactionHook& hookSlot()
{
    static WatchedTransactionHook hook;
    return hook;
}

WatchedTransactionHook currentHook()
{
    std::lock_guard lock(hookMutex);
    return hookSlot();
}

// The commands of a transaction as a confirmation lists them: WATCH, the
// reads, MULTI, the writes, EXEC.
std::vector<PendingCommand> followingWatch(const WatchedTransaction& transaction)
{
    std::vector<PendingCommand> commands = transaction.reads;
    commands.push_back({QStringLiteral("MULTI"), {}});
    commands.insert(commands.end(), transaction.writes.begin(), transaction.writes.end());
    commands.push_back({QStringLiteral("EXEC"), {}});
    return commands;
}

QString tr(const char* text)
{
    return QCoreApplication::translate("WatchedTransaction", text);
}

using Replies = std::vector<vantor::Result<RESPValue>>;

class Run : public std::enable_shared_from_this<Run> {
public:
    Run(std::shared_ptr<vantor::RedisConnection> connection, std::shared_ptr<AuditRedis> audit,
        WatchedTransaction transaction, vantor::Promise<std::optional<RESPValue>> promise)
        : connection_(std::move(connection)), audit_(std::move(audit)), transaction_(std::move(transaction)),
          promise_(std::move(promise))
    {
    }

    void start()
    {
        auto self = shared_from_this();
        connection_->exclusively([self](std::function<void()> done) {
            self->done_ = std::move(done);
            self->watch();
        });
    }

private:
    // On the loop, during the turn: goes out at once, ahead of the requests
    // that wait for the turn to end.
    vantor::Future<RESPValue> send(const QString& command, const RedisArgs& args)
    {
        auto shared = std::make_shared<const RedisArgs>(args);
        if (audit_)
            audit_->record(command, shared);
        return connection_->sendInTurn(
            vantor::RedisCommand<RESPValue>(command.toStdString(), toRESPValues(*shared)));
    }

    // Whether the connection is in another database than the transaction's.
    bool elsewhere() const
    {
        return transaction_.database && *transaction_.database != connection_->databaseHere();
    }

    // Ends the turn, then the transaction. Once.
    void endTurn()
    {
        if (auto done = std::exchange(done_, nullptr))
            done();
    }
    void fail(const vantor::Error& error)
    {
        endTurn();
        // Before EXEC went out nothing can have been written, whatever the
        // connection did to WATCH, the reads or MULTI.
        promise_.fail(execSent_ ? error : closedBeforeWritingInWords(error));
    }
    // Nothing is written: the WATCH goes, then the transaction ends.
    void unwatchAndFail(const vantor::Error& error)
    {
        send(QStringLiteral("UNWATCH"), {});
        fail(error);
    }

    // On the loop, with the connection to itself.
    void watch()
    {
        ++attempt_;
        execSent_ = false;
        if (transaction_.database && connection_->selectUnanswered()) {
            // A SELECT written before the turn may move the connection: not
            // one step (WATCH, a read) goes out before it is answered. The
            // server answers in order: once the PING is answered, so is every
            // SELECT written before it; an error reply is an answer as well.
            auto self = shared_from_this();
            connection_->sendInTurn(vantor::RedisCommand<RESPValue>("PING", {}))
                .whenComplete([self](const vantor::Result<RESPValue>& pong) {
                    if (!pong.ok() && !pong.error().is<vantor::RedisError>())
                        return self->fail(pong.error());
                    self->watchInDatabase();
                });
            return;
        }
        watchInDatabase();
    }

    // On the loop, every SELECT written before the turn answered.
    void watchInDatabase()
    {
        // A SELECT answered before the turn moved the connection (the user
        // chose another database): nothing of this write belongs there.
        if (elsewhere())
            return fail(otherDatabaseError(*transaction_.database));
        std::vector<vantor::Future<RESPValue>> replies;
        replies.push_back(send(QStringLiteral("WATCH"), {transaction_.key}));
        for (const auto& [command, args] : transaction_.reads)
            replies.push_back(send(command, args));
        auto self = shared_from_this();
        vantor::whenAllComplete(std::move(replies), connection_->eventLoop())
            .whenComplete([self](const vantor::Result<Replies>& all) {
                const auto& results = all.value();
                if (!results.front().ok())
                    return self->fail(results.front().error());
                // Every SELECT written before the WATCH is answered by now,
                // and none came after it.
                if (self->elsewhere())
                    return self->unwatchAndFail(otherDatabaseError(*self->transaction_.database));
                auto reads = std::make_shared<ReadReplies>(results.begin() + 1, results.end());
                const WatchedTransactionHook hook = currentHook();
                if (!hook)
                    return self->decide(*reads);
                vantor::EventLoop& loop = self->connection_->eventLoop();
                hook(loop).hop(loop).whenComplete(
                    [self, reads](const vantor::Result<void>&) { self->decide(*reads); });
            });
    }

    // On the loop: the compare, then nothing (UNWATCH) or MULTI.
    void decide(const ReadReplies& reads)
    {
        const vantor::Result<WatchedTransaction::Decision> decision = transaction_.check(reads);
        if (!decision.ok())
            return unwatchAndFail(decision.error());
        if (decision.value().end) {
            send(QStringLiteral("UNWATCH"), {});
            endTurn();
            return promise_.succeed(decision.value().end);
        }
        auto writes = std::make_shared<std::vector<PendingCommand>>(
            decision.value().writes ? *decision.value().writes : transaction_.writes);
        // MULTI first, answered: a refused MULTI would leave the writes to
        // run one by one.
        auto self = shared_from_this();
        send(QStringLiteral("MULTI"), {}).whenComplete([self, writes](const vantor::Result<RESPValue>& multi) {
            if (!multi.ok())
                return self->unwatchAndFail(multi.error());
            self->queue(*writes);
        });
    }

    // On the loop, inside MULTI: the writes and EXEC.
    void queue(const std::vector<PendingCommand>& writes)
    {
        std::vector<vantor::Future<RESPValue>> replies;
        for (const auto& [command, args] : writes)
            replies.push_back(send(command, args));
        execSent_ = true;
        replies.push_back(send(QStringLiteral("EXEC"), {}));
        auto self = shared_from_this();
        vantor::whenAllComplete(std::move(replies), connection_->eventLoop())
            .whenComplete([self](const vantor::Result<Replies>& all) {
                self->endTurn();
                self->finish(all.value());
            });
    }

    void finish(const Replies& replies)
    {
        const vantor::Result<RESPValue>& exec = replies.back();
        if (!exec.ok()) {
            // EXECABORT: the reason is the refusal of a queued command.
            for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
                if (!replies[i].ok())
                    return promise_.fail(replies[i].error());
            }
            // EXEC itself refused ("EXECABORT Transaction discarded because
            // of: NOPERM … 'exec' …"): the refusal is its reason.
            if (const auto* server = exec.error().as<vantor::RedisError>()) {
                constexpr std::string_view because = "Transaction discarded because of: ";
                const std::string& message = server->message();
                if (const auto at = message.find(because); at != std::string::npos)
                    return promise_.fail(vantor::RedisError(std::string_view(message).substr(at + because.size())));
            }
            return promise_.fail(exec.error());
        }
        if (exec.value().isNull()) {
            // The key changed after WATCH: again, so the compare sees it.
            if (attempt_ < maxAttempts)
                return start();
            return promise_.fail(DravoError::operationFailed(
                tr("Unable to save"), tr("The key kept changing while it was being written, so nothing was "
                                         "written. Refresh the key and try again.")));
        }
        if (const auto* results = exec.value().array()) {
            for (const RESPValue& result : *results) {
                if (const vantor::RedisError* error = result.redisError())
                    return promise_.fail(*error);
            }
        }
        promise_.succeed(std::nullopt);
    }

    std::shared_ptr<vantor::RedisConnection> connection_;
    std::shared_ptr<AuditRedis> audit_;
    WatchedTransaction transaction_;
    vantor::Promise<std::optional<RESPValue>> promise_;
    std::function<void()> done_;
    int attempt_ = 0;
    bool execSent_ = false;
};

} // namespace

vantor::Error otherDatabaseError(std::int64_t database)
{
    return vantor::Error(DravoError::operationFailed(
        tr("Nothing was written"),
        tr("This key is in database %1, but the window is now showing another database, so nothing was "
           "written. Open the key again from database %1 to change it.")
            .arg(database)));
}

bool isOtherDatabase(const vantor::Error& error)
{
    if (const auto* client = error.as<vantor::RedisClientError>())
        return *client == vantor::RedisClientError::otherDatabase();
    const auto* own = error.as<DravoError>();
    if (!own || own->kind() != DravoError::Kind::operationFailed)
        return false;
    static const QRegularExpression number(QStringLiteral("\\d+"));
    const QRegularExpressionMatch database = number.match(own->detail());
    if (!database.hasMatch())
        return false;
    const vantor::Error expected = otherDatabaseError(database.captured().toLongLong());
    return *own == *expected.as<DravoError>();
}

void setWatchedTransactionHook(WatchedTransactionHook hook)
{
    std::lock_guard lock(hookMutex);
    hookSlot() = std::move(hook);
}

namespace {

// One run of the transaction on the key's connection, once `connection`
// finds it.
vantor::Future<std::optional<RESPValue>> runOnce(const std::shared_ptr<AuditableRedis>& client,
                                                 vantor::Future<std::shared_ptr<vantor::RedisConnection>> connection,
                                                 WatchedTransaction transaction,
                                                 bool skipConfirmation,
                                                 const ActionDescription& action)
{
    vantor::EventLoop& loop = client->eventLoop();
    // Finding the connection sends nothing of the user's (a cluster may
    // connect to the key's master); the confirmation comes before any
    // command.
    return connection.flatMap(
        [client, transaction = std::move(transaction), skipConfirmation, action,
         &loop](const std::shared_ptr<vantor::RedisConnection>& connection) {
            // A client that wraps another has its connection's history.
            auto audit = AuditRedis::lookup(*client);
            if (!audit)
                audit = AuditRedis::lookup(connection.get());
            std::vector<PendingCommand> following = followingWatch(transaction);
            const RedisArgs watchArgs{transaction.key};
            const bool confirm = audit && !skipConfirmation && audit->alertMode() &&
                                 asksInAlertMode(QStringLiteral("WATCH"), watchArgs, following);
            vantor::Promise<void> answered(loop);
            if (confirm) {
                postToMainThread([answered, watchArgs, following = std::move(following), action] {
                    answered.complete(
                        confirmProtectedCommands(QStringLiteral("WATCH"), watchArgs, following, action));
                });
            } else {
                answered.succeed();
            }
            return answered.futureResult().flatMap([connection, audit, transaction, &loop] {
                auto [promise, outcome] = vantor::Promise<std::optional<RESPValue>>::withFuture(loop);
                std::make_shared<Run>(connection, audit, transaction, std::move(promise))->start();
                return outcome;
            });
        })
        .flatMapError([&loop](const vantor::Error& error) {
            // The connection closed under the transaction: said in words,
            // with the way on, as for a single command (a step that was sent
            // and not answered may have been run).
            return vantor::makeFailedFuture<std::optional<RESPValue>>(loop, closedConnectionInWords(error));
        });
}

bool isMoved(const vantor::Error& error)
{
    const auto* server = error.as<vantor::RedisError>();
    return server && clusterRedirection(server->message()) == ClusterRedirection::moved;
}

} // namespace

vantor::Future<std::optional<RESPValue>> runWatchedTransaction(const std::shared_ptr<AuditableRedis>& client,
                                                                WatchedTransaction transaction,
                                                                bool skipConfirmation,
                                                                const ActionDescription& action)
{
    vantor::EventLoop& loop = client->eventLoop();
    const QByteArray key = transaction.key;
    auto connection = client->connectionForKey(key);
    return runOnce(client, std::move(connection), transaction, skipConfirmation, action)
        .flatMapError([client, transaction, key, &loop](const vantor::Error& error) {
            // The key's slot has another master now (a failover, a
            // resharding): the node ran nothing of the transaction. The map
            // is read again and the whole of it runs once more on the master
            // it names, WATCH and compare included. The user agreed to this
            // write already.
            if (const auto cluster = std::dynamic_pointer_cast<RedisCluster>(WindowRedis::connectionOf(client));
                cluster && isMoved(error))
                return runOnce(client, cluster->connectionForKeyAfterMove(key), transaction, true, {});
            return vantor::makeFailedFuture<std::optional<RESPValue>>(loop, error);
        })
        .flatMapError([&loop](const vantor::Error& error) {
            // A key that moved again, or is moving, between nodes: said so,
            // never as a refusal.
            if (auto redirected = redirectedWriteError(error))
                return vantor::makeFailedFuture<std::optional<RESPValue>>(loop, *redirected);
            return vantor::makeFailedFuture<std::optional<RESPValue>>(loop, error);
        });
}

} // namespace dravo
