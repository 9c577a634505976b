/*
 * Paints a button that is bare text and icon at rest and gains a rounded fill while the pointer is
 * over it or it is held down. Enter and leave events flip the hover flag and request a repaint;
 * painting combines that flag with the pressed state kept by the base class. The size hint and the
 * painting use the same paddings and icon gap, so change them together.
 */
#include "app/widgets/MailLikeButton.h"

#include <QEnterEvent>
#include <QPainter>
#include <QStyleOption>

#include "platform/NamedAssets.h"

namespace dravo {

namespace {

constexpr qreal cornerRadius = 2.0;
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 2;

QColor assetColor(const char* name, const QColor& fallback) {
    if (auto c = NamedAssets::color(QString::fromLatin1(name)))
        return QColor(c->red, c->green, c->blue, c->alpha);
    return fallback;
}

}  // namespace

MailLikeButton::MailLikeButton(QWidget* parent) : QAbstractButton(parent) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
}

// Text 40 by 14 with a 16 by 16 icon gives 40 + 20 + 12 = 72 wide and 16 + 4 = 20 high. The icon
// height counts even without an icon.
QSize MailLikeButton::sizeHint() const {
    QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    int iconWidth = icon().isNull() ? 0 : iconSize().width() + 4;
    return {text.width() + iconWidth + 2 * horizontalPadding,
            std::max(text.height(), iconSize().height()) + 2 * verticalPadding};
}

void MailLikeButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MailLikeButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MailLikeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // Colours follow the palette in use, so the dark theme gets dark values.
    const bool dark = pal.color(QPalette::Window).lightness() < 128;
    // A default QColor is invalid, which is how the resting state skips the fill below.
    QColor background;
    // Pressed is tested before hovered, since both usually hold during a click.
    if (isDown())
        background =
            assetColor("mailLikeButtonActive", dark ? QColor(255, 255, 255, 60) : QColor(0, 0, 0, 50));
    else if (hovered_)
        background =
            assetColor("mailLikeButtonHover", dark ? QColor(255, 255, 255, 30) : QColor(0, 0, 0, 25));
    if (background.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    }
    QColor tint =
        (isDown() || hovered_) ? pal.color(QPalette::WindowText) : pal.color(QPalette::PlaceholderText);
    QRect content = rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    if (!icon().isNull()) {
        QRect iconRect(content.left(), content.center().y() - iconSize().height() / 2, iconSize().width(),
                       iconSize().height());
        icon().paint(&painter, iconRect);
        // QRect::right() is left + width - 1: an icon 16 wide at 6 ends at 21, so the text starts
        // at 25.
        content.setLeft(iconRect.right() + 4);
    }
    painter.setPen(tint);
    painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace dravo
