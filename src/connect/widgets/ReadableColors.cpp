/*
 * Measures contrast between colours and picks ones that reach a wanted minimum. luminance() feeds
 * contrastRatio(), which readable() and strengthened() use to test candidates step by step; both
 * first make the colour opaque with composite(). follow() is separate: it attaches a
 * PaletteFollower to a widget, which calls back at once and again after palette changes, so that
 * callers can work their colours out anew.
 */
#include "connect/widgets/ReadableColors.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace dravo::ReadableColors {

namespace {

// Turns an sRGB channel from 0 to 1 into linear light: 0.5 becomes about 0.21. Very dark values
// use the straight part of the curve.
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Goes from `from` at t = 0 to `to` at t = 1, channel by channel. Alpha is ignored and the result
// is opaque.
QColor mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

// Watches one widget's palette for `follow`.
class PaletteFollower : public QObject {
  public:
    // The widget is the parent, so the follower goes with it and widget_ stays valid as long as
    // the follower lives.
    PaletteFollower(QWidget* widget, std::function<void(QWidget*, const QPalette&)> apply)
        : QObject(widget), widget_(widget), apply_(std::move(apply))
    {
        widget->installEventFilter(this);
        run();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Several events before the queued run lead to one run, and events sent while apply_ works
        // are ignored; otherwise a callback that sets the palette would start itself again and
        // again.
        if (watched == widget_ && !running_ && !scheduled_) {
            switch (event->type()) {
            case QEvent::PaletteChange:
            case QEvent::ApplicationPaletteChange:
            case QEvent::ParentChange:
            case QEvent::StyleChange:
                // Filters see the event before the widget takes the new
                // palette, and a theme switch reaches widgets in no
                // particular order: the colours are worked out once every
                // widget has its new palette.
                scheduled_ = true;
                QMetaObject::invokeMethod(this, &PaletteFollower::run, Qt::QueuedConnection);
                break;
            default:
                break;
            }
        }
        return false;
    }

  private:
    void run()
    {
        // Cleared first, so that a change after this run can schedule the next one.
        scheduled_ = false;
        // What it sets may send the events it listens to.
        running_ = true;
        // The widget's own palette may hold what apply_ set last time. Taking the parent's or the
        // application's keeps one run's result out of the next.
        const QWidget* parent = widget_->isWindow() ? nullptr : widget_->parentWidget();
        apply_(widget_, parent ? parent->palette() : QApplication::palette(widget_));
        running_ = false;
    }

    QWidget* widget_;
    std::function<void(QWidget*, const QPalette&)> apply_;
    bool running_ = false;
    bool scheduled_ = false;
};

}  // namespace

double luminance(const QColor& color)
{
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composite(const QColor& over, const QColor& under)
{
    // Black with alpha 0.1 over white gives 0.9 in each channel.
    return mix(under, over, over.alphaF());
}

QColor readable(const QColor& color, const QColor& background, double minimum, double fade)
{
    const QColor opaque = composite(color, background);
    if (contrastRatio(opaque, background) < minimum) {
        const QColor black(Qt::black);
        const QColor white(Qt::white);
        // The better of the two always has a contrast of at least about 4.58 (the square root of
        // 21), so textContrast can be met on any background. On mid grey (128) black has about 5.3
        // and white about 3.9, so black is taken.
        return contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
    }
    // Faintest first: step back towards the colour until it reads.
    for (double t = std::clamp(fade, 0.0, 1.0); t > 0; t -= 0.05) {
        const QColor candidate = mix(opaque, background, t);
        if (contrastRatio(candidate, background) >= minimum) return candidate;
    }
    return opaque;
}

QColor strengthened(const QColor& color, const QColor& background, double minimum)
{
    const QColor opaque = composite(color, background);
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    const QColor far = contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
    // Tries 0%, 5% and so on up to 95% of the way, so a colour that already has the contrast comes
    // back unmoved. The full 100% is the return after the loop, which is not tested against
    // `minimum`.
    for (int step = 0; step < 20; ++step) {
        const QColor candidate = mix(opaque, far, step / 20.0);
        if (contrastRatio(candidate, background) >= minimum) return candidate;
    }
    return far;
}

void follow(QWidget* widget, std::function<void(QWidget* widget, const QPalette& inherited)> apply)
{
    // A null widget or an empty function does nothing. A second call for the same widget adds
    // another follower and does not replace the first.
    if (widget && apply) new PaletteFollower(widget, std::move(apply));
}

}  // namespace dravo::ReadableColors
