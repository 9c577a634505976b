/*
 * Forwards commands to whichever connection is current and turns the library's closed-connection
 * failures into errors a user can act on. The send methods and connectionForKey take the current
 * connection once, call it and pass the future through closedInWords. The wording rests on the
 * distinction made in inWords: a command never sent can be tried again, one sent without an answer
 * may have run. The predicates at the end know both the library's errors and the worded ones, the
 * latter by their text, so the functions that build errors and those that test them must share the
 * same text helpers.
 */
#include "connect/WindowRedis.h"

#include "connect/DatabaseBoundRedis.h"
#include "model/DravoError.h"
#include "protocol/RedisClientError.h"
#include "runtime/Error.h"
#include "runtime/RuntimeError.h"

#include <QCoreApplication>

#include <optional>
#include <utility>

namespace dravo {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("WindowRedis", text);
}

QString reconnectWay()
{
    return tr("Reconnect (Connection → Reconnect, Ctrl+Shift+R)");
}

// Nothing was sent: trying again does it once.
DravoError closedConnection()
{
    return DravoError::operationFailed(tr("The connection to the server is closed"),
                                       tr("The command was not sent. %1 and try again.").arg(reconnectWay()));
}

// What follows the title of a command that was sent and not answered.
QString unansweredDetail()
{
    return tr("The command was sent and not answered, so the server may or may not have run it. %1 and look at "
              "the data before you send it again.")
        .arg(reconnectWay());
}

// What follows the title of a sequence that closed before its writes went out.
QString unwrittenDetail()
{
    return tr("Nothing was written: the connection closed before the change was sent. %1 and try again.")
        .arg(reconnectWay());
}

// The failure of the library that tells of a closed connection, told in
// words: not sent, or sent and not answered.
std::optional<DravoError> inWords(const vantor::Error& error)
{
    // None means that the error does not tell of a closed connection, and the callers then leave
    // it as it is.
    if (const auto* client = error.as<vantor::RedisClientError>()) {
        switch (client->baseError()) {
        case vantor::RedisClientError::BaseError::connectionClosed:
            return closedConnection();
        case vantor::RedisClientError::BaseError::closedBeforeReply:
            return DravoError::operationFailed(tr("The connection to the server is closed"), unansweredDetail());
        case vantor::RedisClientError::BaseError::timedOut:
            // The payload is put in as the number of seconds: with "5" the title reads "The server
            // did not answer within 5 s".
            return DravoError::operationFailed(
                tr("The server did not answer within %1 s").arg(QString::fromStdString(client->payload())),
                tr("The connection was closed.") + QLatin1Char(' ') + unansweredDetail());
        default:
            return std::nullopt;
        }
    }
    // A read or a write that failed under the connection: the command may
    // have reached the server.
    if (const auto* runtime = error.as<vantor::RuntimeError>();
        runtime && (runtime->kind == vantor::RuntimeError::Kind::readFailed ||
                    runtime->kind == vantor::RuntimeError::Kind::writeFailed))
        return DravoError::operationFailed(tr("The connection to the server is closed"), unansweredDetail());
    return std::nullopt;
}

// A closed connection's failure told in words, with the way on.
template <typename T>
vantor::Future<T> closedInWords(vantor::Future<T> future, vantor::EventLoop& loop)
{
    // Only a failure is mapped; a reply passes through unchanged. The loop is captured by
    // reference, so it must outlive the future.
    return future.flatMapError(
        [&loop](const vantor::Error& error) { return vantor::makeFailedFuture<T>(loop, closedConnectionInWords(error)); });
}

} // namespace

WindowRedis::WindowRedis(std::shared_ptr<AuditableRedis> connection) : connection_(std::move(connection)) {}

std::shared_ptr<AuditableRedis> WindowRedis::connection() const
{
    // The copy is made under the lock and shares ownership, so a caller's connection stays alive
    // through its call even when setConnection replaces it meanwhile.
    std::lock_guard lock(mutex_);
    return connection_;
}

void WindowRedis::setConnection(std::shared_ptr<AuditableRedis> connection)
{
    std::lock_guard lock(mutex_);
    connection_ = std::move(connection);
}

std::shared_ptr<AuditableRedis> WindowRedis::connectionOf(const std::shared_ptr<AuditableRedis>& client)
{
    // The database binding comes off first, because the cast looks only at the outer object. The
    // result is a snapshot: after a later setConnection it still names the earlier connection.
    const std::shared_ptr<AuditableRedis> unbound = DatabaseBoundRedis::unbound(client);
    if (const auto* window = dynamic_cast<const WindowRedis*>(unbound.get()))
        return window->connection();
    return unbound;
}

bool WindowRedis::isConnected() const
{
    // Dereferenced without a check, so the constructor and setConnection must be given a
    // connection; WindowConnection::adopt drops a null before it gets here.
    return connection()->isConnected();
}

bool WindowRedis::isCluster() const
{
    return connection()->isCluster();
}

vantor::EventLoop& WindowRedis::eventLoop() const
{
    return connection()->eventLoop();
}

vantor::Future<vantor::RESPValue> WindowRedis::sendCommand(const QString& command, RedisArgs args,
                                                           std::optional<std::vector<PendingCommand>> pending,
                                                           bool skipConfirmation)
{
    // Held in a local so that the command and the loop for its failure come from the same
    // connection. Two calls of connection() could fall on either side of a reconnect.
    const std::shared_ptr<AuditableRedis> target = connection();
    return closedInWords(target->send(command, std::move(args), std::move(pending), skipConfirmation),
                         target->eventLoop());
}

vantor::Future<vantor::RESPValue> WindowRedis::sendAction(const ActionDescription& action, const QString& command,
                                                          RedisArgs args,
                                                          std::optional<std::vector<PendingCommand>> pending,
                                                          bool skipConfirmation)
{
    // The command stays with the connection taken here. When that one closes, the failure goes to
    // the caller and nothing is sent again on its successor.
    const std::shared_ptr<AuditableRedis> target = connection();
    return closedInWords(target->send(command, std::move(args), std::move(pending), skipConfirmation, action),
                         target->eventLoop());
}

vantor::Future<vantor::RESPValue> WindowRedis::sendActionInDatabase(std::int64_t database,
                                                                    const ActionDescription& action,
                                                                    const QString& command, RedisArgs args,
                                                                    std::optional<std::vector<PendingCommand>> pending,
                                                                    bool skipConfirmation)
{
    const std::shared_ptr<AuditableRedis> target = connection();
    return closedInWords(
        target->sendInDatabase(database, command, std::move(args), std::move(pending), skipConfirmation, action),
        target->eventLoop());
}

vantor::Future<std::shared_ptr<vantor::RedisConnection>> WindowRedis::connectionForKey(const QByteArray& key)
{
    const std::shared_ptr<AuditableRedis> target = connection();
    return closedInWords(target->connectionForKey(key), target->eventLoop());
}

vantor::Error closedConnectionError()
{
    return vantor::Error(closedConnection());
}

vantor::Error closedConnectionInWords(const vantor::Error& error)
{
    // inWords does not match an error that is already in words, so a second pass returns it
    // unchanged and several layers may call this.
    if (auto words = inWords(error))
        return vantor::Error(*std::move(words));
    return error;
}

vantor::Error closedBeforeWritingInWords(const vantor::Error& error)
{
    // Works on the library's own error only: one already worded by closedConnectionInWords comes
    // back with the detail it has.
    const std::optional<DravoError> words = inWords(error);
    if (!words)
        return error;
    // The title is kept and the detail replaced. A time-out still says how long the server was
    // waited for, but the advice to look at the data first gives way to the statement that nothing
    // was written.
    return vantor::Error(DravoError::operationFailed(words->primaryText(), unwrittenDetail()));
}

bool isClosedConnectionError(const vantor::Error& error)
{
    if (inWords(error))
        return true;
    const auto* own = error.as<DravoError>();
    // The unwritten form is told by its detail alone, since its title varies with the cause:
    // closed, or not answered in time.
    return own && (*own == closedConnection() || isUnansweredError(error) ||
                   (own->kind() == DravoError::Kind::operationFailed && own->detail() == unwrittenDetail()));
}

bool isUnansweredError(const vantor::Error& error)
{
    // The title cannot decide, as connectionClosed and closedBeforeReply share it. Their details
    // differ: connectionClosed gives the same detail as closedConnection() and so false, while
    // closedBeforeReply, timedOut and a failed read or write give true.
    if (const auto words = inWords(error))
        return words->detail() != closedConnection().detail();
    const auto* own = error.as<DravoError>();
    // The end is compared, not the whole, because the time-out detail puts "The connection was
    // closed." before the common text.
    return own && own->kind() == DravoError::Kind::operationFailed && own->detail().endsWith(unansweredDetail());
}

} // namespace dravo
