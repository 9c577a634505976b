#pragma once

#include <QStyledItemDelegate>

namespace dravo {

// Draws a completion row: the selection as a rounded fill, the value with the
// typed part in bold on a light wash, and the group badge at the right edge.
class CompletionItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int rowHeight = 20;
    static constexpr int badgeWidth = 48;
    static constexpr int badgeHeight = 17;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace dravo
