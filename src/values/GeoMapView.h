#pragma once

#include <QWidget>

#include <optional>

namespace dravo {

// One geographic position on a small world map drawn locally (no map tiles
// are fetched): an equirectangular grid with coarse continent outlines and a
// pin. Both coordinates are read once, when the view is first shown; with
// either absent the map shows no pin.
class GEOMapViewController : public QWidget {
    Q_OBJECT
public:
    explicit GEOMapViewController(QWidget* parent = nullptr);

    std::optional<double> lon;
    std::optional<double> lat;

    // The pin's position in widget coordinates; none without one.
    std::optional<QPointF> pinPosition() const;
    QSize sizeHint() const override { return {520, 300}; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF mapRect() const;
    QPointF project(double longitude, double latitude) const;

    std::optional<std::pair<double, double>> shown_; // lon, lat as read when first shown
    bool loaded_ = false;
};

} // namespace dravo
