#include "connect/AuditRedis.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <algorithm>
#include <mutex>

#include "connect/ProtectionConfirmer.h"
#include "connect/RedisCluster.h"
#include "connect/RedisConnectionAuditable.h"
#include "connect/WindowRedis.h"
#include "model/DravoError.h"
#include "model/RedisCommandManager.h"
#include "platform/MainThread.h"
#include "platform/SettingsStore.h"
#include "runtime/Sanitizers.h"

namespace dravo {

namespace {

const QString protectionLevelChanged = QStringLiteral("protectionLevelChanged");

class AuditRegistry {
  public:
    static AuditRegistry& shared() {
        // Entries stop observing the notification center when they go, as
        // late as the registry's own end: the center must be made first so
        // that it is destroyed last.
        NotificationCenter::defaultCenter();
        static AuditRegistry registry;
        return registry;
    }

    void add(const std::shared_ptr<const void>& connection, std::shared_ptr<AuditRedis> audit) {
        std::vector<Entry> expired;
        std::lock_guard lock(mutex_);
        takeExpired(expired);
        for (auto& entry : entries_) {
            if (entry.key == connection.get()) {
                entry.audit.swap(audit);
                return;
            }
        }
        entries_.push_back({connection.get(), connection, std::move(audit)});
    }

    std::shared_ptr<AuditRedis> find(const void* connection) {
        std::vector<Entry> expired;
        std::lock_guard lock(mutex_);
        takeExpired(expired);
        for (const auto& entry : entries_) {
            if (entry.key == connection) return entry.audit;
        }
        return nullptr;
    }

  private:
    struct Entry {
        const void* key;
        std::weak_ptr<const void> connection;
        std::shared_ptr<AuditRedis> audit;
    };

    // Moves out entries whose connection is gone; the caller's vector frees
    // them after the lock is released.
    void takeExpired(std::vector<Entry>& expired) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->connection.expired()) {
                expired.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// An argument list this long is let go on a pool thread: freeing millions of
// arguments (a big deletion's names) would hold the main thread for tenths of
// a second.
constexpr std::size_t longArgumentList = 4096;

// Once the application object is gone (the registry is a static, let go
// after it at the process's end) no thread is started: the object goes here.
template <class T>
void releaseInBackground(std::shared_ptr<T> doomed) {
    if (!doomed || !QCoreApplication::instance()) return;
    if (QThreadPool* pool = QThreadPool::globalInstance())
        pool->start(vantor::handedOff([doomed = std::move(doomed)]() mutable { doomed.reset(); }));
}

// A shared list that is let go on a pool thread by every holder, wherever the
// holder itself goes (a continuation that never runs goes on the event loop).
template <class T>
class PoolReleased {
  public:
    explicit PoolReleased(std::shared_ptr<T> shared) : shared_(std::move(shared)) {}
    PoolReleased(const PoolReleased&) = default;
    PoolReleased(PoolReleased&&) noexcept = default;
    PoolReleased& operator=(const PoolReleased&) = delete;
    ~PoolReleased() { releaseInBackground(std::move(shared_)); }
    T& operator*() const { return *shared_; }
    const std::shared_ptr<T>& get() const { return shared_; }

  private:
    std::shared_ptr<T> shared_;
};

void letGo(HistoryArgs& args) {
    if (args.size() >= longArgumentList) releaseInBackground(args.take());
}

bool isAuth(const QString& command) {
    return command.compare(QLatin1String("auth"), Qt::CaseInsensitive) == 0;
}

vantor::Future<vantor::RESPValue> sendOnWire(const WireSend& wire, const QString& command,
                                             std::vector<vantor::RESPValue> args) {
    return wire(vantor::RedisCommand<vantor::RESPValue>(command.toStdString(), std::move(args)));
}

// The commands a confirmation lists: the command, then the pending ones.
std::vector<ProtectedCommand> protectedCommands(const QString& command, const RedisArgs& args,
                                                const std::optional<std::vector<PendingCommand>>& pending) {
    std::vector<ProtectedCommand> commands;
    commands.reserve(1 + (pending ? pending->size() : 0));
    commands.push_back({command, toRESPValues(args)});
    if (pending) {
        for (const auto& [name, pendingArgs] : *pending)
            commands.push_back({name, toRESPValues(pendingArgs)});
    }
    return commands;
}

// The word after the command name as text, if any.
std::optional<QString> subcommandOf(const RedisArgs& args) {
    if (args.empty()) return std::nullopt;
    if (const QString* text = args.front().text()) return *text;
    if (const QByteArray* bytes = args.front().bytes()) return QString::fromUtf8(*bytes);
    // A number or a ready value is no subcommand name.
    return QString();
}

vantor::Result<void> confirmCommands(const QString& description, const std::vector<ProtectedCommand>& commands) {
    if (protectionConfirmer()->confirmAction(description, commands) == 0)
        return vantor::Error(DravoError::userCanceled());
    return {};
}

}  // namespace

std::shared_ptr<AuditRedis> AuditRedis::make(QString configId, const std::shared_ptr<const void>& connection,
                                             bool alertMode) {
    std::shared_ptr<AuditRedis> audit(new AuditRedis(std::move(configId), alertMode));
    std::weak_ptr<AuditRedis> weak = audit;
    audit->observer_ = ObserverHandle(NotificationCenter::defaultCenter(),
                                      NotificationCenter::defaultCenter().addObserver(
                                          protectionLevelChanged, [weak](const Notification& notification) {
                                              if (auto self = weak.lock())
                                                  self->onProtectionLevelChanged(notification);
                                          }));
    AuditRegistry::shared().add(connection, audit);
    return audit;
}

std::shared_ptr<AuditRedis> AuditRedis::lookup(const void* connection) {
    return AuditRegistry::shared().find(connection);
}

std::shared_ptr<AuditRedis> AuditRedis::lookup(const AuditableRedis& client) {
    // A window's client: the history of its connection now.
    if (const auto* window = dynamic_cast<const WindowRedis*>(&client)) {
        const auto connection = window->connection();
        return connection ? lookup(*connection) : nullptr;
    }
    if (const auto* standalone = dynamic_cast<const RedisConnectionAuditable*>(&client))
        return lookup(standalone->connection().get());
    // A cluster client is its own key: its commands share one history.
    if (const auto* cluster = dynamic_cast<const RedisCluster*>(&client))
        return lookup(static_cast<const void*>(cluster));
    return nullptr;
}

const RedisArgs& HistoryArgs::none() {
    static const RedisArgs empty;
    return empty;
}

AuditRedis::~AuditRedis() {
    for (auto& item : history_) letGo(item.args);
}

void AuditRedis::record(QString command, std::shared_ptr<const RedisArgs> args) {
    postToMainThread(
        [self = shared_from_this(), command = std::move(command), args = std::move(args)]() mutable {
            self->appendHistory(std::move(command), std::move(args));
        });
}

void AuditRedis::appendHistory(QString command, HistoryArgs args) {
    // The limit is read again before each removal; a negative one stops at
    // an empty history instead of looping.
    while (!history_.empty() &&
           qint64(history_.size()) > SettingsStore::standard().integer(SettingsKeys::historyLimit)) {
        letGo(history_.front().args);
        history_.erase(history_.begin());
        ++trimmed_;
    }

    if (isAuth(command)) {
        const RedisArg masked = RedisArg::str(QStringLiteral("********"));
        args = args.size() == 2 ? RedisArgs{masked, masked} : RedisArgs{masked};
    }
    history_.push_back({QDateTime::currentDateTime(), std::move(command), std::move(args)});
    NotificationCenter::defaultCenter().post(commandHistoryChanged, this);
}

void AuditRedis::onProtectionLevelChanged(const Notification& notification) {
    const auto alertMode = notification.userInfo.boolean(QStringLiteral("alertMode"));
    const auto configId = notification.userInfo.text(QStringLiteral("configId"));
    if (alertMode && configId && *configId == configId_) alertMode_.store(*alertMode);
}

bool asksInAlertMode(const QString& command, const RedisArgs& args) {
    const std::optional<QString> subcommand = subcommandOf(args);
    return !RedisCommandManager::shared().isKnownReadOnly(
        command, subcommand ? std::optional<QStringView>(*subcommand) : std::nullopt);
}

bool asksInAlertMode(const QString& command, const RedisArgs& args,
                     const std::optional<std::vector<PendingCommand>>& pending) {
    if (asksInAlertMode(command, args)) return true;
    if (!pending) return false;
    return std::any_of(pending->begin(), pending->end(),
                       [](const PendingCommand& each) { return asksInAlertMode(each.first, each.second); });
}

vantor::Result<void> confirmProtectedCommands(const QString& command, const RedisArgs& args,
                                              const std::optional<std::vector<PendingCommand>>& pending,
                                              const ActionDescription& action) {
    return confirmCommands(action.text, protectedCommands(command, args, pending));
}

vantor::Future<vantor::RESPValue> auditedSend(const void* connection, vantor::Executor& loop,
                                              const WireSend& wire, const QString& command, RedisArgs args,
                                              std::optional<std::vector<PendingCommand>> pending,
                                              bool skipConfirmation, const ActionDescription& action) {
    auto audit = AuditRedis::lookup(connection);
    const bool confirm = audit && !skipConfirmation && audit->alertMode() && asksInAlertMode(command, args, pending);
    // One list for the wire and the history: a big command is not copied.
    auto shared = std::make_shared<const RedisArgs>(std::move(args));
    if (!confirm) {
        if (audit) audit->record(command, shared);
        return sendOnWire(wire, command, toRESPValues(*shared));
    }

    // The confirmation's commands are made here (for a big deletion, on a
    // pool thread) and let go on a pool thread; the main thread only shows
    // them. The wire then takes the command's arguments from that list.
    auto commands = std::make_shared<std::vector<ProtectedCommand>>(protectedCommands(command, *shared, pending));
    vantor::Promise<void> answered(loop);
    postToMainThread([answered, description = action.text, shown = PoolReleased(commands)] {
        answered.complete(confirmCommands(description, *shown));
    });
    return answered.futureResult().flatMap([audit, wire, command, sent = PoolReleased(std::move(shared)),
                                            confirmed = PoolReleased(std::move(commands))] {
        audit->record(command, sent.get());
        return sendOnWire(wire, command, std::move((*confirmed).front().arguments));
    });
}

}  // namespace dravo
