/*
 * Connects the key list to the key actions: it answers what is selected and on which connection,
 * fills the context menu, starts the create, import and rename dialogs, and brings the tree up to
 * date when notifications report a change. Most handlers first check that the notification
 * concerns the list's configuration and database, then change the model through the controller.
 * Deletions are queued and worked off in short slices on the event loop, with the outline's
 * repaints held back in between. Steps that depend on a settled selection or layout are posted to
 * the next turn. The outline may be absent, so code that touches it tests for it.
 */
#include "browser/KeyListActions.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyFileImport.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "model/DisplayHelpers.h"
#include "platform/ThreadPool.h"

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

namespace dravo {

namespace N = KeyActionNotifications;

// The view is the QObject parent, so this object is deleted along with it.
KeyListActions::KeyListActions(KeyListController& controller, KeyListOutlineView* outline, QWidget* view,
                               NotificationCenter& center)
    : QObject(view), controller_(controller), outline_(outline), view_(view)
{
    menuItems_.setDelegate(WeakKeyUIActionDelegate(this, this));
    // Binds a notification name to a member function. The callback holds a bare this, so the
    // registrations kept in observers_ must not outlast the object.
    auto observe = [&](const QString& name, void (KeyListActions::*handler)(const Notification&)) {
        observers_.emplace_back(center, center.addObserver(name, [this, handler](const Notification& n) {
                                    (this->*handler)(n);
                                }));
    };
    observe(N::keyRenamed, &KeyListActions::onKeyRenamed);
    observe(N::keyListStyleChanged, &KeyListActions::onKeyListStyleChanged);
    observe(N::keyDeleted, &KeyListActions::onKeyDeleted);
    observe(N::keyCreated, &KeyListActions::onKeyCreated);
    observe(N::keyTypeChanged, &KeyListActions::onKeyTypeChanged);
    observe(N::favoriteChanged, &KeyListActions::onFavoriteChanged);
}

KeyListActions::~KeyListActions()
{
    // A removal may still be under way. Without this the outline would stay with its updates
    // switched off.
    paceRepaints(false);
}

void KeyListActions::setServices(KeyActionServices* services)
{
    services_ = services;
    menuItems_.setServices(services);
}

KeyActionServices* KeyListActions::services() const
{
    // Services set by setServices win; with none set, or after setting null, the shared ones are
    // used. Those may be null as well, so callers test the result.
    return services_ ? services_ : KeyActionServices::shared();
}

// ---- answers ----

QWidget* KeyListActions::getWindow() const
{
    return view_;
}

std::optional<QString> KeyListActions::getConfigId() const
{
    return controller_.configId();
}

std::optional<qint64> KeyListActions::getWindowId() const
{
    return windowId_ ? windowId_() : std::nullopt;
}

// The key that stands for a selection of many rows. A selected folder is represented by the first
// key under it; a row that is neither key nor folder gives none.
std::optional<RedisKey> KeyListActions::getCurrentKey() const
{
    if (!outline_)
        return std::nullopt;
    const QModelIndexList rows = outline_->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    // The row selected last, as the selection's current row tells it.
    QModelIndex row = rows.last();
    // The current row can be one that was just deselected, so it counts only while it is part of
    // the selection. Otherwise the last of the selected rows stands.
    if (const QModelIndex current = outline_->selectionModel()->currentIndex();
        current.isValid() && outline_->selectionModel()->isRowSelected(current.row(), current.parent()))
        row = current.siblingAtColumn(0);
    const KeyListItem item = controller_.model().itemAt(row);
    if (const TreeLeaf* leaf = leafOf(item))
        return leaf->key;
    if (const TreeFolder* folder = folderOf(item)) {
        const QList<RedisKey> keys = folder->allKeys();
        if (!keys.isEmpty())
            return keys.first();
    }
    return std::nullopt;
}

// The names of the selected keys, folders opened up into the keys under them, in row order. A key
// selected along with its folder is met twice but listed once.
QList<QByteArray> KeyListActions::getSelectedKeyNames() const
{
    if (!outline_)
        return {};
    QSet<QByteArray> seen;
    QList<QByteArray> names;
    auto add = [&](const QByteArray& name) {
        if (!seen.contains(name)) {
            seen.insert(name);
            names << name;
        }
    };
    for (const QModelIndex& row : outline_->selectedRows()) {
        const KeyListItem item = controller_.model().itemAt(row);
        if (const TreeLeaf* leaf = leafOf(item))
            add(leaf->key.name);
        else if (const TreeFolder* folder = folderOf(item))
            for (const QByteArray& name : folder->allKeyNames())
                add(name);
    }
    return names;
}

// Collects the selected rows first and judges them afterwards, because whether a row is covered by
// a selected folder can be told only when all selected folders are known.
KeyDeletionSelection KeyListActions::getDeletionSelection() const
{
    KeyDeletionSelection selection;
    if (!outline_)
        return selection;
    QSet<const TreeFolder*> folders;
    std::vector<const TreeLeaf*> leaves;
    std::vector<const TreeFolder*> ordered;
    for (const QModelIndex& row : outline_->selectedRows()) {
        const KeyListItem item = controller_.model().itemAt(row);
        if (const TreeLeaf* leaf = leafOf(item))
            leaves.push_back(leaf);
        else if (const TreeFolder* folder = folderOf(item)) {
            folders.insert(folder);
            ordered.push_back(folder);
        }
    }
    // What lies inside a selected folder goes with it: the folder names it.
    auto insideSelected = [&](const TreeFolder* folder) {
        for (; folder; folder = folder->parent())
            if (folders.contains(folder))
                return true;
        return false;
    };
    const QString separator = controller_.separator();
    QSet<QByteArray> named;
    // The test starts at the parent, since the folder itself is in the set. With folders a and a:b
    // both selected and ":" as separator, a has no selected ancestor and is kept, while a:b finds
    // a and is dropped.
    for (const TreeFolder* folder : ordered) {
        if (insideSelected(folder->parent()))
            continue;
        QStringList path;
        // Climbs to the root but leaves it out, as it has no parent and is no part of a key's
        // path. Prepending puts the outermost name first.
        for (const TreeFolder* f = folder; f && f->parent(); f = f->parent())
            path.prepend(f->name());
        selection.folders.push_back({path.join(separator), folder->leafCount()});
    }
    for (const TreeLeaf* leaf : leaves) {
        // The same key can have a leaf in the tree and another among the favourites; the set of
        // names keeps it from being named twice.
        if (insideSelected(leaf->parent()) || named.contains(leaf->key.name))
            continue;
        named.insert(leaf->key.name);
        selection.keys.push_back(leaf->key.name);
    }
    return selection;
}

std::shared_ptr<AuditableRedis> KeyListActions::getRedis() const
{
    // The keys shown are those of the listed database, also while the
    // selector already names the next one.
    return controller_.listedRedis();
}

// Goes with getRedis: both speak of the listed database, so an action's connection and number
// agree.
std::optional<qint64> KeyListActions::getDB() const
{
    return controller_.listedDB();
}

// ---- menu and actions ----

void KeyListActions::menuNeedsUpdate(QMenu* menu, const QModelIndex& clicked)
{
    menu->clear();
    if (!outline_)
        return;
    if (clicked.isValid()) {
        const KeyListItem item = controller_.model().itemAt(clicked);
        if (!leafOf(item) && !folderOf(item))
            return;
        const QModelIndex row = clicked.siblingAtColumn(0);
        // A click inside the selection keeps all of it, so the menu acts on every selected row; a
        // click outside makes the clicked row the selection.
        if (!outline_->selectionModel()->isRowSelected(row.row(), row.parent()))
            outline_->selectRows({row});
    }
    // One selected row that is neither key nor folder, such as a section header, is enough to
    // leave the menu empty.
    for (const QModelIndex& row : outline_->selectedRows()) {
        const KeyListItem item = controller_.model().itemAt(row);
        if (!leafOf(item) && !folderOf(item))
            return;
    }
    // Counts distinct keys, not rows: one selected folder with 40 keys under it gives 40.
    menuItems_.updateMenu(menu, getSelectedKeyNames().size());
}

void KeyListActions::createKey(RedisKeyType type)
{
    if (KeyActionServices* s = services(); s && getRedis())
        s->presentCreateKey(getRedis(), CreateKeyType::ofType(type), WeakKeyUIActionDelegate(this, this), view_);
}

// Reads the chosen file and opens the create dialog with its bytes, as a dump or as a raw value. A
// cancelled file dialog ends it silently, a refused file with an alert.
void KeyListActions::importKeyFile(bool dump)
{
    KeyActionServices* s = services();
    if (!s)
        return;
    const auto path = s->chooseOpenFile(view_);
    if (!path)
        return;
    auto read = readKeyFile(*path);
    if (auto* refusal = std::get_if<KeyFileRefusal>(&read)) {
        s->alerts().present({tr("Failed to import"), refusal->message, Alert::Style::warning}, view_);
        return;
    }
    // Asked for after the file was chosen and read, so the dialog gets the connection of the
    // database listed by then.
    auto redis = getRedis();
    if (!redis)
        return;
    QByteArray bytes = std::get<QByteArray>(std::move(read));
    s->presentCreateKey(std::move(redis),
                        dump ? CreateKeyType::dump(std::move(bytes)) : CreateKeyType::raw(std::move(bytes)),
                        WeakKeyUIActionDelegate(this, this), view_);
}

void KeyListActions::doubleClick(const QModelIndex& index)
{
    const TreeLeaf* leaf = leafOf(controller_.model().itemAt(index));
    if (!leaf || !controller_.redis() || !controller_.configId())
        return;
    auto context = controller_.makeKeyContentContext(*leaf);
    if (!context)
        return;
    // Replaces whatever connection the context came with, so the rename runs on the database whose
    // keys are shown.
    context->redis = getRedis();
    if (KeyActionServices* s = services())
        s->presentRenameKey(std::move(*context), WeakKeyUIActionDelegate(this, this), view_);
}

// ---- notifications ----

bool KeyListActions::applies(const UserInfo& info) const
{
    const auto configId = info.text(QStringLiteral("configId"));
    const auto db = info.integer(QStringLiteral("db"));
    return controller_.configId() && configId && *controller_.configId() == *configId && controller_.currentDB() &&
           db && *controller_.currentDB() == *db;
}

// Queues the names and starts the slices unless they are running already; a deletion reported
// meanwhile just joins the queue and is taken up by the running chain.
void KeyListActions::onKeyDeleted(const Notification& n)
{
    const auto names = n.userInfo.get<QList<QByteArray>>(QStringLiteral("name"));
    if (!names || !applies(n.userInfo))
        return;
    // Pages read before the deletion no longer bring the keys back.
    controller_.forgetKeys(*names);
    // The row is noted before anything is removed, and once per run: later on the selection has
    // already lost rows. -1 means nothing was selected, and then no row is selected afterwards.
    if (!removing_) {
        removalRow_ = -1;
        if (outline_) {
            const QModelIndexList selected = outline_->selectedRows();
            if (!selected.isEmpty())
                removalRow_ = outline_->shownRowNumber(selected.last());
        }
    }
    // Empty lists stay out of the queue, so the front list has names left whenever a slice looks
    // at it.
    if (!names->isEmpty())
        pendingRemovals_.push_back(*names);
    if (removing_)
        return;
    removing_ = true;
    removeSlice();
}

// Removes names from the front list, starting at pendingOffset_, until the time is up, then posts
// itself again. The offset and the measured cost per name are members, so the next slice goes on
// where this one stopped.
void KeyListActions::removeSlice()
{
    // A big deletion leaves the tree a slice per event-loop turn, so the
    // window keeps answering.
    constexpr qint64 sliceNanoseconds = 8'000'000;
    // 8,000,000 ns / 1,000,000 = 8 ms, timed precisely because a coarse timer may be off by a
    // share of such a short span.
    const QDeadlineTimer deadline(sliceNanoseconds / 1'000'000, Qt::PreciseTimer);
    KeyListModel& model = controller_.model();
    // Names go in groups: adjacent rows leave together, a folder that goes
    // as a whole leaves as one row. A group ends early when the slice's time
    // is up (a name may cost far more than usual on a busy machine).
    // Rows cost far more than names to look up when many folders are
    // unfolded (the item views visit every unfolded folder for each removal),
    // so a group is also sized by the cost per name seen so far: what the
    // slice's time left buys.
    constexpr qsizetype mostNames = 2048, fewestNames = 16;
    while (!pendingRemovals_.empty()) {
        const QList<QByteArray>& names = pendingRemovals_.front();
        qsizetype group = mostNames;
        // With 6 ms left and 10,000 ns per name the group is 600 names; at 1,000 ns it would be
        // 6000 and is cut to 2048; at 1 ms it would be 6 and is raised to 16. Before the first
        // measurement the group is 2048.
        if (removalNanosecondsPerName_ > 0)
            group = std::clamp<qsizetype>(deadline.remainingTimeNSecs() / removalNanosecondsPerName_, fewestNames,
                                          mostNames);
        // The model gets this end along with the deadline and may stop short of it, so the cost
        // and the offset below are worked out from its value after the call.
        qsizetype to = std::min(names.size(), pendingOffset_ + group);
        QElapsedTimer took;
        took.start();
        model.removeKeys(names, pendingOffset_, to, deadline);
        // Skipped when no name was handled, which would divide by zero. The floor of 1 keeps a
        // very fast group from rounding to 0, the value that stands for no measurement.
        if (to > pendingOffset_)
            removalNanosecondsPerName_ = std::max<qint64>(1, took.nsecsElapsed() / (to - pendingOffset_));
        pendingOffset_ = to;
        if (pendingOffset_ == names.size()) {
            // A list of millions of names may be the last hold on them:
            // freeing them is left to a pool thread.
            constexpr qsizetype bigList = 50000;
            if (names.size() >= bigList)
                startInThreadPool([done = std::move(pendingRemovals_.front())]() mutable { done = {}; });
            // From here on names refers to a list that is gone; the loop takes the new front on
            // its next round. The offset belongs to the old list and starts over.
            pendingRemovals_.pop_front();
            pendingOffset_ = 0;
        }
        // Tested after the group, so a slice removes a group even when the turn began late.
        if (deadline.hasExpired())
            break;
    }
    paceRepaints(!pendingRemovals_.empty());
    if (!pendingRemovals_.empty()) {
        QTimer::singleShot(0, this, &KeyListActions::removeSlice);
        return;
    }
    // Cleared once the queue is empty, so the next deletion notes its own row and starts a new
    // chain.
    removing_ = false;
    controller_.keysAddedOrRemoved();
    const qsizetype row = removalRow_;
    if (row < 0 || !outline_)
        return;
    // Once the selection settled: the row at the same place, above or below.
    QTimer::singleShot(0, this, [self = QPointer<KeyListActions>(this), row] {
        // Something else may have been selected by now, and that choice is left alone.
        if (!self || !self->outline_ || self->outline_->selectedRowCount() > 0)
            return;
        // A deleted key whose view holds unsaved typing stays shown: its
        // view asks whether to drop the typing.
        if (KeyContentHost* host = self->controller_.contentHost(); host && host->holdsUnsavedTyping())
            if (const auto shown = host->currentKey(); shown && !self->controller_.model().root().keyLeafMap().find(shown->name))
                return;
        // With row 5 the tries are 5, 4 and 6. Folders and headers are passed over, so it can end
        // with nothing selected.
        for (qsizetype candidate : {row, row - 1, row + 1}) {
            if (candidate < 0)
                continue;
            const QModelIndex index = self->outline_->shownRow(candidate);
            if (index.isValid() && leafOf(self->controller_.model().itemAt(index))) {
                self->outline_->selectRows({index});
                return;
            }
        }
    });
}

// Lets the outline repaint about every 40 ms during a long removal instead of after each slice.
// Called at the end of each slice; false ends the pacing and repaints.
void KeyListActions::paceRepaints(bool moreToCome)
{
    constexpr qint64 repaintMilliseconds = 40;
    if (!moreToCome) {
        if (heldRepaints_)
            heldRepaints_->setUpdatesEnabled(true); // repaints the whole outline
        heldRepaints_ = nullptr;
        sinceRepaint_.invalidate();
        return;
    }
    if (!sinceRepaint_.isValid()) {
        // The first call starts the clock and goes on to hold the repaints.
        sinceRepaint_.start(); // the rows shown when the removal began
    } else if (sinceRepaint_.elapsed() >= repaintMilliseconds) {
        // Updates are switched on and the function returns without holding them again, so the
        // outline can paint before the next slice. That slice's call holds them anew.
        if (heldRepaints_)
            heldRepaints_->setUpdatesEnabled(true);
        heldRepaints_ = nullptr;
        sinceRepaint_.restart();
        return;
    }
    // Held unless someone else holds them already.
    if (!heldRepaints_ && outline_ && outline_->updatesEnabled()) {
        heldRepaints_ = outline_;
        outline_->setUpdatesEnabled(false);
    }
}

void KeyListActions::onKeyCreated(const Notification& n)
{
    const auto key = n.userInfo.get<RedisKey>(QStringLiteral("key"));
    if (!key || !applies(n.userInfo))
        return;
    controller_.addKey(key->name, key->type);
    controller_.keysAddedOrRemoved();
    // Every list showing that database gains the key, but it is revealed just in the window the
    // notification names. The reveal waits a turn and carries its own copy of the name.
    if (getWindowId() == N::windowIdOf(n.userInfo)) {
        QTimer::singleShot(0, this, [self = QPointer<KeyListActions>(this), name = key->name] {
            if (self)
                self->controller_.revealKey(name);
        });
    }
}

// Expands the folders above a leaf from the outermost inwards: for a leaf in folder b inside a,
// the climb meets b and then a, and inserting at the front turns that into a, b. The root has no
// parent and is left out.
void KeyListActions::unfoldAbove(const TreeLeaf* leaf)
{
    if (!outline_)
        return;
    std::vector<TreeFolder*> ancestors;
    for (TreeFolder* f = leaf->parent(); f && f->parent(); f = f->parent())
        ancestors.insert(ancestors.begin(), f);
    for (TreeFolder* f : ancestors) {
        const QModelIndex index = controller_.model().indexOf(f);
        if (index.isValid() && !outline_->isExpanded(index))
            outline_->expand(index);
    }
}

// A rename is carried out as a removal and an addition, because the new name may belong in other
// folders. If the old name is not in the tree, nothing is added either.
void KeyListActions::onKeyRenamed(const Notification& n)
{
    const auto oldName = n.userInfo.bytes(QStringLiteral("oldName"));
    const auto newName = n.userInfo.bytes(QStringLiteral("newName"));
    if (!oldName || !newName || !applies(n.userInfo))
        return;
    KeyListModel& model = controller_.model();
    // The old name is forgotten first, so pages read before the rename do not bring it back. The
    // flush comes before the lookup, so that a key still pending can be found.
    controller_.forgetKeys({*oldName});
    controller_.flushPendingKeys();
    TreeLeaf* leaf = model.root().keyLeafMap().find(*oldName);
    if (!leaf)
        return;
    // Copied out now, as the leaf does not outlive removeKey below.
    const std::optional<RedisKeyType> type = leaf->key.type;
    bool wasSelected = false;
    if (outline_) {
        const QModelIndex row = model.indexOf(leaf);
        QModelIndexList selected = outline_->selectedRows();
        // Takes the old row out of the selection and keeps the others, so they are still selected
        // when the new row is added to them.
        wasSelected = selected.removeAll(row) > 0;
        if (wasSelected)
            outline_->selectRows(selected);
    }
    model.removeKey(*oldName);
    controller_.addKey(*newName, type);
    controller_.reloadKeepingSelection();
    // Looked up again after the reload, since the new name has a leaf of its own.
    TreeLeaf* renamed = model.root().keyLeafMap().find(*newName);
    if (!renamed || !outline_)
        return;
    unfoldAbove(renamed);
    if (wasSelected) {
        const QModelIndex row = model.indexOf(renamed);
        if (row.isValid()) {
            // Select without Clear adds the row to the selection instead of replacing it.
            outline_->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            outline_->scrollTo(row);
        }
    }
}

void KeyListActions::onKeyTypeChanged(const Notification& n)
{
    const auto name = n.userInfo.bytes(QStringLiteral("name"));
    const auto typeText = n.userInfo.bytes(QStringLiteral("type"));
    if (!name || !typeText || !applies(n.userInfo) || !outline_)
        return;
    // A type text that is not UTF-8 cannot name a type, so the key is shown as unknown.
    RedisKeyType type = RedisKeyType::unknown;
    if (isValidUtf8(*typeText))
        type = redisKeyTypeFromTypeReply(QString::fromUtf8(*typeText));
    // The key's row, and its row among the favourites, shown or not.
    KeyListModel& model = controller_.model();
    // The tree and the favourites have separate maps and leaves, so each is updated on its own; a
    // null means the key is not listed there.
    for (TreeLeaf* leaf : {model.root().keyLeafMap().find(*name), model.favorites().keyLeafMap().find(*name)}) {
        if (!leaf || leaf->key.type == type)
            continue;
        leaf->key.type = type;
        model.leafTypeChanged(leaf);
    }
}

// Rebuilds the favourites from the configuration, which holds names without types. Types already
// known are saved by name first and put back on the new leaves.
void KeyListActions::onFavoriteChanged(const Notification& n)
{
    const auto configId = n.userInfo.text(QStringLiteral("configId"));
    const auto db = n.userInfo.integer(QStringLiteral("db"));
    const auto currentDB = controller_.currentDB();
    if (!controller_.configId() || !configId || *configId != *controller_.configId())
        return;
    // A notification without a database applies to a list that has none either, which is why
    // applies is not used here.
    if (!((currentDB && db && *currentDB == *db) || (!currentDB && !db)))
        return;
    KeyListModel& model = controller_.model();
    QHash<QByteArray, std::optional<RedisKeyType>> oldTypes;
    const bool wasEmpty = !model.favorites().hasChildren();
    for (const auto& child : model.favorites().children())
        if (auto* leaf = std::get_if<TreeLeaf*>(&child))
            oldTypes.insert((*leaf)->key.name, (*leaf)->key.type);
    const ConfigPtr config = ConfigManager::shared().find(*configId);
    // Stays empty when the configuration, the database or its entry is missing, and setFavorites
    // then clears the section.
    QList<QByteArray> names;
    if (config && currentDB && config->favoritesPerDB) {
        auto it = config->favoritesPerDB->find(*currentDB);
        if (it != config->favoritesPerDB->end())
            names = it->second;
    }
    model.setFavorites(names);
    // A name that is new to the favourites has no saved type; the lookup gives an empty optional
    // and the leaf is left as it is.
    for (const auto& child : model.favorites().children())
        if (auto* leaf = std::get_if<TreeLeaf*>(&child); leaf && oldTypes.value((*leaf)->key.name)) {
            (*leaf)->key.type = oldTypes.value((*leaf)->key.name);
            model.leafTypeChanged(*leaf);
        }
    controller_.reloadKeepingSelection();
    // A section that had rows before keeps its fold state. One that was empty gets its state from
    // the configuration, unfolded when nothing is set there.
    if (!wasEmpty)
        return;
    const bool hide = config && config->hideFavoriteSection.value_or(false);
    // Runs a turn later and asks for the header's index only then, since an index taken now could
    // be outdated.
    QTimer::singleShot(0, this, [self = QPointer<KeyListActions>(this), hide] {
        if (!self || !self->outline_)
            return;
        const QModelIndex header = self->controller_.model().indexOf(KeyListMarker::favorites);
        if (!header.isValid())
            return;
        if (hide)
            self->outline_->collapse(header);
        else
            self->outline_->expand(header);
    });
}

// The notification's content is not looked at, so a style change reloads the style in every list
// that hears of it.
void KeyListActions::onKeyListStyleChanged(const Notification&)
{
    controller_.loadListStyle();
}

} // namespace dravo
