/*
 * Shows a tree model as an outline with folding rows and finds row positions from heights and
 * counts rather than from a record per row. expanded_ holds the unfolded rows by id, and
 * buildLayout() makes one node for the root and each shown unfolded row. spotOf() turns an index
 * into a position; placeAt() and shownRow() turn a position into an index; painting, mouse,
 * keyboard and selection go through these. Changes mark the layout stale and it is rebuilt on the
 * next question. For removals, rowsLeaving() measures the scroll shift beforehand and rowsGone()
 * applies it.
 */
#include "browser/KeyListOutlineView.h"

#include "browser/KeyListModel.h"
#include "browser/KeyListOutlineAccessible.h"

#include <QAccessible>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QVarLengthArray>

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>

namespace dravo {

namespace {

// How many k in [0, size) have start(k) <= at, for a start that rises with k.
template <typename Start>
std::size_t countUpTo(std::size_t size, qint64 at, Start start)
{
    // Binary search that keeps start(k) <= at below lo and start(k) > at from hi on. With starts
    // 0, 50, 90 and at 60 it tries 50, then 90, and returns 2. The last fitting entry is the
    // result minus one; 0 means that none fits.
    std::size_t lo = 0, hi = size;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (start(mid) <= at)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

KeyListOutlineView::KeyListOutlineView(QWidget* parent) : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("keyOutline"));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    nodes_.emplace_back();
    static const bool accessible = (QAccessible::installFactory(&KeyListOutlineAccessible::create), true);
    Q_UNUSED(accessible);
}

// Two readers are served: layoutDirty_ makes ensureLayout() rebuild the nodes, and the higher
// generation tells the row interfaces given to assistive tools that their numbers and indexes are
// out of date.
void KeyListOutlineView::markRowsChanged()
{
    layoutDirty_ = true;
    ++rowsGeneration_;
}

void KeyListOutlineView::setModel(QAbstractItemModel* model)
{
    if (model == this->model())
        return;
    if (QAbstractItemModel* old = this->model()) {
        disconnect(old, &QAbstractItemModel::rowsInserted, this, &KeyListOutlineView::rowsAdded);
        disconnect(old, &QAbstractItemModel::rowsAboutToBeRemoved, this, &KeyListOutlineView::rowsLeaving);
        disconnect(old, &QAbstractItemModel::rowsRemoved, this, &KeyListOutlineView::rowsGone);
        disconnect(old, &QAbstractItemModel::rowsMoved, this, &KeyListOutlineView::rowsGone);
        disconnect(old, &QAbstractItemModel::layoutChanged, this, &KeyListOutlineView::rowsGone);
        if (keyModel_) {
            disconnect(keyModel_, &KeyListModel::keyRowsLeaving, this, &KeyListOutlineView::keyRowsLeaving);
            disconnect(keyModel_, &KeyListModel::showPartDone, this, &KeyListOutlineView::showPartDone);
        }
    }
    // A show under way in the old model will not report its last part here any more, so a repaint
    // hold is ended now; otherwise the viewport would stay without updates.
    showPartDone(false);
    expanded_.clear();
    unfoldedKeys_ = false;
    markRowsChanged();
    keyModel_ = qobject_cast<KeyListModel*>(model);
    if (model) {
        // Connected before the base view's own: the layout is marked stale
        // before anyone asks the view where a row is, since it may name
        // folders that are gone.
        connect(model, &QAbstractItemModel::rowsInserted, this, &KeyListOutlineView::rowsAdded);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, &KeyListOutlineView::rowsLeaving);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &KeyListOutlineView::rowsGone);
        connect(model, &QAbstractItemModel::rowsMoved, this, &KeyListOutlineView::rowsGone);
        connect(model, &QAbstractItemModel::layoutChanged, this, &KeyListOutlineView::rowsGone);
        if (keyModel_) {
            connect(keyModel_, &KeyListModel::keyRowsLeaving, this, &KeyListOutlineView::keyRowsLeaving);
            connect(keyModel_, &KeyListModel::showPartDone, this, &KeyListOutlineView::showPartDone);
        }
    }
    QAbstractItemView::setModel(model);
    if (model) {
        // Rows of other models all take the height of the first one.
        const QModelIndex first = model->index(0, 0);
        const QSize hint = first.isValid() ? itemDelegateForIndex(first)->sizeHint(viewOptions(), first) : QSize();
        uniformRowHeight_ = hint.height() > 0 ? hint.height() : fontMetrics().height() + 8;
    }
    updateGeometries();
}

QStyleOptionViewItem KeyListOutlineView::viewOptions() const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return option;
}

void KeyListOutlineView::reset()
{
    expanded_.clear();
    unfoldedKeys_ = false;
    markRowsChanged();
    QAbstractItemView::reset();
}

void KeyListOutlineView::doItemsLayout()
{
    layoutDirty_ = true; // a layout asked for: positions, not rows, may change
    QAbstractItemView::doItemsLayout();
    // Assistive tools hear of new rows once per layout, not per insertion.
    if (QAccessible::isActive() && std::exchange(announcedGeneration_, rowsGeneration_) != rowsGeneration_) {
        // A single reset event stands for whatever changed since the last announcement. While no
        // tool is active announcedGeneration_ is left as it was, so the first layout after one
        // starts still announces the rows.
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&event);
    }
}

void KeyListOutlineView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        const qsizetype number = shownRowNumber(current);
        if (number >= 0 && number <= INT_MAX) {
            QAccessibleEvent event(this, QAccessible::Focus);
            event.setChild(int(number));
            QAccessible::updateAccessibility(&event);
        }
    }
}

void KeyListOutlineView::modelChanged()
{
    // The layout is stale at once, so a question asked in between is answered from the new rows,
    // while the delayed layout lets a burst of insertions share one pass.
    markRowsChanged();
    scheduleDelayedItemsLayout();
}

// Rows that come or go above the top of the view move the scroll position
// with them, so the rows in sight stay put (keys streaming into an unfolded
// folder above must not slide the row under the pointer away). At the very
// top the view stays at the top.
void KeyListOutlineView::rowsAdded(const QModelIndex& parent, int first, int last)
{
    const int offset = verticalOffset();
    if (offset == 0) {
        modelChanged();
        return;
    }
    markRowsChanged();
    // The mark above comes first so that this lookup sees the new rows. Rows added inside a folded
    // folder have no place and move nothing.
    const Place place = placeOf(model()->index(first, 0, parent));
    if (place.isValid() && place.top <= offset) {
        // The scroll range has to grow before the new value is set, or the scroll bar would cut it
        // off. With the view at 500 and three rows of 20 added at 100, the new value is 560.
        updateGeometries();
        verticalScrollBar()->setValue(int(offset + rowsHeight(parent, first, last - first + 1)));
        viewport()->update(); // the pixels moved by the scroll show the rows from before
    } else {
        scheduleDelayedItemsLayout();
    }
}

// Runs while the rows are still in the model; it adds to pendingShift_ and leaves the scroll bar
// to rowsGone(), after the removal. Entries dropped from expanded_ do not mark the layout stale,
// so nodes already built still give the height of what the leaving rows show.
void KeyListOutlineView::rowsLeaving(const QModelIndex& parent, int first, int last)
{
    ++rowsGeneration_; // what was handed out about these rows no longer holds
    if (keyed()) {
        // Rows of keys leave far more often than folders, and unfold nothing.
        if (unfoldedKeys_ || !keyModel_->rowsAreKeys(parent, first, last))
            forgetUnfoldedIn(parent, first, last);
        expandedMayGo_ = false;
    } else {
        // Whether unfolded folders may go with the rows (a few rows are
        // looked at; many are taken to hold some).
        expandedMayGo_ = last - first >= 64;
        for (int row = first; row <= last && !expandedMayGo_; ++row) {
            const QModelIndex index = model()->index(row, 0, parent);
            expandedMayGo_ = expanded_.contains(index.internalId()) || model()->hasChildren(index);
        }
    }
    const int offset = verticalOffset();
    const Place place = offset > 0 ? placeOf(model()->index(first, 0, parent)) : Place();
    if (!place.isValid())
        return;
    // The rows with what they show.
    qint64 height = rowsHeight(parent, first, last - first + 1);
    if (const int node = nodeOf(parent); node >= 0) {
        const Node& n = nodes_[std::size_t(node)];
        // Height of the content under the unfolded rows in the range. With unfolded rows 2, 5 and
        // 9 showing 40, 60 and 100 pixels, heightBefore is 0, 40, 100, 200; for rows 3 to 9 the
        // bounds are 1 and 3, and 200 - 40 adds 160.
        const auto from = std::lower_bound(n.rows.begin(), n.rows.end(), first);
        const auto to = std::upper_bound(n.rows.begin(), n.rows.end(), last);
        height += n.heightBefore[std::size_t(to - n.rows.begin())] - n.heightBefore[std::size_t(from - n.rows.begin())];
    }
    // With the view at 300, rows from 100 to 180 lie wholly above and shift it by -80. Rows from
    // 260 to 360 cross the top, and just the 40 pixels above it count, so the view ends at 260.
    // Rows from 300 on shift nothing.
    if (place.top + height <= offset)
        pendingShift_ -= height;
    else if (place.top < offset)
        pendingShift_ -= offset - place.top; // the rows under the top go: what follows them moves up to it
}

void KeyListOutlineView::keyRowsLeaving(const QModelIndex& parent, const std::vector<KeyListModel::RowRun>& runs)
{
    // As if each run left on its own: the shifts of the runs add up to the
    // one of their removal one by one, each measured from the rows above it.
    for (const KeyListModel::RowRun& run : runs)
        rowsLeaving(parent, run.first, run.last);
    rowsLeftInLayout_ = true;
}

void KeyListOutlineView::showPartDone(bool moreToCome)
{
    // A show that makes way for SCAN replies inserts its rows in parts a
    // millisecond or so apart: the rows repaint once they are all in (or
    // after 40 ms, and then as usual for the rest of that show), not after
    // every part. The viewport's repaints are held (the scroll bar follows
    // the rows), unless someone else holds them already.
    constexpr qint64 holdMilliseconds = 40;
    // The hold ends with the last part or with the first part that comes 40 ms or more after it
    // began. Parts at 0, 20 and 45 ms: the first holds, the third releases and sets
    // showHoldSpent_, which keeps later parts of the same show from holding again; the last part
    // clears it.
    if (!moreToCome || (heldForShow_ && sinceShowHold_.elapsed() >= holdMilliseconds)) {
        showHoldSpent_ = moreToCome;
        if (std::exchange(heldForShow_, false))
            viewport()->setUpdatesEnabled(true); // repaints the rows in sight
        return;
    }
    if (!heldForShow_ && !showHoldSpent_ && updatesEnabled() && viewport()->updatesEnabled()) {
        heldForShow_ = true;
        sinceShowHold_.start();
        viewport()->setUpdatesEnabled(false);
    }
}

QModelIndex KeyListOutlineView::unfoldedIndex(quintptr id, const QPersistentModelIndex& index) const
{
    // When keyed(), expanded_ stores empty persistent indexes, so the id is what leads back to the
    // row; other models are asked through the stored index.
    return keyed() ? keyModel_->indexOfId(id) : QModelIndex(index);
}

void KeyListOutlineView::forgetUnfoldedIn(const QModelIndex& parent, int first, int last)
{
    // The walk starts from the unfolded rows, so its cost follows their number and not the number
    // of rows leaving. Each one climbs to its ancestor directly under parent: if rows 2 to 4
    // leave, a folder anywhere below row 3 is dropped. A row that does not meet parent on the way
    // stays.
    for (auto it = expanded_.begin(); it != expanded_.end();) {
        bool inside = false;
        for (QModelIndex row = unfoldedIndex(it.key(), it.value()); row.isValid();) {
            const QModelIndex up = row.parent();
            if (up == parent) {
                inside = row.row() >= first && row.row() <= last;
                break;
            }
            row = up;
        }
        if (inside)
            it = expanded_.erase(it);
        else
            ++it;
    }
}

void KeyListOutlineView::rowsGone()
{
    // Removed folders leave the expansion (their ids may be given to new
    // ones); moved ones may be known by new ids. Rows of keys leave far more
    // often than folders: the expansion is made anew only when it changed.
    // With the key list's model the rows that go were dropped as they left.
    const bool mayGo = std::exchange(expandedMayGo_, true);
    // expandedMayGo_ was read once and set back to true, so a move or layout change without a
    // rowsLeaving() before it has its entries checked. An entry is good while its persistent index
    // is valid and still carries the id it is filed under.
    const bool current = keyed() || !mayGo || std::all_of(expanded_.keyValueBegin(), expanded_.keyValueEnd(), [](const auto& entry) {
        return entry.second.isValid() && entry.second.internalId() == entry.first;
    });
    if (!current) {
        QHash<quintptr, QPersistentModelIndex> kept;
        kept.reserve(expanded_.size());
        for (const QPersistentModelIndex& index : std::as_const(expanded_)) {
            if (index.isValid())
                kept.insert(index.internalId(), index);
        }
        expanded_.swap(kept);
    }
    modelChanged();
    if (const qint64 shift = std::exchange(pendingShift_, 0)) {
        // Read before updateGeometries(), which may lower the scroll bar's value. With the view at
        // 300, 80 pixels gone and a new maximum of 220, the bar drops to 220 by itself; adding -80
        // to that would land on 140 instead of 220.
        const int offset = verticalOffset();
        updateGeometries();
        verticalScrollBar()->setValue(int(std::max<qint64>(0, offset + shift)));
    }
    if (std::exchange(rowsLeftInLayout_, false)) {
        // What the base view does once rows are removed (it hears of a
        // layout change instead): editors move and a gesture in progress ends.
        if (isVisible())
            updateEditorGeometries();
        setState(NoState);
    }
}

// ---- layout ----

qint64 KeyListOutlineView::rowsHeight(const QModelIndex& parent, qsizetype first, qsizetype count) const
{
    // Heights of the rows themselves, without what unfolded ones show; callers add heightBefore
    // for that. The branch below counts rows that exist: of 10 rows at 20 pixels, 5 from row 8 on
    // give 40.
    if (keyModel_)
        return keyModel_->rowsHeight(parent, first, count);
    const qsizetype rows = model() ? model()->rowCount(parent) : 0;
    const qsizetype end = std::min(rows, first + count);
    return end > first ? qint64(end - first) * uniformRowHeight_ : 0;
}

int KeyListOutlineView::rowHeightOf(const QModelIndex& index) const
{
    return int(rowsHeight(index.parent(), index.row(), 1));
}

void KeyListOutlineView::ensureLayout() const
{
    if (layoutDirty_)
        buildLayout();
}

void KeyListOutlineView::buildLayout() const
{
    layoutDirty_ = false;
    nodes_.clear();
    nodeIds_.clear();
    nodes_.emplace_back();
    QAbstractItemModel* m = model();
    if (!m)
        return;

    // The unfolded rows whose parents are all unfolded, parents first.
    struct Shown {
        QModelIndex index;
        int depth;
    };
    std::vector<Shown> shown;
    shown.reserve(std::size_t(expanded_.size()));
    for (auto it = expanded_.cbegin(); it != expanded_.cend(); ++it) {
        const QModelIndex expandedIndex = unfoldedIndex(it.key(), it.value());
        if (!expandedIndex.isValid())
            continue;
        int depth = 0;
        bool open = true;
        // A folder may stay unfolded inside a folded one. It gets no node now but keeps its entry,
        // so it shows its rows again when the outer one unfolds.
        for (QModelIndex p = expandedIndex.parent(); p.isValid(); p = p.parent(), ++depth) {
            if (!expanded_.contains(p.internalId())) {
                open = false;
                break;
            }
        }
        if (open)
            shown.push_back({expandedIndex, depth});
    }
    // Parents need a node number before their children look it up in nodeIds_.
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.depth < b.depth; });

    nodes_.reserve(shown.size() + 1);
    for (const Shown& s : shown) {
        const int parentNode = s.depth == 0 ? 0 : nodeIds_.value(s.index.parent().internalId(), -1);
        if (parentNode < 0)
            continue;
        Node node;
        node.index = s.index;
        node.level = s.depth + 1;
        const int id = int(nodes_.size());
        nodes_.push_back(std::move(node));
        nodeIds_.insert(s.index.internalId(), id);
        nodes_[std::size_t(parentNode)].rows.push_back(s.index.row());
        nodes_[std::size_t(parentNode)].nodes.push_back(id);
    }

    // Heights from the deepest nodes up; children by row.
    for (auto n = nodes_.size(); n-- > 0;) {
        // Children were added after their parents, so going backwards their height and shown count
        // are final when the parent adds them up.
        Node& node = nodes_[n];
        // rows and nodes run in parallel and must be reordered together: rows 7, 2 with nodes 3, 1
        // give the order 1, 0 and become rows 2, 7 with nodes 1, 3. The searches elsewhere rely on
        // ascending rows.
        std::vector<int> order(node.rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&node](int a, int b) { return node.rows[std::size_t(a)] < node.rows[std::size_t(b)]; });
        std::vector<int> rows, nodes;
        rows.reserve(order.size());
        nodes.reserve(order.size());
        // Running sums with one entry more than there are rows: entry k covers the first k
        // unfolded children and the last one covers them all. Contents of 40 and 60 pixels give 0,
        // 40, 100.
        node.heightBefore.assign(1, 0);
        node.shownBefore.assign(1, 0);
        for (int i : order) {
            rows.push_back(node.rows[std::size_t(i)]);
            nodes.push_back(node.nodes[std::size_t(i)]);
            const Node& child = nodes_[std::size_t(nodes.back())];
            node.heightBefore.push_back(node.heightBefore.back() + child.height);
            node.shownBefore.push_back(node.shownBefore.back() + child.shown);
        }
        node.rows.swap(rows);
        node.nodes.swap(nodes);
        const int count = m->rowCount(node.index);
        node.height = rowsHeight(node.index, 0, count) + node.heightBefore.back();
        node.shown = count + node.shownBefore.back();
    }
}

// Gives 0 for the root and -1 for a row without a node. It does not rebuild a stale layout; its
// callers have asked placeAt(), placeOf() or contentHeight() before. Comparing the whole index
// turns away one that merely shares the id, such as another column.
int KeyListOutlineView::nodeOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return 0;
    const int id = nodeIds_.value(index.internalId(), -1);
    return id >= 0 && nodes_[std::size_t(id)].index == index ? id : -1;
}

KeyListOutlineView::Spot KeyListOutlineView::spotOf(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != model())
        return {};
    ensureLayout();
    // Collects the row and its ancestors, then adds up from the top level down. With rows of 20
    // pixels, row 3 inside unfolded top-level row 2 gets 40 + 20 + 60 = 120 as top and 2 + 1 + 3 =
    // 6 as number.
    QVarLengthArray<QModelIndex, 16> chain;
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        chain.append(i);
    Spot spot{0, 0, 0};
    int node = 0;
    for (qsizetype i = chain.size() - 1; i >= 0; --i) {
        const QModelIndex& row = chain[i];
        const Node& n = nodes_[std::size_t(node)];
        const auto it = std::lower_bound(n.rows.begin(), n.rows.end(), row.row());
        const auto k = std::size_t(it - n.rows.begin());
        spot.top += rowsHeight(n.index, 0, row.row()) + n.heightBefore[k];
        spot.number += row.row() + n.shownBefore[k];
        if (i == 0) {
            spot.level = n.level;
            return spot;
        }
        if (it == n.rows.end() || *it != row.row())
            return {}; // inside a folded row
        spot.top += rowHeightOf(row);
        spot.number += 1;
        node = n.nodes[k];
    }
    return {};
}

KeyListOutlineView::Place KeyListOutlineView::placeOf(const QModelIndex& index) const
{
    const Spot spot = spotOf(index);
    return spot.top >= 0 ? Place{index.siblingAtColumn(0), spot.top, spot.level} : Place();
}

// Walks down from the root, with base as the top of the current node's content. Take rows of 20
// pixels and top-level row 1 unfolded over three children: y 70 lies in its content (40 to 100),
// so the walk enters it with local 30 and finds child 1 at top 60. y 110 lies past it and finds
// top-level row 2 at 100.
KeyListOutlineView::Place KeyListOutlineView::placeAt(qint64 y) const
{
    QAbstractItemModel* m = model();
    if (!m || y < 0)
        return {};
    ensureLayout();
    int node = 0;
    qint64 base = 0;
    for (;;) {
        const Node& n = nodes_[std::size_t(node)];
        const qint64 local = y - base;
        const int count = m->rowCount(n.index);
        auto rowTop = [&](std::size_t k) { return rowsHeight(n.index, 0, n.rows[k]) + n.heightBefore[k]; };
        // Past the last unfolded child that starts at or above y.
        const std::size_t lo = countUpTo(n.rows.size(), local, rowTop);
        qsizetype firstRow = 0;
        qint64 firstTop = 0;
        if (lo > 0) {
            const std::size_t k = lo - 1;
            const qint64 top = rowTop(k);
            const int row = n.rows[k];
            const qint64 height = rowsHeight(n.index, row, 1);
            if (local < top + height)
                return {m->index(row, 0, n.index), base + top, n.level};
            const qint64 below = nodes_[std::size_t(n.nodes[k])].height;
            if (local < top + height + below) {
                base += top + height;
                node = n.nodes[k];
                continue;
            }
            firstRow = row + 1;
            firstTop = top + height + below;
        }
        // Plain rows up to the next unfolded child: the last one starting at
        // or above y.
        const qsizetype lastRow = (lo < n.rows.size() ? n.rows[lo] : count) - 1;
        // Reached with no rows left, as when y is below an unfolded last row's content or the node
        // has no rows.
        if (lastRow < firstRow)
            return {};
        const qint64 offset = local - firstTop;
        qsizetype a = firstRow, b = lastRow;
        // Finds the last row that starts at or above offset. mid rounds up so that a moves even
        // when b is a + 1; rounding down would try a again and loop for ever.
        while (a < b) {
            const qsizetype mid = a + (b - a + 1) / 2;
            if (rowsHeight(n.index, firstRow, mid - firstRow) <= offset)
                a = mid;
            else
                b = mid - 1;
        }
        const qint64 top = rowsHeight(n.index, firstRow, a - firstRow);
        if (offset >= top + rowsHeight(n.index, a, 1))
            return {}; // below the last row
        return {m->index(int(a), 0, n.index), base + firstTop + top, n.level};
    }
}

KeyListOutlineView::Place KeyListOutlineView::placeBelow(const Place& place) const
{
    QAbstractItemModel* m = model();
    if (!place.isValid() || !m)
        return {};
    // Shown rows follow each other without gaps, so the next one begins where this one ends. That
    // saves a search per row when painting or listing the rows in sight.
    const qint64 top = place.top + rowHeightOf(place.index);
    if (nodeOf(place.index) > 0 && m->rowCount(place.index) > 0)
        return {m->index(0, 0, place.index), top, place.level + 1};
    int level = place.level;
    // The last child of a folder is followed by the next sibling of the nearest ancestor that has
    // one; each step up lowers the level by one.
    for (QModelIndex i = place.index; i.isValid(); i = i.parent(), --level) {
        const QModelIndex parent = i.parent();
        if (i.row() + 1 < m->rowCount(parent))
            return {m->index(i.row() + 1, 0, parent), top, level};
    }
    return {};
}

qsizetype KeyListOutlineView::shownRowCount() const
{
    ensureLayout();
    return qsizetype(nodes_.front().shown);
}

qsizetype KeyListOutlineView::shownRowNumber(const QModelIndex& index) const
{
    return qsizetype(spotOf(index).number);
}

// Counts rows the way placeAt() measures pixels. With top-level row 1 unfolded over three
// children, number 3 is within 1 + 3, so local becomes 1 and child 1 is the answer. Number 6 is
// past them and gives row 1 + 1 + (6 - 1 - 1 - 3) = 3.
QModelIndex KeyListOutlineView::shownRow(qsizetype number) const
{
    QAbstractItemModel* m = model();
    if (!m || number < 0)
        return {};
    ensureLayout();
    int node = 0;
    qint64 local = number;
    for (;;) {
        const Node& n = nodes_[std::size_t(node)];
        // Past the last unfolded child at or above the wanted row.
        const auto rowOf = [&n](std::size_t k) { return n.rows[k] + n.shownBefore[k]; };
        const std::size_t lo = countUpTo(n.rows.size(), local, rowOf);
        qint64 row = local; // with no unfolded child before it
        if (lo > 0) {
            const std::size_t k = lo - 1;
            const qint64 at = rowOf(k);
            if (local == at)
                return m->index(n.rows[k], 0, n.index);
            const qint64 below = nodes_[std::size_t(n.nodes[k])].shown;
            if (local <= at + below) {
                local -= at + 1;
                node = n.nodes[k];
                continue;
            }
            row = n.rows[k] + 1 + (local - at - 1 - below);
        }
        return row < m->rowCount(n.index) ? m->index(int(row), 0, n.index) : QModelIndex();
    }
}

qint64 KeyListOutlineView::contentHeight() const
{
    ensureLayout();
    return nodes_.front().height;
}

QRect KeyListOutlineView::rectOf(const Place& place) const
{
    // The arrow takes the indentation step before the content: at level 2 it starts at 2 steps and
    // the content at 3.
    const int x = (place.level + 1) * indentation_;
    return {x, int(place.top - verticalOffset()), std::max(0, viewport()->width() - x), rowHeightOf(place.index)};
}

QRect KeyListOutlineView::arrowRect(const Place& place) const
{
    if (!model()->hasChildren(place.index))
        return {};
    return {place.level * indentation_, int(place.top - verticalOffset()), indentation_, rowHeightOf(place.index)};
}

// ---- the outline ----

bool KeyListOutlineView::isExpanded(const QModelIndex& index) const
{
    if (!index.isValid())
        return false;
    const auto it = expanded_.constFind(index.internalId());
    if (it == expanded_.cend())
        return false;
    // Ids of other models may be shared by several rows, so the stored index has to match as well.
    return keyed() ? index.model() == model() : *it == index.siblingAtColumn(0);
}

void KeyListOutlineView::setExpandedState(const QModelIndex& index, bool expanded)
{
    if (!index.isValid() || index.model() != model() || isExpanded(index) == expanded)
        return;
    const QModelIndex row = index.siblingAtColumn(0);
    if (expanded) {
        expanded_.insert(row.internalId(), keyed() ? QPersistentModelIndex() : QPersistentModelIndex(row));
        // Rows of keys are normally skipped in rowsLeaving(); once one has been unfolded they have
        // to be searched too. The flag stays until expanded_ is cleared as a whole.
        unfoldedKeys_ = unfoldedKeys_ || (row.flags() & Qt::ItemNeverHasChildren);
    } else
        expanded_.remove(row.internalId());
    markRowsChanged();
    updateGeometries();
    viewport()->update();
    if (expanded)
        emit this->expanded(row);
    else
        emit collapsed(row);
}

void KeyListOutlineView::expand(const QModelIndex& index)
{
    setExpandedState(index, true);
}

void KeyListOutlineView::collapse(const QModelIndex& index)
{
    setExpandedState(index, false);
}

// Fills expanded_ directly, with its own stack instead of recursion, and updates the geometry once
// at the end. Going through expand() would do that for each folder; expanded() is not emitted
// here.
void KeyListOutlineView::expandAll()
{
    QAbstractItemModel* m = model();
    if (!m)
        return;
    std::vector<QModelIndex> pending{QModelIndex()};
    while (!pending.empty()) {
        const QModelIndex parent = pending.back();
        pending.pop_back();
        for (int row = 0, rows = m->rowCount(parent); row < rows; ++row) {
            const QModelIndex child = m->index(row, 0, parent);
            if (m->hasChildren(child)) {
                expanded_.insert(child.internalId(), keyed() ? QPersistentModelIndex() : QPersistentModelIndex(child));
                pending.push_back(child);
            }
        }
    }
    markRowsChanged();
    updateGeometries();
    viewport()->update();
}

void KeyListOutlineView::collapseAll()
{
    expanded_.clear();
    unfoldedKeys_ = false;
    markRowsChanged();
    updateGeometries();
    viewport()->update();
}

QModelIndexList KeyListOutlineView::selectedRows() const
{
    if (!selectionModel())
        return {};
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Places are worked out once per row, not again in each comparison. Rows inside a folded one
    // share the place of none, and the stable sort keeps their order.
    std::vector<std::pair<qint64, QModelIndex>> placed;
    placed.reserve(std::size_t(rows.size()));
    for (const QModelIndex& row : rows)
        placed.emplace_back(placeOf(row).top, row);
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QModelIndexList sorted;
    sorted.reserve(rows.size());
    for (const auto& p : placed)
        sorted << p.second;
    return sorted;
}

qsizetype KeyListOutlineView::selectedRowCount() const
{
    if (!selectionModel())
        return 0;
    qsizetype count = 0;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (range.isValid())
            count += range.height();
    }
    return count;
}

void KeyListOutlineView::selectRows(const QModelIndexList& rows)
{
    if (!selectionModel())
        return;
    QItemSelection selection;
    for (const QModelIndex& row : rows)
        selection.select(row, row);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate keeps the selection just made; the last row merely becomes the current one. An
    // empty list clears the selection and leaves the current row.
    if (!rows.isEmpty())
        selectionModel()->setCurrentIndex(rows.last(), QItemSelectionModel::NoUpdate);
}

QModelIndexList KeyListOutlineView::visibleRows() const
{
    QModelIndexList rows;
    const qint64 offset = verticalOffset();
    const qint64 bottom = offset + viewport()->height();
    for (Place p = placeAt(offset); p.isValid() && p.top < bottom; p = placeBelow(p))
        rows << p.index;
    return rows;
}

QModelIndex KeyListOutlineView::indexBelow(const QModelIndex& index) const
{
    return placeBelow(placeOf(index)).index;
}

QModelIndex KeyListOutlineView::indexAbove(const QModelIndex& index) const
{
    const Place place = placeOf(index);
    // The pixel above a row's top belongs to the row shown before it, at whatever depth that is.
    return place.top > 0 ? placeAt(place.top - 1).index : QModelIndex();
}

void KeyListOutlineView::selectAll()
{
    QAbstractItemModel* m = model();
    if (!m || !selectionModel())
        return;
    if (selectionMode() != ExtendedSelection && selectionMode() != MultiSelection)
        return;
    ensureLayout();
    // Folders and keys of both sections, as far as they are shown: all
    // children of every shown unfolded row, and at the top only the tree.
    QItemSelection selection;
    auto selectChildren = [&](const QModelIndex& parent, int first, int last) {
        if (first <= last)
            selection.select(m->index(first, 0, parent), m->index(last, 0, parent));
    };
    for (const Node& node : nodes_) {
        const int rows = m->rowCount(node.index);
        if (node.index.isValid() || !keyModel_) {
            selectChildren(node.index, 0, rows - 1);
            continue;
        }
        // The section rows come first under the root and are left out: with 2 sections and 5
        // children of the tree root, rows 2 to 6 are selected.
        const int first = int(keyModel_->sections().size());
        selectChildren(node.index, first, first + int(keyModel_->root().childCount()) - 1);
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- QAbstractItemView ----

QRect KeyListOutlineView::visualRect(const QModelIndex& index) const
{
    const Place place = placeOf(index);
    return place.isValid() ? rectOf(place) : QRect();
}

void KeyListOutlineView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model())
        return;
    // Like a tree view: the parents of the row unfold.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        expand(p);
    updateGeometries();
    const Place place = placeOf(index);
    if (!place.isValid())
        return;
    const qint64 height = rowHeightOf(place.index);
    const qint64 view = viewport()->height();
    const qint64 offset = verticalOffset();
    qint64 value = offset;
    // With a view of 200 pixels at 100, a row of 20 at 290 ends at 310, and EnsureVisible moves to
    // 110, just enough to show its end. PositionAtCenter for a row at 500 gives 500 - 90 = 410.
    switch (hint) {
    case EnsureVisible:
        if (place.top < offset)
            value = place.top;
        else if (place.top + height > offset + view)
            value = place.top + height - view;
        break;
    case PositionAtTop:
        value = place.top;
        break;
    case PositionAtBottom:
        value = place.top + height - view;
        break;
    case PositionAtCenter:
        value = place.top - (view - height) / 2;
        break;
    }
    verticalScrollBar()->setValue(int(std::clamp<qint64>(value, 0, verticalScrollBar()->maximum())));
}

QModelIndex KeyListOutlineView::indexAt(const QPoint& point) const
{
    return placeAt(qint64(point.y()) + verticalOffset()).index;
}

int KeyListOutlineView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

QModelIndex KeyListOutlineView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    QAbstractItemModel* m = model();
    if (!m)
        return {};
    const QModelIndex current = currentIndex();
    const qint64 total = contentHeight();
    if (!current.isValid() || total == 0)
        return placeAt(0).index;
    const Place place = placeOf(current);
    if (!place.isValid())
        return placeAt(0).index;
    const qint64 page = std::max(1, viewport()->height());
    auto or_ = [&current](const QModelIndex& i) { return i.isValid() ? i : current; };
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        return or_(indexAbove(current));
    case MoveDown:
    case MoveNext:
        return or_(placeBelow(place).index);
    case MoveLeft:
        // Left folds an unfolded row first and goes to the parent on the next press; a top-level
        // row has no parent and stays current.
        if (isExpanded(current) && m->hasChildren(current)) {
            collapse(current);
            return current;
        }
        return or_(current.parent());
    case MoveRight:
        if (m->hasChildren(current)) {
            if (!isExpanded(current)) {
                expand(current);
                return current;
            }
            return m->index(0, 0, current.siblingAtColumn(0));
        }
        return current;
    case MoveHome:
        return placeAt(0).index;
    case MoveEnd:
        return placeAt(total - 1).index;
    case MovePageUp:
        return or_(placeAt(std::max<qint64>(0, place.top - page)).index);
    case MovePageDown:
        return or_(placeAt(std::min(total - 1, place.top + page)).index);
    }
    return current;
}

void KeyListOutlineView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    QAbstractItemModel* m = model();
    if (!m || !selectionModel())
        return;
    const qint64 total = contentHeight();
    const QRect r = rect.normalized();
    const qint64 offset = verticalOffset();
    // The top is kept from going above the content and the bottom from going below it, so a drag
    // past an end still takes the row there.
    const Place top = placeAt(std::max<qint64>(0, r.top() + offset));
    Place bottom = placeAt(std::min(total - 1, r.bottom() + offset));
    if (!top.isValid() || !bottom.isValid()) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    // Every shown row from top to bottom, one range per run of siblings
    // without an unfolded row inside (so a long run costs one step).
    QItemSelection selection;
    const QModelIndex last = bottom.index;
    const QModelIndex lastParent = last.parent();
    QModelIndex cur = top.index;
    while (cur.isValid()) {
        const QModelIndex parent = cur.parent();
        const int node = nodeOf(parent);
        if (node < 0)
            break;
        const Node& n = nodes_[std::size_t(node)];
        const auto it = std::lower_bound(n.rows.begin(), n.rows.end(), cur.row());
        // A run goes up to and including the next unfolded row. With siblings 0 to 9, row 4
        // unfolded over three children, and a drag from row 2 to row 7, the ranges are 2 to 4,
        // children 0 to 2, and 5 to 7.
        const int runEnd = it != n.rows.end() ? *it : m->rowCount(parent) - 1;
        if (parent == lastParent && last.row() <= runEnd) {
            if (last.row() >= cur.row())
                selection.select(cur, last);
            break;
        }
        const QModelIndex end = m->index(runEnd, 0, parent);
        selection.select(cur, end);
        if (it != n.rows.end() && m->rowCount(end) > 0) {
            cur = m->index(0, 0, end);
            continue;
        }
        // The row after the run, climbing out of finished folders.
        cur = {};
        for (QModelIndex i = end; i.isValid(); i = i.parent()) {
            const QModelIndex p = i.parent();
            if (i.row() + 1 < m->rowCount(p)) {
                cur = m->index(i.row() + 1, 0, p);
                break;
            }
        }
    }
    selectionModel()->select(selection, command);
}

QRegion KeyListOutlineView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect area = viewport()->rect();
    const qint64 offset = verticalOffset();
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid())
            continue;
        const Place first = placeOf(range.topLeft());
        const Place last = placeOf(range.bottomRight());
        if (!first.isValid() || !last.isValid())
            continue;
        // One band covers the range from its first to its last row, with whatever unfolded rows
        // show between them, so it may repaint more than is selected. It is cut to the viewport in
        // 64 bits before the casts.
        const qint64 top = std::max<qint64>(first.top - offset, area.top());
        const qint64 bottom = std::min<qint64>(last.top + rowHeightOf(last.index) - offset, area.bottom() + 1);
        if (bottom > top)
            region += QRect(area.left(), int(top), area.width(), int(bottom - top));
    }
    return region;
}

void KeyListOutlineView::updateGeometries()
{
    const qint64 total = contentHeight();
    const int view = viewport()->height();
    verticalScrollBar()->setSingleStep(24);
    verticalScrollBar()->setPageStep(view);
    // The scroll bar counts pixels: 1000 of content in a view of 300 gives 0 to 700. It holds an
    // int, so the range ends at INT_MAX.
    verticalScrollBar()->setRange(0, int(std::clamp<qint64>(total - view, 0, INT_MAX)));
    QAbstractItemView::updateGeometries();
}

void KeyListOutlineView::scrollContentsBy(int dx, int dy)
{
    // Moves the painted pixels, and Qt asks for a repaint of the strip laid open. Row positions
    // need no change, as they are kept relative to the content and verticalOffset() is subtracted
    // on use.
    viewport()->scroll(dx, dy);
}

// ---- painting and the mouse ----

void KeyListOutlineView::paintEvent(QPaintEvent* event)
{
    if (!model())
        return;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const qint64 offset = verticalOffset();
    const int width = viewport()->width();
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const bool active = isActiveWindow();
    const QPalette::ColorGroup group = isEnabled() ? (active ? QPalette::Active : QPalette::Inactive) : QPalette::Disabled;
    const QModelIndex current = currentIndex();
    QItemSelectionModel* selection = selectionModel();

    for (Place p = placeAt(offset + area.top()); p.isValid() && p.top - offset <= area.bottom(); p = placeBelow(p)) {
        QStyleOptionViewItem option = base;
        option.rect = rectOf(p);
        const bool selected = selection && selection->isSelected(p.index);
        if (selected)
            option.state |= QStyle::State_Selected;
        if (active)
            option.state |= QStyle::State_Active;
        if (p.index == current && hasFocus())
            option.state |= QStyle::State_HasFocus;
        option.palette.setCurrentColorGroup(group);
        // Filled from the left edge because option.rect starts after the indentation, and before
        // the arrow so as not to cover it.
        if (selected)
            painter.fillRect(QRect(0, option.rect.top(), width, option.rect.height()),
                             option.palette.brush(group, QPalette::Highlight));
        const QRect arrow = arrowRect(p);
        if (!arrow.isEmpty()) {
            QStyleOption branch;
            branch.initFrom(this);
            branch.rect = arrow;
            branch.state = QStyle::State_Item | QStyle::State_Children;
            if (isExpanded(p.index))
                branch.state |= QStyle::State_Open;
            if (selected)
                branch.state |= QStyle::State_Selected;
            style()->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, this);
        }
        itemDelegateForIndex(p.index)->paint(&painter, option, p.index);
    }
}

bool KeyListOutlineView::toggleAt(const QPoint& point)
{
    const Place place = placeAt(qint64(point.y()) + verticalOffset());
    if (!place.isValid() || !arrowRect(place).contains(point))
        return false;
    setExpandedState(place.index, !isExpanded(place.index));
    return true;
}

void KeyListOutlineView::mousePressEvent(QMouseEvent* event)
{
    // The row is looked up before toggleAt(), which may fold rows and move others under the
    // pointer. Presses on an arrow and with other buttons reach the delegate too.
    if (mousedownDelegate_ && keyModel_) {
        const QModelIndex row = indexAt(event->position().toPoint());
        if (row.isValid())
            mousedownDelegate_->preloadKeyContent(keyModel_->itemAt(row));
    }
    arrowPressed_ = event->button() == Qt::LeftButton && toggleAt(event->position().toPoint());
    if (arrowPressed_) {
        event->accept();
        return;
    }
    QAbstractItemView::mousePressEvent(event);
}

void KeyListOutlineView::mouseReleaseEvent(QMouseEvent* event)
{
    // A press on an arrow only folds: no click comes of it.
    if (std::exchange(arrowPressed_, false)) {
        event->accept();
        return;
    }
    QAbstractItemView::mouseReleaseEvent(event);
}

void KeyListOutlineView::mouseMoveEvent(QMouseEvent* event)
{
    // Without this the base view would see a drag that it has seen no press for.
    if (arrowPressed_) {
        event->accept();
        return;
    }
    QAbstractItemView::mouseMoveEvent(event);
}

void KeyListOutlineView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends a double click in place of the second press, so quick clicks on an arrow fold and
    // unfold in turn. arrowPressed_ is set for the release that follows.
    if (event->button() == Qt::LeftButton && toggleAt(event->position().toPoint())) {
        arrowPressed_ = true;
        event->accept();
        return;
    }
    QAbstractItemView::mouseDoubleClickEvent(event);
}

} // namespace dravo
