#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "connect/AuditableRedis.h"
#include "connect/RedisArg.h"
#include "platform/NotificationCenter.h"
#include "protocol/RedisCommand.h"
#include "runtime/Executor.h"

namespace dravo {

// The arguments of a history entry: one read-only list shared with the send
// that recorded it, so a command of millions of arguments is not copied for
// the history (and, when the entry goes, not freed on the main thread).
class HistoryArgs {
  public:
    using value_type = RedisArg;
    using const_iterator = RedisArgs::const_iterator;
    using iterator = const_iterator;

    HistoryArgs() = default;
    HistoryArgs(std::initializer_list<RedisArg> args) : list_(std::make_shared<const RedisArgs>(args)) {}
    HistoryArgs(RedisArgs args) : list_(std::make_shared<const RedisArgs>(std::move(args))) {}
    HistoryArgs(std::shared_ptr<const RedisArgs> args) : list_(std::move(args)) {}

    const RedisArgs& list() const { return list_ ? *list_ : none(); }
    operator const RedisArgs&() const { return list(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    const RedisArg& at(std::size_t i) const { return list().at(i); }
    const RedisArg& operator[](std::size_t i) const { return list()[i]; }
    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    // Moves the shared list out, leaving no arguments.
    std::shared_ptr<const RedisArgs> take() { return std::move(list_); }

    friend bool operator==(const HistoryArgs& a, const RedisArgs& b) { return a.list() == b; }
    friend bool operator==(const HistoryArgs& a, const HistoryArgs& b) { return a.list() == b.list(); }

  private:
    static const RedisArgs& none();
    std::shared_ptr<const RedisArgs> list_;
};

// One command as the command history keeps it.
struct CommandHistoryItem {
    QDateTime date;
    // As the caller passed it, in the same case.
    QString command;
    // The caller's arguments; AUTH's are masked.
    HistoryArgs args;
};

// Posted on the main thread, with the AuditRedis as its object, each time
// its history changed.
inline const QString commandHistoryChanged = QStringLiteral("commandHistoryChanged");

// The protection level and the command history of one standalone connection.
// Found through a process-wide registry keyed by the connection object
// (held weakly); the entry goes when the connection is freed.
class AuditRedis : public std::enable_shared_from_this<AuditRedis> {
  public:
    // Makes one, registers it under the connection (replacing an earlier
    // entry) and starts following "protectionLevelChanged".
    static std::shared_ptr<AuditRedis> make(QString configId, const std::shared_ptr<const void>& connection,
                                            bool alertMode);
    // The registered object of a connection, or null.
    static std::shared_ptr<AuditRedis> lookup(const void* connection);
    // The object of a client: its standalone connection's, or the cluster
    // client's own.
    static std::shared_ptr<AuditRedis> lookup(const AuditableRedis& client);

    const QString& configId() const { return configId_; }
    bool alertMode() const { return alertMode_.load(); }
    // Main thread only.
    const std::vector<CommandHistoryItem>& history() const { return history_; }
    // How many entries have been trimmed from the front of the history so
    // far: entry i of history() is the (trimmedCount() + i)-th ever recorded.
    quint64 trimmedCount() const { return trimmed_; }

    ~AuditRedis();

    // Any thread: appends to the history later, on the main thread.
    void record(QString command, std::shared_ptr<const RedisArgs> args);
    // Main thread: trims the history to "historyLimit" (never below empty),
    // then appends, masking AUTH's arguments, and posts
    // "commandHistoryChanged" with this object. The argument list of an
    // entry that goes is let go on a pool thread when it is long.
    void appendHistory(QString command, HistoryArgs args);
    // Main thread: takes "alertMode" when "configId" is this connection's.
    void onProtectionLevelChanged(const Notification& notification);

  private:
    AuditRedis(QString configId, bool alertMode) : configId_(std::move(configId)), alertMode_(alertMode) {}

    QString configId_;
    std::atomic<bool> alertMode_;
    std::vector<CommandHistoryItem> history_;
    quint64 trimmed_ = 0;
    ObserverHandle observer_;
};

// What a connection offers the audited path: putting a request on the wire.
using WireSend = std::function<vantor::Future<vantor::RESPValue>(vantor::RedisCommand<vantor::RESPValue>)>;

// Whether alert mode asks before the command: it is not known only to read
// (a write, an administrative subcommand that changes the server, a module
// or unknown command). With `pending`, whether it asks before any of them.
bool asksInAlertMode(const QString& command, const RedisArgs& args);
bool asksInAlertMode(const QString& command, const RedisArgs& args,
                     const std::optional<std::vector<PendingCommand>>& pending);

// The audited send of a connection: in alert mode a command that is not
// known only to read (asksInAlertMode) is confirmed first (on the main
// thread), with its pending commands and the action's description; then the
// command is recorded and sent. `connection` is the registry key; `loop` is
// where the returned future completes.
vantor::Future<vantor::RESPValue> auditedSend(const void* connection, vantor::Executor& loop,
                                              const WireSend& wire, const QString& command, RedisArgs args,
                                              std::optional<std::vector<PendingCommand>> pending,
                                              bool skipConfirmation, const ActionDescription& action = {});

// Shows the commands (after the action's description, if any) to the user;
// fails with userCanceled when refused. Main thread only.
vantor::Result<void> confirmProtectedCommands(const QString& command, const RedisArgs& args,
                                              const std::optional<std::vector<PendingCommand>>& pending,
                                              const ActionDescription& action = {});

}  // namespace dravo
