#pragma once

#include "browser/KeyDeletionText.h"
#include "connect/AuditableRedis.h"
#include "model/RedisKeyType.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace dravo {

// What the key menu and the key sheets ask of the view that hosts them (the
// key list, or the content view of one key). Main thread only.
class KeyUIActionDelegate {
public:
    virtual ~KeyUIActionDelegate() = default;
    // The widget whose window carries sheets and alerts.
    virtual QWidget* getWindow() const = 0;
    virtual std::optional<QString> getConfigId() const = 0;
    virtual std::optional<qint64> getWindowId() const = 0;
    virtual std::optional<RedisKey> getCurrentKey() const = 0;
    // Each name once; the order is not defined.
    virtual QList<QByteArray> getSelectedKeyNames() const = 0;
    // The selection as the delete question names it; by default the selected
    // keys one by one.
    virtual KeyDeletionSelection getDeletionSelection() const { return {{}, getSelectedKeyNames()}; }
    virtual std::shared_ptr<AuditableRedis> getRedis() const = 0;
    virtual std::optional<qint64> getDB() const = 0;
};

// A delegate held weakly: it counts as gone once the QObject that owns it is
// destroyed.
class WeakKeyUIActionDelegate {
public:
    WeakKeyUIActionDelegate() = default;
    WeakKeyUIActionDelegate(QObject* owner, KeyUIActionDelegate* delegate) : owner_(owner), delegate_(delegate) {}
    KeyUIActionDelegate* get() const { return owner_ ? delegate_ : nullptr; }
    explicit operator bool() const { return get() != nullptr; }
    KeyUIActionDelegate* operator->() const { return get(); }

private:
    QPointer<QObject> owner_;
    KeyUIActionDelegate* delegate_ = nullptr;
};

} // namespace dravo
