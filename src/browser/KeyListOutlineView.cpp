#include "browser/KeyListOutlineView.h"

#include "browser/KeyListModel.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace dravo {

KeyListOutlineView::KeyListOutlineView(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("keyOutline"));
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformRowHeights(false);
    setExpandsOnDoubleClick(false);
    setIndentation(14);
}

QModelIndexList KeyListOutlineView::selectedRows() const
{
    if (!selectionModel())
        return {};
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
        return visualRect(a).top() < visualRect(b).top();
    });
    return rows;
}

void KeyListOutlineView::selectRows(const QModelIndexList& rows)
{
    if (!selectionModel())
        return;
    QItemSelection selection;
    for (const QModelIndex& row : rows)
        selection.select(row, row);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!rows.isEmpty())
        selectionModel()->setCurrentIndex(rows.last(), QItemSelectionModel::NoUpdate);
}

QModelIndexList KeyListOutlineView::visibleRows() const
{
    QModelIndexList rows;
    const QRect area = viewport()->rect();
    for (QModelIndex i = indexAt(QPoint(1, 1)); i.isValid(); i = indexBelow(i)) {
        const QRect r = visualRect(i);
        if (r.top() > area.bottom())
            break;
        rows << i;
    }
    return rows;
}

void KeyListOutlineView::selectAll()
{
    auto* keyModel = qobject_cast<KeyListModel*>(model());
    if (!keyModel || !selectionModel())
        return QTreeView::selectAll();
    // Folders and keys of both sections, as far as they are shown.
    QItemSelection selection;
    for (QModelIndex i = keyModel->index(0, 0); i.isValid(); i = indexBelow(i)) {
        const KeyListItem item = keyModel->itemAt(i);
        if (leafOf(item) || folderOf(item))
            selection.select(i, i);
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace dravo
