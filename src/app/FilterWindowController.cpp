/*
 * Builds the quick-open panel and routes keyboard input between its parts. Text changes in the
 * field go to the filter-change delegate, and the resulting items come back through displayItems,
 * which switches between the list and the "No Results" label. Keys the list acts on are announced
 * to the same delegate first, so it can bring the items up to date. The window also paints its own
 * rounded background, moves when dragged and decides when to close.
 */
#include "app/FilterWindowController.h"

#include "app/ArrowKeyableTextField.h"
#include "app/ItemsViewController.h"
#include "connect/widgets/CloseShortcut.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace dravo {

namespace {

constexpr qreal cornerRadius = 10.0;

} // namespace

FilterViewController::FilterViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("filterView"));
    filterTextField_ = new ArrowKeyableTextField(this);
    filterTextField_->setObjectName(QStringLiteral("filterTextField"));
    filterTextField_->setFrame(false);
    QFont large = filterTextField_->font();
    large.setPointSizeF(large.pointSizeF() * 1.45);
    filterTextField_->setFont(large);
    filterTextField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    filterTextField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(filterTextField_);
    // textChanged fires for programmatic edits too, so text added by insertText reaches the
    // delegate the same way as typing.
    connect(filterTextField_, &QLineEdit::textChanged, this, &FilterViewController::notifyFilterChange);
    connect(filterTextField_, &ArrowKeyableTextField::aboutToForwardCommand, this,
            &FilterViewController::notifyFilterUse);
}

void FilterViewController::setPlaceholderText(const QString& text)
{
    // The field hides its placeholder while it holds text.
    filterTextField_->setPlaceholderText(text);
}

QString FilterViewController::placeholderText() const
{
    return filterTextField_->placeholderText();
}

void FilterViewController::setFilterChangeDelegate(FilterChangeDelegate* delegate)
{
    delegate_ = delegate;
    // A delegate that is a QObject is watched through the QPointer. The flag is needed because the
    // pointer is null both for a delegate that is no QObject, which may still be called, and for
    // one that has been destroyed, which must not be.
    delegateObject_ = dynamic_cast<QObject*>(delegate);
    delegateIsObject_ = delegateObject_ != nullptr;
}

void FilterViewController::insertText(const QString& text)
{
    filterTextField_->setFocus();
    // Goes in at the cursor and replaces any selected text.
    filterTextField_->insert(text);
}

void FilterViewController::notifyFilterChange()
{
    if (delegateIsObject_ && !delegateObject_)
        return;
    if (delegate_)
        delegate_->filterDidChange(filterTextField_->text());
}

// Passes the text as it stands at the key press, which can be newer than the phrase whose items
// are listed.
void FilterViewController::notifyFilterUse()
{
    if (delegateIsObject_ && !delegateObject_)
        return;
    if (delegate_)
        delegate_->filterWillBeUsed(filterTextField_->text());
}

FilterWindowController::FilterWindowController(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("quickOpenWindow"));
    // Lets the corners outside the rounded shape drawn in paintEvent show what lies behind the
    // window.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(tr("Open Anything"));
    filterViewController_ = new FilterViewController(this);
    itemsViewController_ = new ItemsViewController(this);
    noResultsLabel_ = new QLabel(tr("No Results"), this);
    noResultsLabel_->setObjectName(QStringLiteral("noResultsLabel"));
    noResultsLabel_->setAlignment(Qt::AlignCenter);
    noResultsLabel_->setForegroundRole(QPalette::PlaceholderText);
    noResultsLabel_->hide();
    // The field keeps the focus while the list receives the keys it forwards.
    filterViewController_->filterTextField()->setArrowKeyableDelegate(itemsViewController_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 10);
    layout->setSpacing(8);
    layout->addWidget(filterViewController_);
    layout->addWidget(itemsViewController_, 1);
    // Same stretch as the list: only one of the two is visible at a time, and it fills the space
    // under the field.
    layout->addWidget(noResultsLabel_, 1);
    resize(560, 360);
    // Giving the window the focus puts it in the field.
    setFocusProxy(filterViewController_->filterTextField());
    addCloseShortcut(this);
}

FilterWindowController::~FilterWindowController() = default;

void FilterWindowController::configure(const QString& placeholder, bool floating, bool closeOnResignKey)
{
    filterViewController_->setPlaceholderText(placeholder);
    // Changing a window flag hides a window that is already visible, so configure belongs before
    // show.
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    closeOnResignKey_ = closeOnResignKey;
}

void FilterWindowController::displayItems(const QList<FloatingFilterModule::Item>& items)
{
    // A typed phrase offers its best match to Return; the empty one nothing.
    itemsViewController_->setItems(items, !filterViewController_->filterTextField()->text().isEmpty());
    // The label and the list swap on the same condition, so an empty result never leaves a blank
    // area.
    noResultsLabel_->setVisible(items.isEmpty());
    itemsViewController_->setVisible(!items.isEmpty());
}

void FilterWindowController::insertText(const QString& text)
{
    filterViewController_->insertText(text);
}

// Handles keys that the focused child did not accept. Printable text is sent to the field, which
// also takes the focus; keys without printable text, such as Tab, go on to the base class.
void FilterWindowController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
        insertText(event->text());
        return;
    }
    QWidget::keyPressEvent(event);
}

void FilterWindowController::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (isActiveWindow()) {
        // Closing on lost focus is armed only once the window has been active. Without this, an
        // activation change arriving before the window first gains the focus would close it at
        // once.
        wasActive_ = true;
    } else if (wasActive_ && closeOnResignKey_) {
        close();
    }
}

void FilterWindowController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel outline on whole pixels inside the widget: at a
    // width of 560 the path runs from 0.5 to 559.5, so the line is neither clipped nor smeared
    // over two pixels.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    QColor background = palette().color(QPalette::Window);
    background.setAlpha(248);
    painter.fillPath(path, background);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
}

// The panel moves by its background.
void FilterWindowController::mousePressEvent(QMouseEvent* event)
{
    // Remembers where in the window it was grabbed. With the frame at (400, 300) and a press at
    // (410, 320) the offset is (10, 20); dragging to (500, 400) then moves the frame to (490,
    // 380).
    if (event->button() == Qt::LeftButton)
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void FilterWindowController::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

} // namespace dravo
