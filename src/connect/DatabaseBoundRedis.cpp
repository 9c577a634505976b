/*
 * Forwards commands to the wrapped client with a fixed database attached. sendCommand and
 * sendAction both fill in that database and meet in sendActionInDatabase, which either refuses at
 * once or calls the client's sendInDatabase. Whether the command only reads is worked out there
 * and decides the wording of a refusal, both the one made here and the one that comes back from
 * the client. otherDatabaseAsWrite goes the other way and turns a read's refusal into a write's.
 */
#include "connect/DatabaseBoundRedis.h"

#include "connect/AuditRedis.h"
#include "connect/WatchedTransaction.h"
#include "model/DravoError.h"
#include "runtime/Error.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <utility>

namespace dravo {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DatabaseBoundRedis", text);
}

// A refusal for the other database told as a read's when the command only
// reads: nothing was read, rather than nothing written.
vantor::Future<vantor::RESPValue> inReadWords(vantor::Future<vantor::RESPValue> sent, vantor::EventLoop& loop,
                                              std::int64_t database, bool read)
{
    if (!read)
        return sent;
    // Only the refusal for another database is replaced; other errors pass through as they came.
    // The loop is captured by reference, so it has to outlive the pending command.
    return sent.flatMapError([&loop, database](const vantor::Error& error) {
        return vantor::makeFailedFuture<vantor::RESPValue>(
            loop, isOtherDatabase(error) ? otherDatabaseReadError(database) : error);
    });
}

bool onlyReads(const QString& command, const RedisArgs& args,
               const std::optional<std::vector<PendingCommand>>& pending)
{
    // Alert mode's own test decides: a command it would not ask about counts as a read.
    return !asksInAlertMode(command, args, pending);
}

} // namespace

DatabaseBoundRedis::DatabaseBoundRedis(std::shared_ptr<AuditableRedis> client, std::int64_t database)
    : client_(std::move(client)), database_(database)
{
}

std::shared_ptr<AuditableRedis> DatabaseBoundRedis::bind(const std::shared_ptr<AuditableRedis>& client,
                                                         std::int64_t database)
{
    if (!client)
        return nullptr;
    // Already bound to the wanted database, so the same object is shared instead of building a
    // second wrapper.
    if (const auto* bound = dynamic_cast<const DatabaseBoundRedis*>(client.get()); bound && bound->database_ == database)
        return client;
    // Unwrapping first keeps wrappers from stacking: a client bound to 3 and bound again to 5
    // gives a wrapper for 5 around the original client. Were the old one kept inside, it would
    // refuse the commands meant for 5.
    return std::make_shared<DatabaseBoundRedis>(unbound(client), database);
}

std::shared_ptr<AuditableRedis> DatabaseBoundRedis::unbound(const std::shared_ptr<AuditableRedis>& client)
{
    // A null client makes the cast yield null too, so null is returned as it is.
    if (const auto* bound = dynamic_cast<const DatabaseBoundRedis*>(client.get()))
        return bound->client_;
    return client;
}

const AuditableRedis& DatabaseBoundRedis::unbound(const AuditableRedis& client)
{
    // The reference points at the client the wrapper owns, so it is valid only while something
    // still holds that client.
    if (const auto* bound = dynamic_cast<const DatabaseBoundRedis*>(&client))
        return *bound->client_;
    return client;
}

bool DatabaseBoundRedis::isConnected() const
{
    return client_->isConnected();
}

bool DatabaseBoundRedis::isCluster() const
{
    return client_->isCluster();
}

vantor::EventLoop& DatabaseBoundRedis::eventLoop() const
{
    return client_->eventLoop();
}

vantor::Future<std::shared_ptr<vantor::RedisConnection>> DatabaseBoundRedis::connectionForKey(const QByteArray& key)
{
    return client_->connectionForKey(key);
}

vantor::Future<vantor::RESPValue> DatabaseBoundRedis::sendCommand(const QString& command, RedisArgs args,
                                                                  std::optional<std::vector<PendingCommand>> pending,
                                                                  bool skipConfirmation)
{
    // The empty braces stand for no action description.
    return sendActionInDatabase(database_, {}, command, std::move(args), std::move(pending), skipConfirmation);
}

vantor::Future<vantor::RESPValue> DatabaseBoundRedis::sendAction(const ActionDescription& action,
                                                                 const QString& command, RedisArgs args,
                                                                 std::optional<std::vector<PendingCommand>> pending,
                                                                 bool skipConfirmation)
{
    return sendActionInDatabase(database_, action, command, std::move(args), std::move(pending), skipConfirmation);
}

vantor::Future<vantor::RESPValue> DatabaseBoundRedis::sendActionInDatabase(
    std::int64_t database, const ActionDescription& action, const QString& command, RedisArgs args,
    std::optional<std::vector<PendingCommand>> pending, bool skipConfirmation)
{
    vantor::EventLoop& loop = client_->eventLoop();
    // Must be worked out before the arguments and the pending commands are moved into
    // sendInDatabase below.
    const bool read = onlyReads(command, args, pending);
    // Meant for a database other than the one its key was shown from: it
    // can run in neither.
    if (database != database_)
        return vantor::makeFailedFuture<vantor::RESPValue>(
            loop, read ? otherDatabaseReadError(database_) : otherDatabaseError(database_));
    // The client can still refuse when its connection turns out to be in another database; for a
    // read, that answer is put into a read's words.
    return inReadWords(
        client_->sendInDatabase(database_, command, std::move(args), std::move(pending), skipConfirmation, action),
        loop, database_, read);
}

// The single arg() fills both places of %1. otherDatabaseAsWrite takes the database from the first
// number in this detail, so no other number may come before it, in translations either.
vantor::Error otherDatabaseReadError(std::int64_t database)
{
    return vantor::Error(DravoError::operationFailed(
        tr("Nothing was read"),
        tr("This key is in database %1, but the window is now showing another database, so it was not read. "
           "Open the key again from database %1 to see it.")
            .arg(database)));
}

// Recognises the read refusal by rebuilding it. A detail that names database 3 gives 3, the
// refusal for 3 is made again and compared with the error, and only if they are equal does
// otherDatabaseError(3) take its place.
vantor::Error otherDatabaseAsWrite(const vantor::Error& error)
{
    const auto* own = error.as<DravoError>();
    if (!own || own->kind() != DravoError::Kind::operationFailed)
        return error;
    static const QRegularExpression number(QStringLiteral("\\d+"));
    const QRegularExpressionMatch database = number.match(own->detail());
    if (!database.hasMatch())
        return error;
    const qint64 which = database.captured().toLongLong();
    // The rebuilt error is a temporary that lives until the comparison is done, and it always
    // holds a DravoError, so the dereference has a value.
    if (*own != *otherDatabaseReadError(which).as<DravoError>())
        return error;
    return otherDatabaseError(which);
}

} // namespace dravo
