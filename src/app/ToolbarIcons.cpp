/*
 * Produces toolbar icons from small vector drawings, found by name in a static table. Each drawing
 * paints on a 20-unit canvas in the colour it receives, and the renderer scales that canvas to the
 * pixel size. An icon holds normal and disabled pixmaps in the colours the palette had when it was
 * requested, so it must be requested again after a theme change.
 */
#include "app/ToolbarIcons.h"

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

QPen line(const QColor& color, qreal width = 1.6)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void sidebar(QPainter& p, const QColor& color, bool left)
{
    p.setPen(line(color, 1.4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(2.5, 4, 15, 12), 2, 2);
    // The divider sits 5 units from the chosen side of the frame, which runs from 2.5 to 17.5.
    const qreal x = left ? 7.5 : 12.5;
    p.drawLine(QPointF(x, 4), QPointF(x, 16));
}

void chevron(QPainter& p, const QColor& color, bool back)
{
    p.setPen(line(color, 2));
    // The two directions mirror each other about x = 10: the tip at 7 becomes 13, and the ends at
    // 12.5 become 7.5.
    const qreal tip = back ? 7 : 13;
    const qreal end = back ? 12.5 : 7.5;
    p.drawPolyline(QPolygonF({QPointF(end, 4.5), QPointF(tip, 10), QPointF(end, 15.5)}));
}

void gear(QPainter& p, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    QPainterPath path;
    const QPointF centre(10, 10);
    for (int i = 0; i < 8; ++i) {
        const qreal angle = i * M_PI / 4;
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-1.8, -8.5, 3.6, 4), 0.8, 0.8);
        QTransform transform;
        // The rotation is added after the translation and so acts on the tooth first, while it is
        // still centred on the origin. The other order would carry the teeth away from the body.
        transform.translate(centre.x(), centre.y());
        transform.rotateRadians(angle);
        path.addPath(transform.map(tooth));
    }
    path.addEllipse(centre, 6, 6);
    QPainterPath hole;
    hole.addEllipse(centre, 2.4, 2.4);
    p.drawPath(path.simplified().subtracted(hole));
}

void lock(QPainter& p, const QColor& color, bool open)
{
    p.setPen(line(color, 1.8));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    // Closed, the shackle spans 6.5 to 13.5, centred over the body. Open, it spans 11 to 18, so
    // only its left leg still stands in the body, whose right edge is then at 14.5.
    const qreal left = open ? 11 : 6.5;
    shackle.moveTo(left, 9);
    shackle.lineTo(left, 6.5);
    // Starts at the left end of the circle and sweeps clockwise over the top, a negative angle in
    // Qt, to end at left + 7. The start point equals the current point, so no extra line is added.
    shackle.arcTo(QRectF(left, 3, 7, 7), 180, -180);
    // The body's top edge is at y = 9. The closed leg reaches it; the open one stops at 7 and
    // hangs free.
    shackle.lineTo(left + 7, open ? 7 : 9);
    p.drawPath(shackle);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(open ? 3.5 : 4.5, 9, 11, 8), 1.5, 1.5);
}

void clock(QPainter& p, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(10, 10), 8, 8);
    // The hands take the window's background colour, so they look cut out of the face as long as
    // the toolbar has that background.
    const QColor hands = QApplication::palette().color(QPalette::Window);
    p.setPen(line(hands, 1.6));
    p.drawPolyline(QPolygonF({QPointF(10, 5.5), QPointF(10, 10), QPointF(13, 12)}));
}

void radiowaves(QPainter& p, const QColor& color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(10, 10), 2, 2);
    p.setPen(line(color, 1.5));
    p.setBrush(Qt::NoBrush);
    for (qreal radius : {5.0, 8.0}) {
        // The square around the circle: radius 5 gives a box from 5 to 15, radius 8 one from 2 to
        // 18.
        const QRectF box(10 - radius, 10 - radius, 2 * radius, 2 * radius);
        // Qt measures arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // This arc runs from -45 to 45 degrees on the right, the next from 135 to 225 on the left.
        p.drawArc(box, -45 * 16, 90 * 16);
        p.drawArc(box, 135 * 16, 90 * 16);
    }
}

const std::map<QString, Drawing>& drawings()
{
    // The lambdas fix the direction or open flag, because a table entry takes only a painter and a
    // colour. Drawings without such a flag are stored directly.
    static const std::map<QString, Drawing> table{
        {QStringLiteral("sidebar.left"), [](QPainter& p, const QColor& c) { sidebar(p, c, true); }},
        {QStringLiteral("sidebar.right"), [](QPainter& p, const QColor& c) { sidebar(p, c, false); }},
        {QStringLiteral("chevron.backward"), [](QPainter& p, const QColor& c) { chevron(p, c, true); }},
        {QStringLiteral("chevron.forward"), [](QPainter& p, const QColor& c) { chevron(p, c, false); }},
        {QStringLiteral("gearshape.fill"), gear},
        {QStringLiteral("lock.fill"), [](QPainter& p, const QColor& c) { lock(p, c, false); }},
        {QStringLiteral("lock.open.fill"), [](QPainter& p, const QColor& c) { lock(p, c, true); }},
        {QStringLiteral("clock.fill"), clock},
        {QStringLiteral("dot.radiowaves.left.and.right"), radiowaves},
    };
    return table;
}

QPixmap render(const Drawing& drawing, const QColor& color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Must precede the drawing, whose coordinates are canvas units. At size 32 the factor is 1.6,
    // so the centre (10, 10) lands on pixel (16, 16).
    painter.scale(size / 20.0, size / 20.0);
    drawing(painter, color);
    return pixmap;
}

} // namespace

QIcon toolbarIcon(const QString& symbolName)
{
    const auto found = drawings().find(symbolName);
    if (found == drawings().end())
        return {};
    const QPalette palette = QApplication::palette();
    QIcon icon;
    for (int size : {16, 20, 32, 40}) {
        icon.addPixmap(render(found->second, palette.color(QPalette::Active, QPalette::ButtonText), size),
                       QIcon::Normal);
        // Supplying disabled pixmaps keeps Qt from deriving greyed versions of the normal ones, so
        // disabled buttons match the palette's disabled text.
        icon.addPixmap(render(found->second, palette.color(QPalette::Disabled, QPalette::ButtonText), size),
                       QIcon::Disabled);
    }
    return icon;
}

} // namespace dravo
