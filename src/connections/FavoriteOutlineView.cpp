/*
 * Sets up a tree whose drags stay inside it. startDrag records the dragged row in the model for as
 * long as the drag runs, and the enter, move and drop handlers pass an event on to QTreeView only
 * when this same widget is its source.
 */
#include "connections/FavoriteOutlineView.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QMimeData>

#include "connections/FavoriteItemModel.h"

namespace dravo {

FavoriteOutlineView::FavoriteOutlineView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setExpandsOnDoubleClick(false);
    setIndentation(14);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The cells draw the selection themselves (a border on the box).
    QPalette clear = palette();
    clear.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(clear);
}

FavoriteItemModel* FavoriteOutlineView::favoriteModel() const {
    return qobject_cast<FavoriteItemModel*>(model());
}

void FavoriteOutlineView::startDrag(Qt::DropActions) {
    FavoriteItemModel* model = favoriteModel();
    const QModelIndex current = currentIndex();
    if (!model || !current.isValid()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(model->mimeData({current}));
    // Must be set before exec, which blocks until the drag ends: drops arrive during that call and
    // are refused without a dragged row.
    model->setDraggedRow(model->rowOf(current));
    // The drop moves the row itself; nothing is removed after the drag.
    drag->exec(Qt::MoveAction);
    // Reached after a drop and after a cancelled drag alike, so no stale row outlives the drag.
    model->setDraggedRow(std::nullopt);
}

void FavoriteOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    // The model is shared between windows, so its dragged row cannot tell which view a drag began
    // in; the event's source can.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void FavoriteOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dragMoveEvent(event);
}

void FavoriteOutlineView::dropEvent(QDropEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    QTreeView::dropEvent(event);
}

}  // namespace dravo
