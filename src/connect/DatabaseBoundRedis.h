#pragma once

#include "connect/AuditableRedis.h"

#include <cstdint>
#include <memory>

namespace vantor {
class Error;
}

namespace dravo {

// A client bound to one database: what acts on keys shown from that
// database (the key list's actions, the open key's view) sends through it,
// so each of its commands runs in that database or not at all, also while a
// SELECT the window sent for another one is on its way. Every command goes
// through sendInDatabase of the client it wraps (a window's client): alert
// mode asks first, then the connection's database is checked where no
// earlier SELECT can still be unanswered. When it is another database,
// nothing is sent and the command fails with otherDatabaseError (a write)
// or otherDatabaseReadError (a read). The rest (the connection state, the
// loop, the key's connection for a transaction) is the wrapped client's.
// Any thread.
class DatabaseBoundRedis : public AuditableRedis {
public:
    DatabaseBoundRedis(std::shared_ptr<AuditableRedis> client, std::int64_t database);

    // `client` bound to `database` (a client bound already is bound anew
    // from the client it wraps); null for null.
    static std::shared_ptr<AuditableRedis> bind(const std::shared_ptr<AuditableRedis>& client,
                                                std::int64_t database);
    // The client a bound one wraps; any other as it is.
    static std::shared_ptr<AuditableRedis> unbound(const std::shared_ptr<AuditableRedis>& client);
    static const AuditableRedis& unbound(const AuditableRedis& client);

    const std::shared_ptr<AuditableRedis>& client() const { return client_; }
    std::int64_t database() const { return database_; }

    bool isConnected() const override;
    bool isCluster() const override;
    vantor::EventLoop& eventLoop() const override;
    vantor::Future<std::shared_ptr<vantor::RedisConnection>> connectionForKey(const QByteArray& key) override;

protected:
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skipConfirmation) override;
    vantor::Future<vantor::RESPValue> sendAction(const ActionDescription& action, const QString& command,
                                                 RedisArgs args, std::optional<std::vector<PendingCommand>> pending,
                                                 bool skipConfirmation) override;
    // Asked for another database than its own: nothing is sent.
    vantor::Future<vantor::RESPValue> sendActionInDatabase(std::int64_t database, const ActionDescription& action,
                                                           const QString& command, RedisArgs args,
                                                           std::optional<std::vector<PendingCommand>> pending,
                                                           bool skipConfirmation) override;

private:
    std::shared_ptr<AuditableRedis> client_;
    std::int64_t database_;
};

// What a read fails with when the connection is no longer in the database
// of the key it reads: nothing was read.
vantor::Error otherDatabaseReadError(std::int64_t database);
// That refusal of a read made for a write (a sheet's EXISTS before its
// RENAME) told as the write's: nothing was written. Any other error as it is.
vantor::Error otherDatabaseAsWrite(const vantor::Error& error);

} // namespace dravo
