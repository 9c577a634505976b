/*
 * Swaps the one child of a content area and sizes it by hand, without a layout: once when it is
 * set and again on each resize. The placeholder widget for the empty state is built here too.
 */
#include "app/ContainerViewController.h"

#include "platform/NestedLoopGuard.h"

#include <QLabel>
#include <QVBoxLayout>

namespace dravo {

ContainerViewController::ContainerViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("contentContainer"));
}

void ContainerViewController::setContentViewController(QWidget* child)
{
    // A QPointer turns null when its widget is destroyed elsewhere, so a child that is already
    // gone is skipped. Setting the current child again retires nothing and only fits it anew.
    QPointer<QWidget> old = content_;
    content_ = child;
    if (old && old != child) {
        old->hide();
        old->setParent(nullptr);
        // Not under a question that still runs on its stack.
        retireWhenLoopsEnd(old);
    }
    if (child) {
        child->setParent(this);
        child->setGeometry(rect());
        child->show();
    }
}

void ContainerViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (content_)
        content_->setGeometry(rect());
}

EmptyStatusViewController::EmptyStatusViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("emptyStatus"));
    auto* label = new QLabel(tr("Select a key to see its value"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
}

} // namespace dravo
