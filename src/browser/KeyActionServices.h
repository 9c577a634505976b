#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyUIActionDelegate.h"
#include "model/Config.h"
#include "runtime/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace dravo {

class AlertPresenter;

// What the create sheet makes: a new key of a type (with placeholder
// content), a key restored from a dump payload, or a string of raw bytes.
struct CreateKeyType {
    enum class Kind { rawType, dump, raw };
    Kind kind = Kind::rawType;
    RedisKeyType type = RedisKeyType::string; // rawType
    QByteArray bytes;                         // dump, raw

    static CreateKeyType ofType(RedisKeyType t) { return {Kind::rawType, t, {}}; }
    static CreateKeyType dump(QByteArray b) { return {Kind::dump, RedisKeyType::string, std::move(b)}; }
    static CreateKeyType raw(QByteArray b) { return {Kind::raw, RedisKeyType::string, std::move(b)}; }
};

// The key actions' way out of the key browser: questions, file panels, the
// key sheets (a higher layer builds them) and new connection windows. The
// application installs one; tests install their own. Main thread only.
class KeyActionServices {
public:
    virtual ~KeyActionServices() = default;

    // The one installed now (null when none is).
    static KeyActionServices* shared();
    static void setShared(KeyActionServices* services);

    virtual AlertPresenter& alerts() = 0;
    // A write of the key actions failed (Delete Key): shown as every other
    // refused write is told, in words. The default shows the error's own alert.
    virtual void presentWriteFailure(const vantor::Error& error, QWidget* window);
    // "Are you sure you want to delete the key?" / "… %d keys?" with the
    // detail (see keyDeletionDetail) below it; true for "Delete".
    virtual bool confirmDeleteKeys(qint64 count, const QString& detail, QWidget* window) = 0;
    // A JSON export would repair bytes that are not UTF-8; true to go on.
    virtual bool confirmLossyJsonExport(QWidget* window) = 0;
    // A save panel (creating folders allowed); none when cancelled.
    virtual std::optional<QString> chooseSaveFile(const QString& defaultName, QWidget* window) = 0;
    // An open panel for one file, no folders; none when cancelled.
    virtual std::optional<QString> chooseOpenFile(QWidget* window) = 0;

    virtual void presentCreateKey(std::shared_ptr<AuditableRedis> redis, CreateKeyType type,
                                  WeakKeyUIActionDelegate delegate, QWidget* window) = 0;
    virtual void presentRenameKey(KeyContentContext context, WeakKeyUIActionDelegate delegate, QWidget* window) = 0;
    virtual void presentDuplicateKey(KeyContentContext context, WeakKeyUIActionDelegate delegate,
                                     QWidget* window) = 0;
    // expiredAt: -2 missing, -1 no expiry, else seconds since 1970; none when unknown.
    virtual void presentExpireKey(KeyContentContext context, std::optional<qint64> expiredAt, QWidget* window) = 0;
    virtual void presentCopyTo(ConfigPtr target, QList<QByteArray> names, std::shared_ptr<AuditableRedis> source,
                               QWidget* window) = 0;
    // A new connection window on that database, starting with that key; as a
    // tab of tabOf's window when given.
    virtual void openConnectionWindow(ConfigPtr config, qint64 db, QByteArray key, QWidget* tabOf) = 0;
};

} // namespace dravo
