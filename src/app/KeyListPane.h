#pragma once

#include "connect/AuditableRedis.h"

#include <QByteArray>
#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace dravo {

class KeyContentHost;

// What a key-browser window needs of its key list (the left pane).
class KeyListPane {
public:
    // An opened item (a key row, or the console row) with its title.
    using RecordNavigation = std::function<void(std::any item, const QString& title)>;

    virtual ~KeyListPane() = default;

    // The pane's widget; the window takes ownership.
    virtual QWidget* widget() = 0;

    virtual void setNavigationHandler(RecordNavigation handler) = 0;
    // Where opened keys, the console and the empty state are shown.
    virtual void setContentHost(KeyContentHost* host) = 0;
    // A refresh asks hasProblem whether the window's status shows a failed
    // or lost connection, and then calls reconnect before it scans again.
    virtual void setReconnectHandler(std::function<bool()> hasProblem, std::function<void()> reconnect) = 0;
    // The database to start with and the key to open first.
    virtual void setInitDB(std::optional<qint64> db) = 0;
    virtual void setInitKey(std::optional<QByteArray> key) = 0;

    // Starts browsing a connected client.
    virtual void setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId) = 0;

    // Selects the row of a recorded item alone and scrolls to it; false when
    // the list no longer holds that item.
    virtual bool selectItem(const std::any& item) = 0;
    // Selects the console row; false when there is none.
    virtual bool selectCommandRow() = 0;
};

} // namespace dravo
