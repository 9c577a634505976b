#pragma once

#include "browser/KeyActionServices.h"
#include "browser/KeyMenuItems.h"
#include "browser/KeyUIActionDelegate.h"
#include "platform/NotificationCenter.h"

#include <QElapsedTimer>
#include <QModelIndex>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

class QMenu;
class QWidget;

namespace dravo {

class KeyListController;
class KeyListOutlineView;
class TreeLeaf;

// The key list's side of the key actions: its answers as the key menu's
// delegate, its context menu, Delete, the create menu and key-file import,
// the rename on double click, and the notifications through which keys
// created, renamed, deleted or retyped elsewhere reach its tree.
// Main thread only.
class KeyListActions : public QObject, public KeyUIActionDelegate {
    Q_OBJECT
public:
    KeyListActions(KeyListController& controller, KeyListOutlineView* outline, QWidget* view,
                   NotificationCenter& center = NotificationCenter::defaultCenter());
    ~KeyListActions() override;

    KeyMenuItems& keyMenuItems() { return menuItems_; }
    void setServices(KeyActionServices* services);
    // The id of the manager window that holds the list, when it is one.
    void setWindowIdProvider(std::function<std::optional<qint64>()> provider) { windowId_ = std::move(provider); }

    // ---- KeyUIActionDelegate ----
    QWidget* getWindow() const override;
    std::optional<QString> getConfigId() const override;
    std::optional<qint64> getWindowId() const override;
    std::optional<RedisKey> getCurrentKey() const override;
    QList<QByteArray> getSelectedKeyNames() const override;
    KeyDeletionSelection getDeletionSelection() const override;
    std::shared_ptr<AuditableRedis> getRedis() const override;
    std::optional<qint64> getDB() const override;

    // The context menu is about to open over `clicked` (invalid: empty space).
    void menuNeedsUpdate(QMenu* menu, const QModelIndex& clicked);
    // Delete with the outline focused.
    void deleteSelected() { menuItems_.deleteKeys(); }
    // The create menu's type items and its import items.
    void createKey(RedisKeyType type);
    void importKeyFile(bool dump);
    // A double click on a row: a key opens the rename sheet.
    void doubleClick(const QModelIndex& index);

    // ---- notification handlers ----
    void onKeyDeleted(const Notification& n);
    void onKeyCreated(const Notification& n);
    void onKeyRenamed(const Notification& n);
    void onKeyTypeChanged(const Notification& n);
    void onFavoriteChanged(const Notification& n);
    void onKeyListStyleChanged(const Notification& n);

private:
    KeyActionServices* services() const;
    bool applies(const UserInfo& info) const;
    // Unfolds the folders above a key of the tree.
    void unfoldAbove(const TreeLeaf* leaf);
    void removeSlice();
    // Between slices of a big removal the outline repaints at most every
    // few tens of milliseconds (a repaint per slice cost a tenth of it).
    void paceRepaints(bool moreToCome);

    KeyListController& controller_;
    KeyListOutlineView* outline_;
    QWidget* view_;
    KeyMenuItems menuItems_;
    KeyActionServices* services_ = nullptr;
    std::function<std::optional<qint64>()> windowId_;
    std::vector<ObserverHandle> observers_;
    // Names of deleted keys still to leave the tree, and the selected row's
    // place before they went.
    // Deleted names not yet taken out of the tree: the notifications' own
    // lists (shared, not copied), the first from pendingOffset_ on.
    std::deque<QList<QByteArray>> pendingRemovals_;
    qsizetype pendingOffset_ = 0;
    qint64 removalNanosecondsPerName_ = 0; // of the last group taken out of the tree
    qsizetype removalRow_ = -1;
    bool removing_ = false;
    QElapsedTimer sinceRepaint_;   // of the outline while a removal runs
    QPointer<QWidget> heldRepaints_; // the outline, while its repaints wait
};

} // namespace dravo
