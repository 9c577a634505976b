#pragma once

#include <QStyledItemDelegate>

namespace dravo {

// Draws a group as a small caption and a connection as a rounded box filled
// with its colour (the separator colour without one), bordered while
// selected, with "Edit" and "Connect" buttons on its right.
class FavoriteCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    enum class Button { none, edit, connect };
    // The cell button at a point of a connection cell.
    static Button buttonAt(const QRect& cell, const QPoint& point, const QFontMetrics& metrics);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  signals:
    void connectClicked(const QModelIndex& index);
    void editClicked(const QModelIndex& index);

  protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

}  // namespace dravo
