// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/QueryExecution.h"

#include "connect/AuditRedis.h"
#include "connect/AuditableRedis.h"
#include "connect/ProtectionConfirmer.h"
#include "model/RedisCommandManager.h"
#include "platform/MainThread.h"

#include <QCoreApplication>

#include <mutex>
#include <optional>

namespace dravo {

namespace {

// The commands of one run as the audited path takes them.
struct WireCommand {
    QString name;
    RedisArgs args;
};

// Splits off the name and passes the rest on as arguments: SET k v becomes the name SET with k and
// v. A command without words gives an empty name and no arguments.
WireCommand wireCommand(const SelectedCommand& command)
{
    WireCommand wire;
    if (command.arguments.isEmpty())
        return wire;
    wire.name = QString::fromUtf8(command.arguments.front());
    // Arguments travel as the bytes the console read, so "\xff" sends FF.
    for (qsizetype i = 1; i < command.arguments.size(); ++i)
        wire.args.push_back(RedisArg::data(command.arguments[i]));
    return wire;
}

// A failed send is kept as an error beside its words, so it doesn't hide the replies to the run's
// other commands.
QueryCommandResult outcome(const QList<QByteArray>& words, const vantor::Result<vantor::RESPValue>& result)
{
    if (result.ok())
        return {words, result.value()};
    return {words, DravoError::wrap(result.error())};
}

// An optional sign, then digits, within 64 bits.
std::optional<qint64> decimalInteger(const QByteArray& text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    // The digits are checked by hand because toLongLong also accepts surrounding white space,
    // which must not pass here.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return std::nullopt;
    bool ok = false;
    // QByteArray::toLongLong takes a leading "+" and checks the range.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// Up to six characters around the position, normally starting three before it. For position 10 in
// a text of 12, start is 7 and count is 5, which gives characters 7 to 11. The bound at n keeps a
// short text from being read past its end.
QString excerpt(const QueryText& text, qint64 position)
{
    const qint64 n = text.size();
    const qint64 start = std::max<qint64>(position - 3, 0);
    const qint64 count = std::min<qint64>(6, n - (position - 3));
    QString result;
    for (qint64 i = start; i < std::min(n, start + std::max<qint64>(count, 0)); ++i)
        result += text.at(i);
    return result;
}

} // namespace

// Built once, on the first call, and shared after that. The names must be upper case, since
// isAllowedInConsole upper-cases what it looks up and compares exactly.
const QList<QByteArray>& refusedConsoleCommands()
{
    // Commands that take over the connection, keep it waiting for more than
    // one reply, change its state under the other views, or carry secrets.
    static const QList<QByteArray> names = [] {
        QList<QByteArray> list{"MONITOR", "SUBSCRIBE", "UNSUBSCRIBE", "PSUBSCRIBE", "PUNSUBSCRIBE", "PUBSUB",
                               "CLIENT",  "QUIT",      "RESET",       "SELECT",     "MULTI",        "EXEC",
                               "WATCH",   "DISCARD",   "UNWATCH"};
        const QByteArray blpop = "BLPOP";
        list << "B" + QByteArray("RPOP") + "LPUSH"; // BRPOPLPUSH
        list << blpop;
        list << QByteArray(blpop).replace("BL", "BR"); // BRPOP
        list << "BZPOPMIN" << "BZPOPMAX" << "BLMOVE" << "AUTH";
        list << QByteArray(blpop).replace("POP", "MPOP");  // BLMPOP
        list << QByteArray("BZPOPMIN").replace("POPMIN", "MPOP"); // BZMPOP
        // Besides those: the handshake and replication commands and the
        // sharded subscriptions would break the shared connection as well.
        list << "HELLO" << "SSUBSCRIBE" << "SUNSUBSCRIBE" << "SYNC" << "PSYNC";
        // And those that keep the server from answering anything else for as
        // long as they say (DEBUG SLEEP below too).
        list << "WAIT" << "WAITAOF";
        return list;
    }();
    return names;
}

// Takes the name in any case. The name is also expected at index 0 of words, which is why the
// argument of DEBUG is words[1]. An empty name is on no list and passes.
bool isAllowedInConsole(const QByteArray& name, const QList<QByteArray>& words)
{
    const QByteArray upper = name.toUpper();
    if (refusedConsoleCommands().contains(upper))
        return false;
    if (upper == "DEBUG" && words.size() > 1 && words[1].toUpper() == "SLEEP")
        return false;
    if (upper == "XREAD" || upper == "XREADGROUP") {
        // The whole command is searched because BLOCK may stand after other options, as in XREAD
        // COUNT 2 BLOCK 0 STREAMS s $.
        for (const QByteArray& word : words)
            if (word.toUpper() == "BLOCK")
                return false;
    }
    return true;
}

QString tokenizerErrorMessage(const ArgumentError& error, const QueryText& text)
{
    const QString position = QString::number(error.position);
    const QString near = excerpt(text, error.position);
    switch (error.kind) {
    case ArgumentError::Kind::unterminated:
        // One arg call fills all the places in a single pass, so a %1 in the user's own text isn't
        // taken for a placeholder.
        return QStringLiteral("(Dravo) Unterminated %1 (pos: %2, near: ...%3...)").arg(error.quote, position, near);
    case ArgumentError::Kind::unexpectedClosing:
        return QStringLiteral("(Dravo) Expect %1 to be followed by a space or EOL (pos: %2, near: ...%3...)")
            .arg(error.quote, position, near);
    case ArgumentError::Kind::expectCommand:
        break;
    }
    return QStringLiteral("(Dravo) Expected a command name (pos: %1, near: ...%2...)").arg(position, near);
}

QueryRunPlan planQueryRun(const std::vector<SelectedCommand>& commands)
{
    QueryRunPlan plan;
    if (commands.empty())
        return plan;
    if (commands.size() == 1) {
        const QList<QByteArray>& words = commands.front().arguments;
        const QByteArray name = words.isEmpty() ? QByteArray() : words.front().toUpper();
        // SELECT is on the refused list, so it must be handled before isAllowedInConsole is asked.
        // SELECT 3 gives switchDB with db 3, SELECT x the message about an integer, and a bare
        // SELECT the one about the argument count.
        if (name == "SELECT") {
            plan.kind = QueryRunPlan::Kind::message;
            if (words.size() != 2) {
                plan.message = QStringLiteral("(Dravo) %1 accepts 1 argument.").arg(QString::fromUtf8(name));
            } else if (const auto db = decimalInteger(words[1])) {
                plan.kind = QueryRunPlan::Kind::switchDB;
                plan.db = *db;
            } else {
                plan.message =
                    QStringLiteral("(Dravo) Expected %1 to be an integer.").arg(QString::fromUtf8(words[1]));
            }
            return plan;
        }
        if (!isAllowedInConsole(name, words)) {
            plan.kind = QueryRunPlan::Kind::message;
            plan.message = QStringLiteral("(Dravo) %1 is not allowed in this window.").arg(QString::fromUtf8(name));
            return plan;
        }
        plan.kind = QueryRunPlan::Kind::send;
        return plan;
    }
    // Every command is checked before the run may be sent, so one refused command stops them all.
    // SELECT counts as refused here: SET a 1 followed by SELECT 2 sends nothing.
    for (const SelectedCommand& command : commands) {
        const QByteArray name = command.arguments.isEmpty() ? QByteArray() : command.arguments.front().toUpper();
        if (!isAllowedInConsole(name, command.arguments)) {
            plan.kind = QueryRunPlan::Kind::message;
            plan.message = QStringLiteral("(Dravo) %1 is not allowed in this window. No commands have been executed.")
                               .arg(QString::fromUtf8(name));
            return plan;
        }
    }
    plan.kind = QueryRunPlan::Kind::send;
    return plan;
}

// Expects at least one command: with none, nothing is sent and so nothing would call finish.
// planQueryRun keeps this out by answering an empty list with Kind::nothing.
void sendQueryRun(const std::shared_ptr<AuditableRedis>& redis, const std::vector<SelectedCommand>& commands,
                  std::function<void()> done, std::function<void(const QueryResponse&)> deliver)
{
    auto finish = [done = std::move(done), deliver = std::move(deliver)](QueryResponse response) mutable {
        // Two steps on the main thread, in this order.
        postToMainThread([done] {
            if (done)
                done();
        });
        postToMainThread([deliver, response = std::move(response)] {
            if (deliver)
                deliver(response);
        });
    };

    // A single command's failure becomes the run's message; in a longer run it is one result among
    // the others. No confirmed flag is passed, since no question has been put here.
    if (commands.size() == 1) {
        const WireCommand wire = wireCommand(commands.front());
        QList<QByteArray> words = commands.front().arguments;
        redis->send(wire.name, wire.args)
            .whenComplete([finish, words](const vantor::Result<vantor::RESPValue>& result) mutable {
                if (result.ok())
                    finish(QueryResponse::success({{words, result.value()}}));
                else
                    finish(QueryResponse::simpleError(DravoError::wrap(result.error()).errorDescription()));
            });
        return;
    }

    std::vector<WireCommand> wires;
    wires.reserve(commands.size());
    bool anyWrite = false;
    for (const SelectedCommand& command : commands) {
        wires.push_back(wireCommand(command));
        anyWrite = anyWrite || asksInAlertMode(wires.back().name, wires.back().args);
    }

    // One question for the whole run, before anything is sent.
    bool confirmed = false;
    const auto audit = AuditRedis::lookup(*redis);
    if (anyWrite && audit && audit->alertMode()) {
        std::vector<PendingCommand> pending;
        // Starts at 1 because the first command is passed by itself: for SET a 1, GET b, DEL c,
        // pending holds GET b and DEL c, the reading command included.
        for (std::size_t i = 1; i < wires.size(); ++i)
            pending.emplace_back(wires[i].name, wires[i].args);
        const auto answer = confirmProtectedCommands(wires.front().name, wires.front().args, pending);
        if (!answer.ok()) {
            // Nothing has been sent yet. Going through finish still runs done, so the caller
            // learns that the run is over.
            finish(QueryResponse::simpleError(DravoError::userCanceled().errorDescription()));
            return;
        }
        confirmed = true;
    }

    // Shared by the callbacks of the run, which keep it alive after sendQueryRun has returned.
    struct Gather {
        std::mutex mutex;
        std::vector<QueryCommandResult> results;
        std::size_t remaining = 0;
    };
    auto gather = std::make_shared<Gather>();
    // Set in full before the first send, so that a reply arriving during the send loop can't bring
    // the count to 0 early.
    gather->remaining = commands.size();
    // Placeholders fix each command's place and words; replies then land by index, in text order
    // whatever order they come in.
    for (const SelectedCommand& command : commands)
        gather->results.push_back({command.arguments, vantor::RESPValue()});

    for (std::size_t i = 0; i < wires.size(); ++i) {
        redis->send(wires[i].name, wires[i].args, std::nullopt, confirmed)
            .whenComplete([gather, i, finish](const vantor::Result<vantor::RESPValue>& result) mutable {
                std::vector<QueryCommandResult> complete;
                {
                    std::lock_guard lock(gather->mutex);
                    gather->results[i] = outcome(gather->results[i].words, result);
                    // The callback that brings the count to 0 is the last writer: with three
                    // commands it goes 2, 1, 0, and just that one moves the results out and
                    // delivers them, after the lock is released.
                    if (--gather->remaining != 0)
                        return;
                    complete = std::move(gather->results);
                }
                finish(QueryResponse::success(std::move(complete)));
            });
    }
}

} // namespace dravo
