/*
 * Presents the key outline to assistive tools through Qt's accessibility interfaces, as a
 * one-column table whose cells are tree items numbered by shown row. child() builds a row's
 * interface on request, registers it with QAccessible and keeps its id in a cache that stands for
 * one rows generation of the view; syncRows() empties the cache once the view has moved on. The
 * view's shownRow() and shownRowNumber() translate between numbers and model indexes. A row
 * interface compares generations before it uses its index, so one that a tool still holds turns
 * invalid instead of reading a row that is gone.
 */
#include "browser/KeyListOutlineAccessible.h"

#include "browser/KeyListModel.h"
#include "browser/KeyListOutlineView.h"

#include <QItemSelectionModel>

#include <algorithm>

namespace dravo {

// ---- the outline ----

KeyListOutlineAccessible::KeyListOutlineAccessible(KeyListOutlineView* view)
    : QAccessibleWidget(view, QAccessible::Tree), generation_(view->rowsGeneration())
{
}

KeyListOutlineAccessible::~KeyListOutlineAccessible()
{
    // QAccessible holds the registered row interfaces, so they would outlive this object if they
    // were not deleted by id here.
    dropRows();
}

QAccessibleInterface* KeyListOutlineAccessible::create(const QString& className, QObject* object)
{
    // Asked once per class of the object's ancestry: answer for ours only.
    auto* view = qobject_cast<KeyListOutlineView*>(object);
    if (!view || className != QLatin1String(KeyListOutlineView::staticMetaObject.className()))
        return nullptr;
    return new KeyListOutlineAccessible(view);
}

KeyListOutlineView* KeyListOutlineAccessible::view() const
{
    return static_cast<KeyListOutlineView*>(widget());
}

void KeyListOutlineAccessible::syncRows() const
{
    // Lookup by number has a meaning within one generation: after a row is inserted at the top,
    // number 3 names another row.
    if (generation_ != view()->rowsGeneration()) {
        dropRows();
        generation_ = view()->rowsGeneration();
    }
}

void KeyListOutlineAccessible::dropRows() const
{
    // The cache is emptied before the first delete, so nothing reached from a deletion can find an
    // id whose interface is going.
    const auto ids = std::exchange(rows_, {});
    for (QAccessible::Id id : ids)
        QAccessible::deleteAccessibleInterface(id);
}

int KeyListOutlineAccessible::childCount() const
{
    return int(std::min<qsizetype>(view()->shownRowCount(), INT_MAX));
}

QAccessibleInterface* KeyListOutlineAccessible::child(int index) const
{
    syncRows();
    if (const auto it = rows_.constFind(index); it != rows_.cend())
        return QAccessible::accessibleInterface(*it);
    const QModelIndex row = view()->shownRow(index);
    if (!row.isValid())
        return nullptr;
    auto* iface = new KeyListRowAccessible(view(), row, index, generation_);
    // Registering hands ownership to QAccessible; from here on dropRows() ends the interface
    // through its id.
    rows_.insert(index, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

int KeyListOutlineAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // The tests run before the cell interface is used: a tree item whose parent is this outline is
    // one of its rows and therefore has one. An expired row gives -1, since its stored number may
    // now belong to another row.
    if (!child || child->role() != QAccessible::TreeItem || child->parent() != this || !child->isValid())
        return -1;
    return const_cast<QAccessibleInterface*>(child)->tableCellInterface()->rowIndex();
}

QAccessibleInterface* KeyListOutlineAccessible::childAt(int x, int y) const
{
    // Tools pass screen coordinates, while the view looks rows up in viewport coordinates.
    const QPoint point = view()->viewport()->mapFromGlobal(QPoint(x, y));
    if (!view()->viewport()->rect().contains(point))
        return nullptr;
    const qsizetype number = view()->shownRowNumber(view()->indexAt(point));
    return number >= 0 ? child(int(number)) : nullptr;
}

QAccessibleInterface* KeyListOutlineAccessible::focusChild() const
{
    const qsizetype number = view()->shownRowNumber(view()->currentIndex());
    return number >= 0 ? child(int(number)) : nullptr;
}

void* KeyListOutlineAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast picks the table base before the pointer becomes void*; with two base classes the
    // addresses differ, and the caller casts straight back to the table interface.
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessibleInterface* KeyListOutlineAccessible::cellAt(int row, int column) const
{
    return column == 0 ? child(row) : nullptr;
}

QList<int> KeyListOutlineAccessible::selectedRows() const
{
    QList<int> numbers;
    if (QItemSelectionModel* selection = view()->selectionModel()) {
        for (const QModelIndex& row : selection->selectedRows()) {
            // Rows selected inside a folded folder have no shown number and are left out.
            const qsizetype number = view()->shownRowNumber(row);
            if (number >= 0)
                numbers << int(number);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

int KeyListOutlineAccessible::selectedRowCount() const
{
    return int(selectedRows().size());
}

QList<QAccessibleInterface*> KeyListOutlineAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    for (int number : selectedRows()) {
        if (QAccessibleInterface* cell = child(number))
            cells << cell;
    }
    return cells;
}

bool KeyListOutlineAccessible::isRowSelected(int row) const
{
    const QModelIndex index = view()->shownRow(row);
    return index.isValid() && view()->selectionModel() && view()->selectionModel()->isSelected(index);
}

bool KeyListOutlineAccessible::selectRow(int row)
{
    const QModelIndex index = view()->shownRow(row);
    if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable) || !view()->selectionModel())
        return false;
    const auto mode = view()->selectionMode();
    if (mode == QAbstractItemView::NoSelection)
        return false;
    // Where one row may be selected, the new one replaces it; in the other modes it joins the rows
    // already selected.
    const bool replace = mode == QAbstractItemView::SingleSelection;
    view()->selectionModel()->select(index, (replace ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                                                QItemSelectionModel::Rows);
    return true;
}

bool KeyListOutlineAccessible::unselectRow(int row)
{
    const QModelIndex index = view()->shownRow(row);
    if (!index.isValid() || !view()->selectionModel())
        return false;
    view()->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

// ---- one row ----

KeyListRowAccessible::KeyListRowAccessible(KeyListOutlineView* view, const QModelIndex& index, int number,
                                           quint64 generation)
    : view_(view), index_(index), number_(number), generation_(generation)
{
}

bool KeyListRowAccessible::isValid() const
{
    // index_ is a plain QModelIndex whose own isValid() cannot tell that its row has gone, so the
    // generation has to match as well. view_ turns null when the view is destroyed.
    return view_ && view_->rowsGeneration() == generation_ && index_.isValid();
}

QAccessibleInterface* KeyListRowAccessible::parent() const
{
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
}

QString KeyListRowAccessible::text(QAccessible::Text type) const
{
    if (!isValid())
        return {};
    switch (type) {
    case QAccessible::Name:
        return index_.data(Qt::DisplayRole).toString();
    case QAccessible::Description: {
        // A folder's key count, a key's type.
        const QString folder = index_.data(KeyListModel::FolderMetadataRole).toString();
        return folder.isEmpty() ? index_.data(KeyListModel::KeyTypeShortNameRole).toString() : folder;
    }
    default:
        return {};
    }
}

QRect KeyListRowAccessible::rect() const
{
    if (!isValid())
        return {};
    const QRect r = view_->visualRect(index_);
    if (!r.isValid())
        return {};
    // The row is reported across the whole viewport width, indentation and arrow included, with
    // its top moved from viewport to screen coordinates.
    QWidget* viewport = view_->viewport();
    return {viewport->mapToGlobal(QPoint(0, r.top())), QSize(viewport->width(), r.height())};
}

QAccessible::State KeyListRowAccessible::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    const Qt::ItemFlags flags = index_.flags();
    state.selectable = flags.testFlag(Qt::ItemIsSelectable);
    state.selected = isSelected();
    state.focusable = true;
    state.focused = view_->hasFocus() && view_->currentIndex() == index_;
    // Expanded and collapsed are set for rows with children alone, so a tool does not announce a
    // plain key as folded.
    if (view_->model()->hasChildren(index_)) {
        state.expandable = true;
        state.expanded = view_->isExpanded(index_);
        state.collapsed = !state.expanded;
    }
    const QRect r = view_->visualRect(index_);
    state.offscreen = !view_->viewport()->rect().intersects(r);
    return state;
}

void* KeyListRowAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableCellInterface)
        return static_cast<QAccessibleTableCellInterface*>(this);
    return nullptr;
}

bool KeyListRowAccessible::isSelected() const
{
    return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(index_);
}

} // namespace dravo
