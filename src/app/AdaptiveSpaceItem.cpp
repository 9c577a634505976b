/*
 * Recomputes a spacer's width so that the widget behind it sits in the middle of the container.
 * Resizes of the parent and the spacer's own show events queue an update, which finds the next
 * visible widget, takes its size hint and fixes the new width.
 */
#include "app/AdaptiveSpaceItem.h"

#include <QEvent>
#include <QLayout>
#include <QTimer>

namespace dravo {

AdaptiveSpaceItem::AdaptiveSpaceItem(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("adaptiveSpace"));
    setFixedSize(1, 1);
    if (parent)
        parent->installEventFilter(this);
}

int AdaptiveSpaceItem::adaptiveWidth(int x, int nextWidth, int containerWidth, int current)
{
    if (nextWidth < 0 || x <= 0)
        return current;
    // Container 800, next item 200 and x 100 give (800 - 200) / 2 - 100 = 200. With x 350 the
    // result would be -50, so it becomes 0.
    return std::max(0, (containerWidth - nextWidth) / 2 - x);
}

QWidget* AdaptiveSpaceItem::nextItem() const
{
    QWidget* container = parentWidget();
    if (!container || !container->layout())
        return nullptr;
    QLayout* layout = container->layout();
    bool found = false;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        if (!widget)
            continue;
        if (found && widget->isVisibleTo(container))
            return widget;
        // A toolbar wraps widgets it was given; look at what each item shows.
        if (widget == this || widget->isAncestorOf(this))
            found = true;
    }
    return nullptr;
}

void AdaptiveSpaceItem::updateWidth()
{
    QWidget* container = parentWidget();
    if (!container)
        return;
    QWidget* next = nextItem();
    const int width =
        adaptiveWidth(x(), next ? next->sizeHint().width() : -1, container->width(), this->width());
    // An unchanged width is not set again, which spares the layout a needless pass.
    if (width != this->width())
        setFixedWidth(width);
}

bool AdaptiveSpaceItem::eventFilter(QObject* watched, QEvent* event)
{
    // The zero timer runs the update after this event, when the layout has had its turn.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &AdaptiveSpaceItem::updateWidth);
    return QWidget::eventFilter(watched, event);
}

void AdaptiveSpaceItem::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &AdaptiveSpaceItem::updateWidth);
}

} // namespace dravo
