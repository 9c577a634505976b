#pragma once

#include "browser/KeyContentHost.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace dravo {

// Reads and writes one string key. A value that failed to load is never
// shown as empty and cannot be saved over; a save keeps the key's TTL and
// never recreates a key that vanished meanwhile, nor overwrites one that
// appeared meanwhile, without asking. Replies of an earlier request are
// dropped. QtCore only.
class StringValueController : public QObject {
    Q_OBJECT
public:
    enum class State { idle, loading, loaded, failed, saving };

    explicit StringValueController(KeyContentContext context, QObject* parent = nullptr);

    // Asked when a save finds the key gone; the answer (true recreates it)
    // comes later through the callback.
    std::function<void(std::function<void(bool)> answer)> confirmRecreate;
    // Called when a read finds that the key holds another type now.
    std::function<void()> wrongTypeCallback;

    void load();
    // The key was renamed: later reads and writes use the new name.
    void followRename(const QByteArray& newName) { context_.name = newName; }
    // Stores the bytes; only after a successful load.
    bool save(const QByteArray& bytes);

    State state() const { return state_; }
    bool busy() const { return state_ == State::loading || state_ == State::saving; }
    // The stored bytes; none before a successful load. A large value views
    // the reply's bytes: hold valueKeeper() with any copy that may outlive
    // this controller.
    const std::optional<QByteArray>& value() const { return value_; }
    const std::shared_ptr<const void>& valueKeeper() const { return valueKeeper_; }
    // Whether the key existed at the last load.
    bool keyExists() const { return exists_; }
    // Why the last load failed.
    const QString& loadError() const { return loadError_; }
    const KeyContentContext& context() const { return context_; }

signals:
    void stateChanged();
    // The new value arrived (after a load or a save's read-back).
    void valueLoaded();
    void saveFailed(const QString& title, const QString& text);

private:
    void sendSet(const QByteArray& bytes, bool keyExisted);
    void finishSave(quint64 request, const vantor::Result<vantor::RESPValue>& reply, const QByteArray& bytes,
                    bool keyExisted);
    void setState(State state);

    KeyContentContext context_;
    State state_ = State::idle;
    std::optional<QByteArray> value_;
    std::shared_ptr<const void> valueKeeper_;
    bool exists_ = false;
    QString loadError_;
    quint64 request_ = 0;
};

} // namespace dravo
