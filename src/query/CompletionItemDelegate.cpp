/*
 * Paints one list row by hand in three layers: the selection fill, the badge, then the value text,
 * which gets the width that the badge leaves. What to draw is read from the index through the
 * display role and the two roles of CompletionListModel. Colours are looked up by asset name, with
 * a fallback where one is needed. The painter is saved first and restored last, so its pens, fonts
 * and render hint don't leak into the next row.
 */
#include "query/CompletionItemDelegate.h"

#include "platform/NamedAssets.h"
#include "query/CompletionBadge.h"
#include "query/CompletionListModel.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace dravo {

namespace {

std::optional<QColor> namedColor(const QString& name)
{
    const auto color = NamedAssets::color(name);
    if (!color)
        return std::nullopt;
    return QColor(color->red, color->green, color->blue, color->alpha);
}

} // namespace

QSize CompletionItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The base width follows the model's size hint (200 with CompletionListModel); the height is
    // fixed whatever the font.
    return {QStyledItemDelegate::sizeHint(option, index).width(), rowHeight};
}

void CompletionItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    if (option.state & QStyle::State_Selected) {
        const QColor fill = namedColor(QStringLiteral("selectedAutocompleteBackground"))
                                .value_or(option.palette.color(QPalette::Button));
        QPainterPath path;
        // Four pixels in from each side, then half a pixel more, so that the one-pixel outline
        // falls on pixel centres: a row starting at x = 0 gets its edge at 4.5.
        path.addRoundedRect(QRectF(rect.adjusted(4, 0, -4, 0)).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->fillPath(path, fill);
        painter->setPen(fill.darker(110));
        painter->drawPath(path);
    }

    // The badge.
    const QString group = index.data(CompletionListModel::groupRole).toString();
    // Worked out even when no badge is drawn, because the text width below depends on it. In a row
    // 200 wide at x = 0, right() is 199, so the badge starts at 143.
    const QRect badge(rect.right() - badgeWidth - 8, rect.center().y() - badgeHeight / 2, badgeWidth, badgeHeight);
    if (!index.data(CompletionListModel::groupRole).isNull()) {
        const CompletionBadge info = CompletionBadge::forGroup(group);
        // The first name that resolves to a colour wins; when none does, the label is drawn
        // without a background.
        for (const QString& name : info.colorNames) {
            if (const auto color = namedColor(name)) {
                QPainterPath path;
                path.addRoundedRect(QRectF(badge), 4, 4);
                painter->fillPath(path, *color);
                break;
            }
        }
        QFont badgeFont = option.font;
        badgeFont.setPointSize(9);
        painter->setFont(badgeFont);
        painter->setPen(namedColor(QStringLiteral("keyLabel")).value_or(Qt::white));
        painter->drawText(badge, Qt::AlignCenter, info.label);
    }

    // The value, with the first match of the typed word (any case) in bold.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont bold = font;
    bold.setBold(true);
    const QString value = index.data(Qt::DisplayRole).toString();
    const QString substring = index.data(CompletionListModel::substringRole).toString();
    // Starts 10 pixels in and ends 4 pixels short of the badge: with the badge at 143 the width is
    // 129.
    QRect textRect(rect.left() + 10, rect.top(), badge.left() - rect.left() - 14, rect.height());
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(value, Qt::ElideMiddle, textRect.width());
    // An elided text gets no highlight, since a position found in the full value would not fit
    // what is shown.
    const qsizetype match = substring.isEmpty() || shown != value ? -1 : value.indexOf(substring, 0, Qt::CaseInsensitive);
    painter->setPen(option.palette.color(QPalette::Text));
    if (match < 0) {
        painter->setFont(font);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, shown);
    } else {
        // Before, match and after are drawn side by side. Each is measured in its own font, as
        // bold may be wider, and x carries the sum along.
        int x = textRect.left();
        const QString parts[3] = {value.left(match), value.mid(match, substring.size()),
                                  value.mid(match + substring.size())};
        for (int i = 0; i < 3; ++i) {
            const QFont& partFont = i == 1 ? bold : font;
            const int width = QFontMetrics(partFont).horizontalAdvance(parts[i]);
            const QRect partRect(x, textRect.top(), width, textRect.height());
            if (i == 1)
                painter->fillRect(partRect.adjusted(0, 2, 0, -2), QColor(255, 255, 255, int(0.225 * 255)));
            painter->setFont(partFont);
            painter->drawText(partRect, Qt::AlignVCenter | Qt::AlignLeft, parts[i]);
            x += width;
        }
    }
    painter->restore();
}

} // namespace dravo
