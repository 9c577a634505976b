#pragma once

#include <QStyledItemDelegate>

namespace dravo {

// Draws the key list's rows: section headers, folders with their key counts,
// keys with their type mark in the chosen style, the notice and the
// scan-more button.
class KeyListCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The type colour of a raw type value, "UNKNOWN" when the name has none.
    static QColor typeColor(const QString& rawValue);
};

} // namespace dravo
