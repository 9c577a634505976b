/*
 * Turns a symbol name into a multi-size icon by running a vector drawing. The name is looked up in
 * a table of drawing functions, and the one found is rendered once per size and state onto a
 * transparent pixmap. The drawings know only their 20-unit canvas and the colour they are given;
 * scaling is left to the renderer. Colours are fixed when the icon is made, so a palette change
 * needs a new icon.
 */
#include "app/SymbolIcons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <map>

namespace dravo {

namespace {

// Every drawing works on a 20 × 20 canvas.
using Drawing = std::function<void(QPainter&, const QColor&)>;

// Round caps and joins let separately drawn strokes meet without notches. The width is in canvas
// units, so it scales with the icon: 1.6 becomes 3.2 pixels at size 40.
QPen pen(const QColor& color, qreal width = 1.6)
{
    QPen p(color, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

void gearshape(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath gear;
    const QPointF centre(10, 10);
    for (int i = 0; i < 8; ++i) {
        // Eight teeth, 45 degrees apart.
        const qreal a = i * M_PI / 4;
        QPainterPath tooth;
        // The tooth is laid out around the origin, pointing up and reaching 8.6 units out, so that
        // it can be turned before it is moved to the centre.
        tooth.addRoundedRect(QRectF(-1.8, -8.6, 3.6, 4), 0.8, 0.8);
        QTransform t;
        // Qt applies the transform added last to the points first, so each tooth is rotated about
        // the origin and then shifted. For i = 2 the tip goes from (0, -8.6) to (8.6, 0) and ends
        // at (18.6, 10). Swapping the two calls would swing the centre around as well.
        t.translate(centre.x(), centre.y());
        t.rotateRadians(a);
        gear.addPath(t.map(tooth));
    }
    gear.addEllipse(centre, 6, 6);
    QPainterPath hole;
    hole.addEllipse(centre, 2.6, 2.6);
    // The hole is taken out of the path, not painted over, so whatever lies behind the icon shows
    // through it.
    p.drawPath(gear.simplified().subtracted(hole));
}

void listBulletIndent(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(3.5, 5), 1.5, 1.5);
    p.drawEllipse(QPointF(7.5, 10), 1.5, 1.5);
    p.drawEllipse(QPointF(7.5, 15), 1.5, 1.5);
    // The bullets were filled without an outline; the lines need a pen again or they would not
    // appear.
    p.setPen(pen(c));
    p.drawLine(QPointF(7, 5), QPointF(17.5, 5));
    p.drawLine(QPointF(11, 10), QPointF(17.5, 10));
    p.drawLine(QPointF(11, 15), QPointF(17.5, 15));
}

void textformat(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    // A large "A" and a small "a".
    p.drawLine(QPointF(2, 16), QPointF(7, 3.5));
    p.drawLine(QPointF(7, 3.5), QPointF(12, 16));
    p.drawLine(QPointF(4, 11.5), QPointF(10, 11.5));
    p.drawEllipse(QPointF(15.2, 13.3), 2.4, 2.6);
    p.drawLine(QPointF(17.6, 10.5), QPointF(17.6, 16));
}

void network(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10, 10), 7.5, 7.5);
    p.drawEllipse(QPointF(10, 10), 3.2, 7.5);
    p.drawLine(QPointF(2.5, 10), QPointF(17.5, 10));
    p.drawLine(QPointF(4, 5.5), QPointF(16, 5.5));
    p.drawLine(QPointF(4, 14.5), QPointF(16, 14.5));
}

void function(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.7));
    p.setBrush(Qt::NoBrush);
    // An italic "f" and "x".
    QPainterPath f;
    f.moveTo(12.5, 3.5);
    f.cubicTo(10, 2.5, 8.5, 4, 8.2, 7);
    f.lineTo(7, 15.5);
    f.cubicTo(6.6, 17.5, 5, 18, 3.5, 17);
    p.drawPath(f);
    p.drawLine(QPointF(5.5, 8), QPointF(11, 8));
    p.drawLine(QPointF(12, 10), QPointF(17, 16));
    p.drawLine(QPointF(17, 10), QPointF(12, 16));
}

void terminalFill(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(2, 3.5, 16, 13), 2.5, 2.5);
    // The prompt has to contrast with the plate it is drawn on. White has lightness 255 and gets a
    // dark prompt, black has 0 and gets a light one. Both are slightly transparent, so some of the
    // plate's colour comes through.
    const QColor cut = c.lightness() > 128 ? QColor(0, 0, 0, 200) : QColor(255, 255, 255, 230);
    p.setPen(pen(cut, 1.5));
    p.drawLine(QPointF(5.5, 7.5), QPointF(8, 10));
    p.drawLine(QPointF(8, 10), QPointF(5.5, 12.5));
    p.drawLine(QPointF(10, 13), QPointF(14, 13));
}

void bookmarkFill(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath mark;
    mark.moveTo(5, 3);
    mark.lineTo(15, 3);
    mark.lineTo(15, 17.5);
    mark.lineTo(10, 13.5);
    mark.lineTo(5, 17.5);
    mark.closeSubpath();
    p.drawPath(mark);
}

void serverRack(QPainter& p, const QColor& c)
{
    p.setPen(pen(c, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 3.5, 14, 5.5), 1.5, 1.5);
    p.drawRoundedRect(QRectF(3, 11, 14, 5.5), 1.5, 1.5);
    // The pen is dropped so that the two lamps keep their radius of 1 and are not widened by a
    // stroke.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(6, 6.25), 1, 1);
    p.drawEllipse(QPointF(6, 13.75), 1, 1);
}

// Built at the first call and shared from then on. A new symbol needs only a drawing function and
// an entry here; both public functions read this table.
const std::map<QString, Drawing>& drawings()
{
    static const std::map<QString, Drawing> table{
        {QStringLiteral("gearshape"), gearshape},
        {QStringLiteral("list.bullet.indent"), listBulletIndent},
        {QStringLiteral("textformat"), textformat},
        {QStringLiteral("network"), network},
        {QStringLiteral("function"), function},
        {QStringLiteral("terminal.fill"), terminalFill},
        {QStringLiteral("bookmark.fill"), bookmarkFill},
        {QStringLiteral("server.rack"), serverRack},
    };
    return table;
}

QPixmap render(const Drawing& drawing, const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents, so it must be cleared before a drawing that covers only
    // part of it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The divisor is a floating-point number on purpose: 16 / 20.0 gives 0.8, where an integer
    // division would give 0 and draw nothing. Size 48 gives 2.4.
    painter.scale(size / 20.0, size / 20.0);
    drawing(painter, color);
    return pixmap;
}

} // namespace

bool hasSymbolIcon(const QString& name)
{
    return drawings().count(name) != 0;
}

QIcon symbolIcon(const QString& name, const QColor& color)
{
    const auto found = drawings().find(name);
    if (found == drawings().end())
        return {};
    const QPalette palette = QApplication::palette();
    // The given colour affects only the normal state; the disabled pixmaps below take the
    // palette's disabled text colour in either case.
    const QColor normal = color.isValid() ? color : palette.color(QPalette::Active, QPalette::ButtonText);
    QIcon icon;
    // The sizes 16, 20 and 24 come with their doubles, so that high-density screens find a sharp
    // pixmap instead of an enlarged one.
    for (int size : {16, 20, 24, 32, 40, 48}) {
        icon.addPixmap(render(found->second, normal, size), QIcon::Normal);
        icon.addPixmap(render(found->second, palette.color(QPalette::Disabled, QPalette::ButtonText), size),
                       QIcon::Disabled);
    }
    return icon;
}

} // namespace dravo
