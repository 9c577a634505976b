/*
 * Shows a connection's status as a rounded box holding a label and two buttons. A
 * ConnectionStatusDisplay keeps what is to be shown: updateStatus() hands it the new status and,
 * when it returns true, apply() copies its texts and flags into the child widgets and ends in
 * applyColors(). The fill is not stored in the view; boxColor() works it out anew for painting and
 * for both text colours, so box and text agree. A palette change reruns applyColors() alone.
 */
#include "connect/widgets/ConnectionStatusToolbarView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "connect/ConnectionStatusDisplay.h"
#include "connect/widgets/ReadableColors.h"

namespace dravo {

namespace {

constexpr int viewHeight = 20;
constexpr qreal cornerRadius = 5;

// A label that cuts its text at the tail with an ellipsis when it does not fit.
class TailTruncatingLabel : public QLabel {
  public:
    using QLabel::QLabel;

    // QLabel would ask for room for the whole unwrapped text, and the layout could then never make
    // it narrow enough to be cut. A fixed 40 pixels lets it shrink.
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

  protected:
    // Replaces QLabel's painting altogether, so the text is drawn as plain text. Only the drawn
    // string is cut; text() keeps the whole one.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), int(alignment()), shown);
    }
};

// The chevron after the connection's name, in the secondary text colour.
QIcon chevronIcon(const QColor& color) {
    // Drawn at 16 by 16 and shown at the button's icon size of 8 by 8, so the 2.2 pen comes out
    // about 1.1 wide.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF points[] = {{3.5, 6}, {8, 10.5}, {12.5, 6}};
    painter.drawPolyline(points, 3);
    return QIcon(pixmap);
}

// 85% of the widget's font, so 10 points become 8.5. Callers pass the view itself, not the child,
// so the reduction is not applied twice.
QFont smallFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

}  // namespace

ConnectionStatusToolbarView::ConnectionStatusToolbarView(QWidget* parent)
    : QWidget(parent),
      display_(std::make_unique<ConnectionStatusDisplay>()),
      statusLabel_(new TailTruncatingLabel(this)),
      connectionSwitchButton_(new QToolButton(this)),
      infoButton_(new QPushButton(this)) {
    setObjectName(QStringLiteral("connectionStatusToolbarView"));
    setUpViews();
}

// Defined here, where ConnectionStatusDisplay is a complete type: the header only declares it, and
// the unique_ptr cannot delete it there. The child widgets belong to the view as their Qt parent.
ConnectionStatusToolbarView::~ConnectionStatusToolbarView() = default;

// Refreshes no widget by itself: apply() runs only from setUpViews() and from an updateStatus()
// that the display answers with true.
void ConnectionStatusToolbarView::setConfig(std::shared_ptr<Config> config) {
    display_->setConfig(std::move(config));
}

const std::shared_ptr<Config>& ConnectionStatusToolbarView::config() const { return display_->config(); }

const ConnectionStatus& ConnectionStatusToolbarView::status() const { return display_->status(); }

void ConnectionStatusToolbarView::setUpViews() {
    setFixedHeight(viewHeight);
    setMinimumWidth(200);

    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    statusLabel_->setFont(smallFont(this));
    statusLabel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    statusLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    connectionSwitchButton_->setObjectName(QStringLiteral("connectionSwitchButton"));
    connectionSwitchButton_->setFont(smallFont(this));
    connectionSwitchButton_->setAutoRaise(true);
    connectionSwitchButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connectionSwitchButton_->setLayoutDirection(Qt::RightToLeft);  // the chevron after the title
    connectionSwitchButton_->setIconSize(QSize(8, 8));
    // Never wider than its title needs, so the name stays next to the status text and spare width
    // goes to the stretch after it.
    connectionSwitchButton_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connectionSwitchButton_->setMinimumWidth(24);
    connectionSwitchButton_->hide();

    infoButton_->setObjectName(QStringLiteral("infoButton"));
    infoButton_->setFont(smallFont(this));
    infoButton_->setFlat(true);
    // 20 - 4 = 16 pixels, which leaves 2 above and 2 below inside the box.
    infoButton_->setFixedHeight(viewHeight - 4);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(2);
    layout->addWidget(statusLabel_);
    layout->addWidget(connectionSwitchButton_);
    layout->addStretch();
    // The stretch may shrink to nothing in a narrow box; this keeps a gap before the info button
    // even then.
    layout->addSpacing(8);
    layout->addWidget(infoButton_);

    // Fills the widgets from the display's initial state. follow() below also calls its callback
    // at once, so the colours are set a second time here, without harm.
    apply();
    // The texts' colours come from the palette in force and the box's fill,
    // again after a theme switch.
    ReadableColors::follow(this, [](QWidget* widget, const QPalette&) {
        static_cast<ConnectionStatusToolbarView*>(widget)->applyColors();
    });
}

QColor ConnectionStatusToolbarView::boxColor() const
{
    QColor fill;
    if (const auto& color = display_->fillColor()) {
        fill = QColor(color->red, color->green, color->blue, color->alpha);
    } else {
        // The platform's quaternary label colour: the text colour, faint.
        fill = palette().color(QPalette::WindowText);
        // One tenth of the text colour: black text over a white window gives a box of about 90%
        // white.
        fill.setAlphaF(0.1);
    }
    return fill;
}

QColor ConnectionStatusToolbarView::textColor() const
{
    // The fill may be translucent, so contrast is measured against what the eye sees: the fill
    // laid over the window colour.
    const QColor background = ReadableColors::composite(boxColor(), palette().color(QPalette::Window));
    return ReadableColors::readable(palette().color(QPalette::WindowText), background, ReadableColors::textContrast);
}

QColor ConnectionStatusToolbarView::secondaryTextColor() const
{
    // With black text, a white window and no fill of the display's own, the background is 90%
    // white and the text faded by 0.4 is 36% white. Their contrast is a little over 5, above the
    // 4.5 needed, so the whole fade is kept. On a stronger fill less of it may remain.
    const QColor background = ReadableColors::composite(boxColor(), palette().color(QPalette::Window));
    // The secondary label colour: the text colour, faded as far as it still reads.
    return ReadableColors::readable(palette().color(QPalette::WindowText), background, ReadableColors::textContrast,
                                    0.4);
}

void ConnectionStatusToolbarView::applyColors()
{
    // Both are derived from the view's own palette and not from the children's, which are
    // overwritten below; repeated calls therefore give the same result.
    const QColor text = textColor();
    const QColor secondary = secondaryTextColor();
    QPalette labelPalette = statusLabel_->palette();
    labelPalette.setColor(QPalette::WindowText, text);
    statusLabel_->setPalette(labelPalette);
    QPalette buttonPalette = connectionSwitchButton_->palette();
    buttonPalette.setColor(QPalette::ButtonText, secondary);
    connectionSwitchButton_->setPalette(buttonPalette);
    // A style sheet takes its colours when it is set: they are set anew from
    // the palette in force.
    const QColor pill = palette().color(QPalette::Midlight);
    const QString sheet =
        QStringLiteral("QPushButton { padding: 0 6px; border-radius: 6px; background: %1; color: %2; }"
                       "QPushButton:disabled { color: %3; }")
            .arg(pill.name(),
                 ReadableColors::readable(palette().color(QPalette::ButtonText), pill, ReadableColors::textContrast)
                     .name(),
                 palette().color(QPalette::Disabled, QPalette::ButtonText).name());
    // Setting a style sheet makes Qt style the button again, so an unchanged one is left alone.
    if (infoButton_->styleSheet() != sheet) infoButton_->setStyleSheet(sheet);
    // chevronColor_ starts as an invalid colour, which equals no real one, so the first call draws
    // the icon. Later calls draw it only when the colour changes.
    if (secondary != chevronColor_) {
        chevronColor_ = secondary;
        connectionSwitchButton_->setIcon(chevronIcon(secondary));
    }
    // The box is painted by the view itself, and new child palettes do not repaint it. A changed
    // fill would otherwise stay unseen.
    update();
}

void ConnectionStatusToolbarView::updateStatus(const ConnectionStatus& status,
                                               std::optional<NamedColor> fillColor) {
    // The display decides whether anything needs showing; on false the widgets and the box stay as
    // they are.
    if (display_->updateStatus(status, fillColor)) apply();
}

void ConnectionStatusToolbarView::apply() {
    statusLabel_->setText(display_->labelText());
    // A problem's whole text, should the box be too narrow for it.
    statusLabel_->setToolTip(display_->status().isProblem() ? display_->labelText() : QString());
    connectionSwitchButton_->setText(display_->switchTitle());
    connectionSwitchButton_->setVisible(display_->switchVisible());
    infoButton_->setText(display_->infoTitle());
    infoButton_->setEnabled(display_->infoEnabled());
    infoButton_->setVisible(true);
    // A problem's fill may call for other text colours.
    applyColors();
}

void ConnectionStatusToolbarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, boxColor());
}

// A double click on the box acts as one on a title bar: it maximizes the window or restores it.
// Accepting the event keeps it from going on to the parent widget.
void ConnectionStatusToolbarView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (QWidget* top = window()) {
        if (top->isMaximized())
            top->showNormal();
        else
            top->showMaximized();
    }
    event->accept();
}

}  // namespace dravo
