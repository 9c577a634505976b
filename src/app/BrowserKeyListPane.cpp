/*
 * Connects the key list to the content area, the navigation history and the reconnect handling.
 * Selections arrive from the view through the content-host calls, are passed to the content host
 * and then reported to the history as a key step or a command marker. Going back through the
 * history hands such an entry to selectItem, which finds its row again if it is still there. The
 * view can outlive this pane, so the links between them are cut in the destructor.
 */
#include "app/BrowserKeyListPane.h"

#include "app/ManagerWindow.h"
#include "app/TopLevelSplitViewController.h"
#include "browser/KeyListActions.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "model/DisplayHelpers.h"

namespace dravo {

namespace {

// A key row recorded in the history. The leaf is only compared, never
// followed, until the tree confirms it still holds that very leaf.
struct KeyStep {
    KeyListItem item;
    // A copy of the name, so the lookup in stillListed does not have to read the leaf, which may
    // be gone by then.
    QByteArray name;
};

// Looks the name up in the main tree and the favorites and compares addresses. A key that was
// removed and listed again under a new leaf does not match, and neither does an item that is no
// leaf.
bool stillListed(const KeyListModel& model, const KeyStep& step)
{
    const TreeLeaf* leaf = leafOf(step.item);
    return leaf &&
           (model.root().keyLeafMap().find(step.name) == leaf || model.favorites().keyLeafMap().find(step.name) == leaf);
}

} // namespace

BrowserKeyListPane::BrowserKeyListPane(AlertPresenter& alerts) : view_(new KeyListViewController(alerts))
{
    view_->setObjectName(QStringLiteral("keyList"));
    view_->setContentHost(this);
    // Keys created in this page's window are shown there.
    view_->actions()->setWindowIdProvider([view = view_]() -> std::optional<qint64> {
        // The parents are walked at each call, not once here, because the view gets its place in a
        // window after construction. Outside a ManagerWindow there is no id.
        for (QWidget* w = view; w; w = w->parentWidget())
            if (auto* page = qobject_cast<ManagerWindow*>(w))
                return page->windowId();
        return std::nullopt;
    });
}

BrowserKeyListPane::~BrowserKeyListPane()
{
    // The view lives on inside its window until the window goes.
    if (view_) {
        view_->setContentHost(nullptr);
        // The reconnect lambda captures this but is tied to the view's lifetime, so it would
        // otherwise run on a destroyed pane. The null receiver drops each connection to this
        // signal.
        QObject::disconnect(&view_->controller(), &KeyListController::reconnectRequested, nullptr, nullptr);
    }
}

QWidget* BrowserKeyListPane::widget()
{
    return view_;
}

void BrowserKeyListPane::setReconnectHandler(std::function<bool()> hasProblem, std::function<void()> reconnect)
{
    view_->controller().connectionHasProblem = std::move(hasProblem);
    reconnect_ = std::move(reconnect);
    QObject::connect(&view_->controller(), &KeyListController::reconnectRequested, view_, [this] {
        if (reconnect_)
            reconnect_();
    });
}

void BrowserKeyListPane::setInitDB(std::optional<qint64> db)
{
    view_->controller().setInitDB(db);
}

void BrowserKeyListPane::setInitKey(std::optional<QByteArray> key)
{
    view_->controller().setInitKey(std::move(key));
}

void BrowserKeyListPane::setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId)
{
    view_->setRedis(std::move(redis), configId);
}

bool BrowserKeyListPane::selectItem(const std::any& item)
{
    KeyListModel& model = view_->controller().model();
    QModelIndex index;
    // An entry that holds neither of the two types leaves the index invalid, and the method
    // returns false.
    if (const auto* step = std::any_cast<KeyStep>(&item)) {
        if (stillListed(model, *step))
            index = model.indexOf(step->item);
    } else if (const auto* marker = std::any_cast<KeyListMarker>(&item)) {
        index = model.indexOf(*marker);
    }
    // Checked before the selection is touched, so a stale entry leaves the current row selected.
    if (!index.isValid())
        return false;
    view_->outlineView()->selectRows({index});
    view_->outlineView()->scrollTo(index);
    return true;
}

bool BrowserKeyListPane::selectCommandRow()
{
    return selectItem(KeyListMarker::command);
}

void BrowserKeyListPane::showEmptyStatus()
{
    if (contentHost_)
        contentHost_->showEmptyStatus();
}

void BrowserKeyListPane::showKeyContent(const KeyContentContext& context)
{
    // The content is shown even when the selection does not qualify for the history;
    // reportSelection decides that on its own.
    if (contentHost_)
        contentHost_->showKeyContent(context);
    reportSelection(displayString(context.name));
}

void BrowserKeyListPane::showQueryConsole()
{
    if (contentHost_)
        contentHost_->showQueryConsole();
    reportSelection(QObject::tr("Command Query"));
}

std::optional<KeyContentContext> BrowserKeyListPane::currentKey() const
{
    // Without a content host there is no current key, the same answer as for a host that shows
    // none.
    return contentHost_ ? contentHost_->currentKey() : std::nullopt;
}

void BrowserKeyListPane::reportSelection(const QString& title)
{
    if (!navigate_)
        return;
    // Only a single selected row makes a history entry; with several or none, there is no one
    // place to return to.
    if (view_->outlineView()->selectedRowCount() != 1)
        return;
    const QModelIndexList rows = view_->outlineView()->selectedRows();
    if (rows.size() != 1)
        return;
    const KeyListItem item = view_->controller().model().itemAt(rows.first());
    // The leaf is still valid at this point, so its name can be copied for later checks. The types
    // passed on must stay the ones selectItem casts to, as any_cast needs an exact match.
    if (const TreeLeaf* leaf = leafOf(item))
        navigate_(KeyStep{item, leaf->key.name}, title);
    else if (isMarker(item, KeyListMarker::command))
        navigate_(KeyListMarker::command, title);
}

} // namespace dravo
