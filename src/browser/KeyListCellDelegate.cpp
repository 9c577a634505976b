/*
 * Paints one row of the key list at a time, taking everything it shows from the roles of the row's
 * index and keeping no state of its own. The row's kind string picks the layout: section title,
 * command, notice, button, folder or, for any other kind, a key. A key row looks up its colour by
 * the raw type name, draws the mark of the chosen style and moves an x position past it, so the
 * name takes the width that is left. Row heights can be set by the model through its size hint.
 */
#include "browser/KeyListCellDelegate.h"

#include "browser/KeyListModel.h"
#include "platform/NamedAssets.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyleOptionButton>

namespace dravo {

namespace {

QColor toQColor(const NamedColor& c)
{
    return QColor(c.red, c.green, c.blue, c.alpha);
}

} // namespace

// Tries the named colour for the type first, then the one named UNKNOWN, then plain gray, so a
// caller gets a colour even when neither name is found.
QColor KeyListCellDelegate::typeColor(const QString& rawValue)
{
    if (auto c = NamedAssets::color(rawValue))
        return toQColor(*c);
    if (auto c = NamedAssets::color(QStringLiteral("UNKNOWN")))
        return toQColor(*c);
    return QColor(Qt::gray);
}

QSize KeyListCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QSize wanted = index.data(Qt::SizeHintRole).toSize();
    // Without a hint from the model the QSize is invalid and its height is -1, so the base class's
    // height stays.
    if (wanted.height() > 0)
        size.setHeight(wanted.height());
    return size;
}

void KeyListCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString kind = index.data(KeyListModel::ItemKindRole).toString();
    const QString text = index.data().toString();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;

    // The font, pen, brush and antialiasing set below would otherwise carry over to whatever is
    // drawn next with this painter.
    painter->save();
    if (selected)
        painter->fillRect(r, pal.highlight());
    const QColor textColor = selected ? pal.highlightedText().color() : pal.text().color();
    // Derived from the text colour already picked for the selection state, so dimmed text also
    // suits the highlight.
    QColor dim = textColor;
    dim.setAlphaF(0.55);

    if (kind == QStringLiteral("keys") || kind == QStringLiteral("favorites")) {
        QFont f = option.font;
        f.setBold(true);
        f.setPointSizeF(f.pointSizeF() * 0.85);
        painter->setFont(f);
        painter->setPen(dim);
        QString shown = text;
        if (index.data(KeyListModel::LoadingRole).toBool())
            shown += QStringLiteral("  …");
        painter->drawText(r.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
    } else if (kind == QStringLiteral("command")) {
        painter->setPen(textColor);
        painter->drawText(r.adjusted(6, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("› ") + text);
    } else if (kind == QStringLiteral("empty")) {
        painter->setPen(dim);
        painter->drawText(r, Qt::AlignCenter, text);
    } else if (kind == QStringLiteral("scanMoreButton")) {
        QStyleOptionButton button;
        // The width stops at 160: a row 300 wide gets 160, one 100 wide gets 84.
        button.rect = QRect(r.left() + 8, r.top() + 4, std::min(r.width() - 16, 160), r.height() - 8);
        button.text = text;
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        button.palette = pal;
        QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter);
    } else if (kind == QStringLiteral("folder")) {
        const QString meta = index.data(KeyListModel::FolderMetadataRole).toString();
        painter->setPen(dim);
        const int metaWidth = option.fontMetrics.horizontalAdvance(meta) + 8;
        painter->drawText(r.adjusted(0, 0, -6, 0), Qt::AlignVCenter | Qt::AlignRight, meta);
        painter->setPen(textColor);
        // The name ends before the right-aligned metadata. Metadata 40 wide makes metaWidth 48, so
        // the name stops 54 short of the row's edge, 8 clear of the text.
        const QRect nameRect = r.adjusted(4, 0, -metaWidth - 6, 0);
        painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                          option.fontMetrics.elidedText(text, Qt::ElideMiddle, nameRect.width()));
    } else {
        // A key: the type mark, then the name.
        const int style = index.model() ? qobject_cast<const KeyListModel*>(index.model())->status().keyTypeStyle : 0;
        const QString badge = index.data(KeyListModel::KeyTypeShortNameRole).toString();
        const QColor color = typeColor(index.data(KeyListModel::KeyTypeColorNameRole).toString());
        int x = r.left() + 4;
        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.7);
        small.setBold(true);
        if (style == 0) {
            const QRect box(x, r.center().y() - 7, 52, 15);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(color);
            painter->drawRoundedRect(box, 3, 3);
            painter->setFont(small);
            // The box was filled with no pen, and Qt draws no text without one.
            painter->setPen(Qt::white);
            painter->drawText(box, Qt::AlignCenter, badge);
            // QRect::right() is the last column inside the box: with the row at 0 the box covers 4
            // to 55 and the name starts at 61, five free columns later.
            x = box.right() + 6;
        } else if (style == 3) {
            painter->fillRect(QRect(x, r.top() + 4, 3, r.height() - 8), color);
            // The bar is 3 wide, which leaves 6 before the name.
            x += 9;
        } else if (style != 4) {
            const QRect box(x, r.center().y() - 8, 16, 16);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(color);
            painter->drawRoundedRect(box, 3, 3);
            if (style == 1) {
                painter->setFont(small);
                painter->setPen(Qt::white);
                // The square stays blank while the type is loading, since its first letter would
                // read as a type.
                painter->drawText(box, Qt::AlignCenter, badge == QStringLiteral("LOADING") ? QString() : badge.left(1));
            } else if (style == 2 && badge != QStringLiteral("LOADING")) {
                const QString raw = index.data(KeyListModel::KeyTypeColorNameRole).toString();
                // A type without an image keeps its plain coloured square.
                if (auto path = NamedAssets::imagePath(raw))
                    QIcon(*path).paint(painter, box.adjusted(2, 2, -2, -2));
            }
            x = box.right() + 6;
        }
        // The badge may have left the small font set, and the name is elided with the metrics of
        // option.font, so both must match.
        painter->setFont(option.font);
        const QRect nameRect(x, r.top(), r.right() - x - 4, r.height());
        // Hex names are dimmed and cut at the end, while other names are cut in the middle so that
        // both their start and their last part stay readable.
        if (index.data(KeyListModel::HexNameRole).toBool()) {
            painter->setPen(dim);
            painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, nameRect.width()));
        } else {
            painter->setPen(textColor);
            painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                              option.fontMetrics.elidedText(text, Qt::ElideMiddle, nameRect.width()));
        }
    }
    painter->restore();
}

} // namespace dravo
