/*
 * Draws a flat world map with QPainter and marks one longitude and latitude on it with a pin and a
 * label. The host sets `lon` and `lat` before the first show; the show event copies them into
 * `shown_`, and painting works from that copy. Grid, land and pin go through one projection,
 * worked out from the widget's present size, so they stay aligned after a resize. Without two
 * finite coordinates the map is drawn alone.
 */
#include "values/GeoMapView.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace dravo {

namespace {

// Continent outlines, a few dozen corners each (longitude, latitude): enough
// to tell where on the globe a point lies, nothing more.
const std::vector<std::vector<QPointF>>& continents()
{
    // Built on the first call and shared by later paints. The last corner need not repeat the
    // first, since drawPolygon closes the outline. Antarctica runs down to latitude -90 at both
    // sides so that its fill reaches the map's lower edge.
    static const std::vector<std::vector<QPointF>> shapes = {
        // North America
        {{-168, 66}, {-162, 70}, {-140, 70}, {-120, 72}, {-95, 72}, {-80, 73}, {-62, 66}, {-55, 52}, {-66, 45},
         {-70, 41}, {-76, 35}, {-81, 31}, {-80, 25}, {-84, 30}, {-90, 29}, {-97, 26}, {-97, 21}, {-92, 18},
         {-87, 21}, {-88, 15}, {-83, 9}, {-79, 8}, {-86, 12}, {-92, 14}, {-105, 20}, {-110, 24}, {-115, 30},
         {-118, 34}, {-124, 40}, {-124, 48}, {-133, 56}, {-150, 60}, {-165, 55}, {-158, 60}},
        // Greenland
        {{-55, 60}, {-44, 60}, {-20, 70}, {-18, 78}, {-30, 83}, {-60, 82}, {-72, 78}, {-55, 70}},
        // South America
        {{-80, 8}, {-72, 12}, {-60, 10}, {-50, 0}, {-35, -6}, {-39, -15}, {-48, -26}, {-58, -34}, {-65, -41},
         {-68, -50}, {-70, -55}, {-75, -50}, {-73, -40}, {-71, -30}, {-70, -18}, {-76, -14}, {-81, -5}},
        // Europe and Asia
        {{-10, 36}, {-9, 43}, {-2, 44}, {-5, 48}, {2, 51}, {8, 54}, {6, 58}, {5, 62}, {15, 69}, {28, 71},
         {40, 67}, {60, 69}, {80, 73}, {100, 77}, {120, 73}, {140, 72}, {160, 70}, {180, 68}, {180, 65},
         {170, 60}, {160, 55}, {155, 60}, {142, 52}, {140, 45}, {130, 42}, {127, 37}, {122, 40}, {121, 31},
         {118, 24}, {110, 20}, {108, 12}, {103, 10}, {100, 13}, {103, 2}, {98, 8}, {97, 17}, {92, 22},
         {88, 22}, {80, 15}, {77, 8}, {73, 17}, {70, 22}, {62, 25}, {57, 26}, {52, 28}, {48, 30}, {54, 24},
         {56, 18}, {52, 16}, {44, 12}, {40, 16}, {35, 28}, {34, 31}, {35, 36}, {28, 36}, {26, 40}, {23, 38},
         {20, 40}, {16, 38}, {12, 44}, {8, 44}, {3, 43}, {0, 39}},
        // Africa
        {{-17, 21}, {-16, 28}, {-9, 32}, {-6, 36}, {10, 37}, {11, 33}, {20, 31}, {32, 31}, {35, 28}, {39, 22},
         {43, 12}, {51, 12}, {49, 5}, {41, -2}, {40, -10}, {40, -16}, {35, -24}, {32, -29}, {27, -34},
         {19, -35}, {15, -26}, {12, -17}, {13, -8}, {9, -1}, {9, 4}, {4, 6}, {-4, 5}, {-8, 4}, {-13, 8},
         {-17, 14}},
        // Australia
        {{114, -22}, {114, -34}, {124, -34}, {131, -31}, {138, -35}, {144, -38}, {150, -37}, {153, -28},
         {145, -15}, {142, -11}, {136, -12}, {130, -12}, {123, -17}},
        // Antarctica
        {{-180, -72}, {-120, -74}, {-60, -64}, {-40, -78}, {0, -70}, {60, -67}, {120, -66}, {180, -72},
         {180, -90}, {-180, -90}},
    };
    return shapes;
}

} // namespace

GEOMapViewController::GEOMapViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("geoMapView"));
    setMinimumSize(260, 150);
}

void GEOMapViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The position is read once, as the view comes up.
    if (!loaded_) {
        // Set even when no position is found, so coordinates assigned after the first show are not
        // picked up by a later one. A NaN or infinite value counts as absent.
        loaded_ = true;
        if (lon && lat && std::isfinite(*lon) && std::isfinite(*lat))
            shown_ = std::make_pair(*lon, *lat);
    }
}

QRectF GEOMapViewController::mapRect() const
{
    // 2:1, the shape of an equirectangular world, centred.
    const QRectF area = QRectF(rect()).adjusted(8, 8, -8, -8);
    // The tighter side decides. A 260 by 150 widget leaves 244 by 134 inside the margins; min(244,
    // 268) gives a map 244 wide and 122 high, and a quarter of the width, 61, is half that height.
    const double width = std::min(area.width(), area.height() * 2);
    return QRectF(area.center().x() - width / 2, area.center().y() - width / 4, width, width / 2);
}

QPointF GEOMapViewController::project(double longitude, double latitude) const
{
    const QRectF map = mapRect();
    // Latitude is turned round because y grows downwards: 90 is the top edge. Longitude 90,
    // latitude 45 lands at 270/360 = 0.75 of the width and 45/180 = 0.25 of the height. Nothing is
    // clamped, so a value out of range lies outside the map.
    return {map.left() + (longitude + 180) / 360 * map.width(), map.top() + (90 - latitude) / 180 * map.height()};
}

std::optional<QPointF> GEOMapViewController::pinPosition() const
{
    if (!shown_)
        return std::nullopt;
    return project(shown_->first, shown_->second);
}

void GEOMapViewController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF map = mapRect();
    painter.fillRect(rect(), palette().window());
    painter.fillRect(map, QColor(0xcf, 0xe3, 0xf3));
    painter.setPen(QPen(QColor(0xa9, 0xc4, 0xdc), 0.6));
    // The outermost lines are left to the frame drawn further down; land is painted after the grid
    // and covers it.
    for (int lonLine = -150; lonLine <= 150; lonLine += 30)
        painter.drawLine(project(lonLine, 90), project(lonLine, -90));
    for (int latLine = -60; latLine <= 60; latLine += 30)
        painter.drawLine(project(-180, latLine), project(180, latLine));
    painter.setPen(QPen(QColor(0x8a, 0x9a, 0x7a), 0.8));
    painter.setBrush(QColor(0xe8, 0xe4, 0xd4));
    for (const auto& shape : continents()) {
        QPolygonF polygon;
        for (const QPointF& corner : shape)
            polygon << project(corner.x(), corner.y());
        painter.drawPolygon(polygon);
    }
    // Without this the frame's rectangle would be filled with the land colour, over everything
    // painted so far.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette().mid().color(), 1));
    painter.drawRect(map);
    if (const auto pin = pinPosition()) {
        QPainterPath marker;
        // The tip sits exactly on the position and the head rises 22 pixels above it, whatever the
        // map's size.
        marker.moveTo(*pin);
        marker.cubicTo(*pin + QPointF(-9, -12), *pin + QPointF(-7, -22), *pin + QPointF(0, -22));
        marker.cubicTo(*pin + QPointF(7, -22), *pin + QPointF(9, -12), *pin);
        painter.setPen(QPen(QColor(0x9b, 0x1c, 0x1c), 1));
        painter.setBrush(QColor(0xe0, 0x3b, 0x3b));
        painter.drawPath(marker);
        painter.setBrush(Qt::white);
        painter.drawEllipse(*pin + QPointF(0, -15), 3, 3);
        painter.setPen(palette().text().color());
        // Latitude is written first here, although `shown_` holds the longitude first.
        const QString label = QStringLiteral("%1, %2").arg(shown_->second, 0, 'f', 6).arg(shown_->first, 0, 'f', 6);
        painter.drawText(QRectF(map.left(), map.bottom() - 22, map.width() - 8, 20), Qt::AlignRight | Qt::AlignVCenter,
                         label);
    }
}

} // namespace dravo
