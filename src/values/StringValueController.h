#pragma once

#include "browser/KeyContentHost.h"
#include "runtime/Future.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace dravo {

// Reads and writes one string key. A value that failed to load is never
// shown as empty and cannot be saved over. A save is one server-side step
// that writes only while the key still holds the type and the value that
// were loaded (nothing, for a key that did not exist) and keeps the TTL;
// otherwise nothing is written: a vanished key is recreated only after the
// user agrees, any other change is reported (`conflict`) and written over
// only by overwrite(). Replies of an earlier request are dropped. QtCore
// only.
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
    // After `conflict`: writes the refused bytes over what the key holds now,
    // still only if it holds what the conflict found. False when there is
    // nothing to overwrite.
    bool overwrite();
    // After `conflict`: forgets the refused bytes.
    void dropConflict() { conflict_.reset(); }

    // Servers before 6.0 refuse SET … KEEPTTL; the save step then keeps the
    // TTL itself (PTTL, SET, PEXPIRE). False skips the attempt altogether.
    bool tryKeepTtl = true;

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
    // A save found the key changed since it was loaded (another value, or
    // now a key of `type`, e.g. "hash") and wrote nothing.
    void conflict(const QString& type);

private:
    // What a save expects the key to hold: its type ("none" when absent)
    // and, for a string, the SHA-1 of its value in hex.
    struct Expected {
        QByteArray type;
        QByteArray digest;
    };
    void sendSet(const QByteArray& bytes, const Expected& expected);
    // Runs `send` once the digest of the loaded value is known (the digest
    // of a large value is made on the thread pool while it is shown).
    void withLoadedDigest(std::function<void()> send);
    void finishSave(quint64 request, const vantor::Result<vantor::RESPValue>& reply, const QByteArray& bytes,
                    const Expected& expected);
    void setState(State state);

    KeyContentContext context_;
    State state_ = State::idle;
    std::optional<QByteArray> value_;
    std::shared_ptr<const void> valueKeeper_;
    bool exists_ = false;
    QString loadError_;
    Expected loaded_;
    // The digest of a large loaded value while it is being made.
    std::optional<vantor::Future<QByteArray>> pendingDigest_;
    struct Conflict {
        QByteArray bytes;
        Expected found;
    };
    std::optional<Conflict> conflict_;
    quint64 request_ = 0;
};

} // namespace dravo
