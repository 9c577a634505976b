#pragma once

#include "browser/KeyContentHost.h"
#include "runtime/Future.h"
#include "values/CheckedServerWrite.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string_view>

namespace dravo {

// What the controllers of whole values (strings, JSON documents) share: the
// load and save state, and the compare-and-set save. A save is one
// server-side script that writes only while the key still holds the type and
// the value that were loaded (nothing, for a key that did not exist) and
// replies {1}, or {0, type, SHA-1} of what the key holds now; then nothing
// was written: a vanished key is recreated only after the user agrees, any
// other change is reported (`conflict`) and written over only by
// overwrite(). Replies of an earlier request are dropped. QtCore only; main
// thread.
class CheckedValueController : public QObject {
    Q_OBJECT
public:
    enum class State { idle, loading, loaded, failed, saving };

    // Asked when a save finds the key gone; the answer (true recreates it)
    // comes later through the callback.
    std::function<void(std::function<void(bool)> answer)> confirmRecreate;
    // Called when a read finds that the key holds another type now.
    std::function<void()> wrongTypeCallback;
    // Whether the view is still shown in its window (unset: it is). A save
    // refused because the window moved to another database is told over
    // the window once the view has closed.
    std::function<bool()> viewShown;

    // The user left the view while a save may be on its way: its outcome,
    // saved or not, is told over the window from now on.
    void tellOutcomesOverWindow() { outcomesToWindow_ = true; }

    // Reads the value (nothing without a connection).
    void load() { readValue(false); }
    // The key was renamed: later reads and writes use the new name.
    void followRename(const QByteArray& newName) { context_.name = newName; }
    // After `conflict`: writes the refused value over what the key holds
    // now, still only if it holds what the conflict found. False when there
    // is nothing to overwrite.
    bool overwrite();
    // After `conflict`: forgets the refused value.
    void dropConflict() { conflict_.reset(); }

    State state() const { return state_; }
    bool busy() const { return state_ == State::loading || state_ == State::saving; }
    // Whether the key existed at the last load.
    bool keyExists() const { return exists_; }
    // Whether the last value read is the read-back of a save of this
    // controller (not a first load or a reload).
    bool loadFollowedSave() const { return loadFollowedSave_; }
    // Whether the last save answered wrote its value.
    bool lastSaveMade() const { return lastSaveMade_; }
    // Why the last load failed.
    const QString& loadError() const { return loadError_; }
    const KeyContentContext& context() const { return context_; }

signals:
    void stateChanged();
    void saveFailed(const QString& title, const QString& text);
    // A save found the key changed since it was loaded (another value of
    // the same type, or now a key of `type`, e.g. "hash") and wrote nothing.
    void conflict(const QString& type);
    // A save found the key holding exactly what it was to write, after an
    // earlier save of the same typing was sent and not answered: that one
    // was made. The value is read again, as after a save.
    void earlierSaveMade();
    // A save wrote the value: figures read from the key before it (its
    // memory usage, its encoding) are stale.
    void saved();

protected:
    // What a save expects the key to hold: its type as the save script
    // names it ("none" when absent) and the SHA-1 of its value in hex.
    struct Expected {
        QByteArray type;
        QByteArray digest;
    };

    CheckedValueController(KeyContentContext context, QObject* parent);

    // The SHA-1 a save compares the stored value with, in hex.
    static QByteArray sha1Hex(std::string_view bytes);
    // Reads the value for `request` (see isCurrent), then calls
    // failLoad, or setLoaded and setState(State::loaded).
    virtual void read(quint64 request) = 0;
    // A save of `bytes` over `expected`: its script and its transaction.
    virtual CheckedServerWrite saveWrite(const QByteArray& bytes, const Expected& expected) const = 0;
    // What a save of `bytes` that was made (its reply `reply`) left in the
    // key, as a later save compares it: the type, and the SHA-1 in hex
    // (empty: the SHA-1 of `bytes`). None when only a read can tell.
    virtual std::optional<Expected> writtenValue(const QByteArray& bytes, const vantor::RESPValue& reply) const = 0;

    // A new request in `state`; replies of earlier ones are dropped.
    quint64 beginRequest(State state);
    bool isCurrent(quint64 request) const { return request == request_; }
    void setState(State state);
    // A load failed: its reason, the failed state, and the wrong-type callback
    // when the key holds another type.
    void failLoad(const vantor::Error& error);
    // A load read the key as `expected`: what a save expects from now on,
    // unless the load reads back this controller's own save (see written_).
    void setLoaded(bool exists, Expected expected);
    // After setLoaded with no digest: the digest of the loaded `bytes` (a
    // large value, kept alive by `keeper`) is made on the thread pool while
    // the value is shown; a save waits for it. A digest known already stays.
    void digestLater(QByteArray bytes, std::shared_ptr<const void> keeper);
    // Saves after a successful load; false when there is nothing to save over.
    bool saveBytes(const QByteArray& bytes);

private:
    void readValue(bool afterSave);
    // A save of `bytes` was made (`reply`): the value is read back, and
    // the next save compares with what it wrote.
    void readBack(const QByteArray& bytes, const vantor::RESPValue& reply);
    // Runs `send` once the digest of the loaded value is known.
    void withLoadedDigest(std::function<void()> send);
    void sendSet(const QByteArray& bytes, const Expected& expected);
    // What a save over `expected` does, in the words of the protection question.
    QString saveDescription(const Expected& expected) const;
    // A save's reply told over the window (tellWindowOfWrite); false for
    // a client of no window. `earlierOfType`: the type the key had when
    // this typing's earlier save went unanswered (a key found holding
    // exactly `bytes` then means that save was made).
    static bool tellWindowOfSave(const std::shared_ptr<AuditableRedis>& redis, const QByteArray& name,
                                 std::int64_t db, const vantor::Result<vantor::RESPValue>& reply,
                                 const QByteArray& bytes, const std::optional<QByteArray>& earlierOfType);
    void finishSave(quint64 request, const vantor::Result<vantor::RESPValue>& reply, const QByteArray& bytes,
                    const Expected& expected);

    KeyContentContext context_;
    State state_ = State::idle;
    bool exists_ = false;
    bool loadFollowedSave_ = false;
    QString loadError_;
    Expected loaded_;
    // What this controller's last save wrote, until its read-back is in.
    // The read-back does not change what the next save compares with: a
    // value read back that differs from it is another client's change
    // (made between the save and the read), which the next save finds and
    // asks about rather than writes over. `bytes` when the digest is to be
    // made of them.
    struct Written {
        Expected expected;
        QByteArray bytes;
    };
    std::optional<Written> written_;
    // The digest of a large loaded value while it is being made.
    std::optional<vantor::Future<QByteArray>> pendingDigest_;
    struct Conflict {
        QByteArray bytes;
        Expected found;
    };
    std::optional<Conflict> conflict_;
    // The typing of the last save that was sent and not answered.
    std::optional<QByteArray> unanswered_;
    quint64 request_ = 0;
    bool outcomesToWindow_ = false;
    bool lastSaveMade_ = false;
};

} // namespace dravo
