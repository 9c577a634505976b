/*
 * Lets tests drive a real Redis server through the program's own command interface while keeping a
 * log of what was sent. connectTo opens the connection, wraps it and puts the recorder outermost,
 * so each command issued through the returned object is logged and then passed on to the server.
 * ScopedBrowserSettings replaces the process-wide settings store and connection manager, so it has
 * to exist before the code under test reads either. waitUntil lets a test wait for results that
 * arrive through the Qt event loop.
 */
#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "connect/RedisConnectionAuditable.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "platform/InMemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "runtime/EventLoopGroup.h"
#include "support/RedisServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <mutex>
#include "support/Patience.h"

namespace dravo::test {

// Settings and saved connections of their own for the test's life.
class ScopedBrowserSettings {
public:
    // The store is installed as the standard one before the manager is built on it. Both arguments
    // are members, so they are already constructed when this body runs.
    ScopedBrowserSettings()
    {
        store_ = std::make_shared<SettingsStore>(dir_.filePath(QStringLiteral("settings.ini")));
        SettingsStore::setStandard(store_);
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*store_, keychain_));
    }
    // Members are destroyed only after this body ends, so store_ and keychain_ still exist while
    // the shared manager and the standard store are being replaced.
    ~ScopedBrowserSettings()
    {
        ConfigManager::resetShared(std::make_unique<ConfigManager>(*store_, keychain_));
        ConfigManager::resetShared();
        SettingsStore::setStandard(nullptr);
    }
    SettingsStore& store() { return *store_; }

private:
    // Declared first, so destroyed last: the directory is removed after this object has released
    // its hold on the store whose file lies in it.
    QTemporaryDir dir_;
    std::shared_ptr<SettingsStore> store_;
    InMemoryKeychain keychain_;
};

// The real command road, with a log of what was sent (for checking the
// commands and their order; every command still goes to the server).
class RecordingRedis : public AuditableRedis {
public:
    explicit RecordingRedis(std::shared_ptr<AuditableRedis> inner) : inner_(std::move(inner)) {}

    bool isConnected() const override { return inner_->isConnected(); }
    bool isCluster() const override { return false; }
    vantor::EventLoop& eventLoop() const override { return inner_->eventLoop(); }
    // Commands a caller sends directly on the connection it gets here do not reach the log.
    vantor::Future<std::shared_ptr<vantor::RedisConnection>> connectionForKey(const QByteArray& key) override
    {
        return inner_->connectionForKey(key);
    }

    struct Sent {
        QString command;
        QStringList args;
    };
    // Returns a copy made under the lock, so a test can walk through it while further commands are
    // being recorded.
    std::vector<Sent> sent() const
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    // Takes no lock itself: sent() does, and locking the non-recursive mutex around that call
    // would deadlock. Case is ignored, so "get" also finds "GET".
    std::vector<Sent> sentNamed(const QString& command) const
    {
        std::vector<Sent> result;
        for (const auto& s : sent())
            if (s.command.compare(command, Qt::CaseInsensitive) == 0)
                result.push_back(s);
        return result;
    }

protected:
    // Forwards to sendAction with an empty action and leaves the logging to it, so the command is
    // recorded once.
    vantor::Future<vantor::RESPValue> sendCommand(const QString& command, RedisArgs args,
                                                  std::optional<std::vector<PendingCommand>> pending,
                                                  bool skipConfirmation) override
    {
        return sendAction({}, command, std::move(args), std::move(pending), skipConfirmation);
    }
    vantor::Future<vantor::RESPValue> sendAction(const ActionDescription& action, const QString& command,
                                                 RedisArgs args, std::optional<std::vector<PendingCommand>> pending,
                                                 bool skipConfirmation) override
    {
        // Recorded before args is moved from, and before the command is handed on, so a command
        // that fails is in the log too.
        record(command, args);
        return inner_->send(command, std::move(args), std::move(pending), skipConfirmation, action);
    }
    vantor::Future<vantor::RESPValue> sendActionInDatabase(std::int64_t database, const ActionDescription& action,
                                                           const QString& command, RedisArgs args,
                                                           std::optional<std::vector<PendingCommand>> pending,
                                                           bool skipConfirmation) override
    {
        // The log entry does not hold the database number.
        record(command, args);
        return inner_->sendInDatabase(database, command, std::move(args), std::move(pending), skipConfirmation,
                                      action);
    }

private:
    void record(const QString& command, const RedisArgs& args)
    {
        Sent s{command, {}};
        for (const RedisArg& a : args) {
            // Kept in a local because bytes below is only a view into it.
            const auto v = a.toRESPValue();
            // Valid UTF-8 (a large value as a rule) is taken as it is: the
            // lossy copy, made a character at a time, is what it would give.
            if (const std::string_view bytes = v.bytesView();
                v.kind() == vantor::RESPValue::Kind::bulkString && QByteArrayView(bytes).isValidUtf8())
                s.args << QString::fromUtf8(QByteArrayView(bytes));
            else
                s.args << QString::fromStdString(v.string().value_or(""));
        }
        // The arguments are converted before locking, so the mutex is held only for the append.
        std::lock_guard lock(mutex_);
        sent_.push_back(s);
    }

    std::shared_ptr<AuditableRedis> inner_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

// Opens a connection to the server (and authenticates as `user` when given).
// Seeds `count` keys named prefix + index, one MSET per thousand keys.
inline void populateKeys(const vantor::test::RedisServer& server, int count, const std::string& prefix)
{
    // For a count of 2500 the batches start at 0, 1000 and 2000, and the last one holds keys 2000
    // to 2499. A count of zero sends nothing.
    for (int start = 0; start < count; start += 1000) {
        std::vector<std::string> args{"MSET"};
        for (int i = start; i < std::min(count, start + 1000); ++i) {
            args.push_back(prefix + std::to_string(i));
            args.push_back("v");
        }
        server.cli(args);
    }
}

// Blocks until connected, and returns null if resolving, connecting or authenticating fails. A
// password given without a user is ignored.
inline std::shared_ptr<RecordingRedis> connectTo(const vantor::test::RedisServer& server,
                                                  std::shared_ptr<vantor::RedisConnection>* out = nullptr,
                                                  const std::string& user = {}, const std::string& password = {})
{
    auto address = vantor::SocketAddress::resolving(server.host(), server.port());
    if (!address.ok())
        return nullptr;
    auto opened = vantor::RedisConnection::make(vantor::RedisConnection::Configuration(address.value()),
                                                vantor::EventLoopGroup::shared().next())
                      .wait();
    if (!opened.ok())
        return nullptr;
    auto inner = std::make_shared<RedisConnectionAuditable>(opened.value());
    if (!user.empty()) {
        // Sent through inner, before the recorder exists, so AUTH never appears in the log.
        auto auth = inner->send(QStringLiteral("AUTH"), {QString::fromStdString(user), QString::fromStdString(password)})
                        .wait();
        if (!auth.ok())
            return nullptr;
    }
    // Written only on success; on failure the caller's pointer keeps its earlier value.
    if (out)
        *out = opened.value();
    return std::make_shared<RecordingRedis>(inner);
}

// Qt events are processed during the wait, so queued replies can arrive. Returns false if the
// condition still doesn't hold at the timeout.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = vantor::test::patienceMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Keeps the alerts in the order presented instead of displaying them, so no test blocks on a
// dialog.
class RecordingAlerts : public AlertPresenter {
public:
    void present(const Alert& alert, QObject*) override { shown.push_back(alert); }
    std::vector<Alert> shown;
};

} // namespace dravo::test
