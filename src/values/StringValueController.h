#pragma once

#include "values/CheckedValueController.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace dravo {

// Reads and writes one string key. A value that failed to load is never
// shown as empty and cannot be saved over; a save is the compare-and-set
// step of CheckedValueController, and keeps the TTL. QtCore only.
class StringValueController : public CheckedValueController {
    Q_OBJECT
public:
    explicit StringValueController(KeyContentContext context, QObject* parent = nullptr);

    // Stores the bytes; only after a successful load.
    bool save(const QByteArray& bytes);

    // Servers before 6.0 refuse SET … KEEPTTL; the save step then keeps the
    // TTL itself (PTTL, SET, PEXPIRE). False skips the attempt altogether.
    bool tryKeepTtl = true;

    // Whether a load (not the read-back of a save) asks first for the
    // value's length and its first firstPartLength bytes (STRLEN and
    // GETRANGE together): a shorter value is read whole that way, and a
    // value of partFirstMinimum bytes or more shows that part while its
    // whole (GET, sent once the part is in) takes the server a while.
    bool readsFirstPart = false;
    static constexpr qint64 partFirstMinimum = 1 << 20;
    static constexpr qint64 firstPartLength = 128 * 1024;

    // The stored bytes; none before a successful load. A large value views
    // the reply's bytes: hold valueKeeper() with any copy that may outlive
    // this controller.
    const std::optional<QByteArray>& value() const { return value_; }
    const std::shared_ptr<const void>& valueKeeper() const { return valueKeeper_; }

signals:
    // The first bytes of a long value, while the whole is still on its way
    // (see readsFirstPart): only to look at; the whole, when it comes, is
    // the value, which may differ from them.
    void partLoaded(const QByteArray& part);
    // The new value arrived (after a load or a save's read-back).
    void valueLoaded();

protected:
    void read(quint64 request) override;
    CheckedServerWrite saveWrite(const QByteArray& bytes, const Expected& expected) const override;
    // The bytes written, as a string.
    std::optional<Expected> writtenValue(const QByteArray& bytes, const vantor::RESPValue& reply) const override;

private:
    // The GET of a read, after the first part when one is read.
    vantor::Future<vantor::RESPValue> sendGet(quint64 request);
    // Takes the value `reply` brings for the key of that name.
    void receive(quint64 request, vantor::Future<vantor::RESPValue> reply, QByteArray sentName);

    std::optional<QByteArray> value_;
    std::shared_ptr<const void> valueKeeper_;
};

} // namespace dravo
