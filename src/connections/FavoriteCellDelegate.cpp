/*
 * Paints the rows of the connections tree and turns mouse releases on the painted buttons into
 * signals. The buttons are not widgets: buttonRect() derives their place from the cell and the
 * font, and painting and hit testing both go through it, so the two agree. What a row looks like
 * depends on the model's KindRole: groups are captions, connections are boxes, and other rows stay
 * blank. Colours are chosen by contrast with whatever lies beneath them.
 */
#include "connections/FavoriteCellDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "connect/widgets/ReadableColors.h"
#include "connections/FavoriteItemModel.h"

namespace dravo {

namespace {

constexpr int boxMargin = 3;
constexpr int buttonPadding = 8;
constexpr int buttonSpacing = 6;

// The box of a connection cell, inside the row.
QRect boxRect(const QRect& cell) { return cell.adjusted(boxMargin, boxMargin, -boxMargin, -boxMargin); }

// Lays the buttons out from the right edge of the box, with widths that follow the translated
// labels. With box.right() at 300 and labels 50 and 24 wide, "Connect" is 66 wide and starts at
// 300 - 8 - 66 = 226; "Edit" is 40 wide and starts at 226 - 6 - 40 = 180.
QRect buttonRect(const QRect& cell, const QFontMetrics& metrics, FavoriteCellDelegate::Button which) {
    const QRect box = boxRect(cell);
    const int height = metrics.height() + 6;
    // QRect::center() rounds down, and the 1 makes up for it: in a box covering 0 to 37 the centre
    // is 18, so a button 22 high covers 8 to 29, with 8 free above and below.
    const int top = box.center().y() - height / 2 + 1;
    const int connectWidth =
        metrics.horizontalAdvance(QApplication::translate("FavoriteCellDelegate", "Connect")) +
        2 * buttonPadding;
    const int editWidth = metrics.horizontalAdvance(QApplication::translate("FavoriteCellDelegate", "Edit")) +
                          2 * buttonPadding;
    QRect connect(box.right() - 8 - connectWidth, top, connectWidth, height);
    if (which == FavoriteCellDelegate::Button::connect) return connect;
    return QRect(connect.left() - buttonSpacing - editWidth, top, editWidth, height);
}

bool isConnection(const QModelIndex& index) {
    return FavoriteRowKind(index.data(FavoriteItemModel::KindRole).toInt()) == FavoriteRowKind::connection;
}

}  // namespace

// Looks at geometry alone and would report buttons on a group row as well, so the caller has to
// check the row's kind first, as editorEvent() does.
FavoriteCellDelegate::Button FavoriteCellDelegate::buttonAt(const QRect& cell, const QPoint& point,
                                                            const QFontMetrics& metrics) {
    if (buttonRect(cell, metrics, Button::connect).contains(point)) return Button::connect;
    if (buttonRect(cell, metrics, Button::edit).contains(point)) return Button::edit;
    return Button::none;
}

QSize FavoriteCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QSize wanted = index.data(Qt::SizeHintRole).toSize();
    // The model's height is for the content, and the space around it is added here. A connection's
    // 36 becomes 44; boxRect() takes 3 off each side, leaving 38, and the drawn box lies 1 further
    // in, so it is 36 high again. A group's 18 becomes 24.
    if (wanted.height() > 0) size.setHeight(wanted.height() + (isConnection(index) ? 8 : 6));
    return size;
}

void FavoriteCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const auto kind = FavoriteRowKind(index.data(FavoriteItemModel::KindRole).toInt());
    const QPalette& palette = option.palette;
    const bool placeholder = index.data(FavoriteItemModel::PlaceholderNameRole).toBool();
    const QString text = index.data(Qt::DisplayRole).toString();
    // The view paints other rows with the same painter, so each way out of this method needs the
    // matching restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (kind == FavoriteRowKind::group) {
        QFont font = option.font;
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(placeholder ? palette.color(QPalette::PlaceholderText)
                                    : palette.color(QPalette::WindowText));
        // Measured with the bold font, since the metrics of the plain one would let a long name
        // run past the edge. The 8 is the inset of 4 on both sides.
        painter->drawText(option.rect.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(font).elidedText(text, Qt::ElideRight, option.rect.width() - 8));
        painter->restore();
        return;
    }
    if (kind != FavoriteRowKind::connection) {
        // A connection removed elsewhere: nothing to show until the next store.
        painter->restore();
        return;
    }

    const QRect box = boxRect(option.rect);
    QColor fill = index.data(FavoriteItemModel::FillColorRole).value<QColor>();
    // Decides the text and button colours below as well: contrast with the fill for a coloured
    // box, the palette for the neutral one.
    const bool colored = fill.isValid();
    if (!colored) fill = palette.color(QPalette::Mid);
    const bool selected = option.state & QStyle::State_Selected;
    painter->setBrush(fill);
    // The border marks the selection; it must show on every fill colour.
    painter->setPen(selected ? QPen(palette.color(QPalette::WindowText), 2) : QPen(Qt::NoPen));
    // Half of the 2 wide border falls outside the path, so the path is drawn 1 further in to keep
    // the border within the box.
    painter->drawRoundedRect(QRectF(box).adjusted(1, 1, -1, -1), 6, 6);

    // Text on a coloured box is white while white stands out from it (3:1);
    // on a light fill such as yellow it turns dark. On the neutral box it
    // follows the palette.
    auto onFill = [](const QColor& under) {
        return ReadableColors::readable(Qt::white, under, ReadableColors::graphicContrast);
    };
    const QColor textColor = colored ? onFill(fill) : palette.color(QPalette::WindowText);
    const QFontMetrics metrics(option.font);
    const QRect editButton = buttonRect(option.rect, metrics, Button::edit);
    const QRect connectButton = buttonRect(option.rect, metrics, Button::connect);
    QFont font = option.font;
    painter->setFont(font);
    // The "Untitled" stand-in is fainter, as far as it still reads as text
    // should (or as well as the name would, on a fill where that falls short).
    const double standIn = std::min(ReadableColors::textContrast, ReadableColors::contrastRatio(textColor, fill));
    painter->setPen(placeholder ? ReadableColors::readable(textColor, fill, standIn, 0.4) : textColor);
    // Starts 12 inside the box and ends 8 before "Edit": the 20 taken off the width is the sum of
    // the two.
    const QRect textRect(box.left() + 12, box.top(), editButton.left() - box.left() - 20, box.height());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(text, Qt::ElideRight, textRect.width()));

    // Translucent black darkens any fill, so the buttons keep the hue of their box.
    const QColor buttonFill = colored ? QColor(0, 0, 0, 40) : palette.color(QPalette::Button);
    for (const auto& [rect, label] :
         {std::pair{editButton, QApplication::translate("FavoriteCellDelegate", "Edit")},
          std::pair{connectButton, QApplication::translate("FavoriteCellDelegate", "Connect")}}) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(buttonFill);
        painter->drawRoundedRect(QRectF(rect), 4, 4);
        // The label lies on the mix of button and box, so its contrast is measured against that
        // mix, not against the translucent colour alone.
        painter->setPen(colored ? onFill(ReadableColors::composite(buttonFill, fill))
                                : palette.color(QPalette::ButtonText));
        painter->drawText(rect, Qt::AlignCenter, label);
    }
    painter->restore();
}

bool FavoriteCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease && isConnection(index)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Uses the option's font as paint() does; with other metrics the areas that react would
        // drift from the buttons drawn.
        switch (buttonAt(option.rect, mouse->position().toPoint(), QFontMetrics(option.font))) {
            case Button::connect:
                emit connectClicked(index);
                // Reports the release as handled and keeps it from the base class.
                return true;
            case Button::edit:
                emit editClicked(index);
                return true;
            case Button::none:
                break;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace dravo
