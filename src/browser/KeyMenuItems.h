#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyUIActionDelegate.h"

#include <QObject>
#include <QString>

#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace dravo {

class KeyActionServices;

// The key context menu: its items, which are enabled and shown, and what
// each does. One per host (the key list rebuilds its menu each time it
// opens; a key's content view builds its menu once). It asks its delegate
// for the window, connection, database and keys every time. Main thread only.
class KeyMenuItems : public QObject {
    Q_OBJECT
public:
    explicit KeyMenuItems(QObject* parent = nullptr);
    ~KeyMenuItems() override;

    std::optional<QString> configId;
    void setDelegate(WeakKeyUIActionDelegate delegate) { delegate_ = std::move(delegate); }
    KeyUIActionDelegate* delegate() const { return delegate_.get(); }
    // Tests hand their own; by default the installed KeyActionServices.
    void setServices(KeyActionServices* services) { services_ = services; }

    // Appends the items to the (emptied) menu for `selectedCount` keys.
    void updateMenu(QMenu* menu, qsizetype selectedCount);
    // The items with a shortcut act where the focus is: in `host` (the key
    // list pane, a key's content view) or one of its children, also while
    // no menu shows. Each host takes them for itself alone: a window holds
    // two key menus, and two items with one key and scope leave the key
    // ambiguous, so Qt fires neither.
    void setShortcutHost(QWidget* host);

    QAction* copyMenuItem();
    QAction* openMenuItem();
    QAction* openNewTabMenuItem();
    QAction* refreshMenuItem();
    QAction* saveFileMenuItem();
    QAction* copyToMenuItem();
    QAction* dumpFileMenuItem();
    QAction* rawFileMenuItem();
    QAction* jsonFileMenuItem();
    QAction* duplicateMenuItem();
    QAction* renameMenuItem();
    QAction* deleteMenuItem();

    // ---- actions ----
    void copyKeyName();
    void openInNewWindow();
    void openInNewTab();
    void refreshKey();
    void copyTo(const QString& targetConfigId);
    void duplicateKey();
    void renameKey();
    void expireKey();
    void dumpToFile();
    void saveToRawFile();
    void saveToJSONFile();
    void deleteKeys();

    std::optional<KeyContentContext> makeContext() const;
    // configId, or the delegate's when it was not set.
    std::optional<QString> effectiveConfigId() const;

signals:
    // The deletion's DELs were answered (posted "keyDeleted") or failed; for tests.
    void deletionFinished(bool succeeded);
    // An export ended: written, cancelled, refused or failed; for tests.
    void exportFinished();

private:
    KeyActionServices* services() const;
    QAction* item(QAction*& slot, const QString& title, void (KeyMenuItems::*action)());
    // The Copy to submenu: the saved connections as they are now.
    void fillCopyToMenu(QMenu* menu);
    void exportWith(const QString& command, RedisArgs args, bool json);
    void handleExportReply(const KeyContentContext& context, const vantor::Result<vantor::RESPValue>& result,
                           bool json);
    void saveBytes(const QByteArray& bytes, const QString& defaultName);

    WeakKeyUIActionDelegate delegate_;
    KeyActionServices* services_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* open_ = nullptr;
    QAction* openTab_ = nullptr;
    QAction* refresh_ = nullptr;
    QAction* saveFile_ = nullptr;
    QAction* copyTo_ = nullptr;
    QAction* dump_ = nullptr;
    QAction* raw_ = nullptr;
    QAction* json_ = nullptr;
    QAction* duplicate_ = nullptr;
    QAction* rename_ = nullptr;
    QAction* delete_ = nullptr;
    QMenu* saveMenu_ = nullptr;
    QMenu* copyToMenu_ = nullptr;
};

} // namespace dravo
