/*
 * Lays out tool buttons in a row, where a button's position in the list is its segment number.
 * Segments are only ever appended, so the index each click handler captures stays right. The
 * handler looks the menu up at click time, so a menu may be set or removed after the segment was
 * added.
 */
#include "app/widgets/SegmentedControlWithMenu.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace dravo {

SegmentedControlWithMenu::SegmentedControlWithMenu(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

int SegmentedControlWithMenu::addSegment(const QString& label, const QIcon& icon) {
    auto* button = new QToolButton(this);
    button->setText(label);
    button->setIcon(icon);
    button->setAutoRaise(false);
    // With an icon the label is not drawn on the button.
    button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    const int index = int(buttons_.size());
    buttons_.append(button);
    layout()->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this, index] {
        // A segment with a menu shows it on press and triggers nothing.
        if (!menu(index)) emit segmentTriggered(index);
    });
    return index;
}

void SegmentedControlWithMenu::setMenu(int segment, QMenu* menu) {
    QToolButton* button = segmentButton(segment);
    if (!button) return;
    button->setMenu(menu);
    // InstantPopup opens the menu on press; passing null restores the default mode, and clicks
    // trigger the segment again.
    button->setPopupMode(menu ? QToolButton::InstantPopup : QToolButton::DelayedPopup);
}

QMenu* SegmentedControlWithMenu::menu(int segment) const {
    QToolButton* button = segmentButton(segment);
    return button ? button->menu() : nullptr;
}

int SegmentedControlWithMenu::segmentCount() const { return int(buttons_.size()); }

QToolButton* SegmentedControlWithMenu::segmentButton(int segment) const {
    // The range check lets callers pass any number, -1 included, and get null.
    return segment >= 0 && segment < buttons_.size() ? buttons_[segment] : nullptr;
}

}  // namespace dravo
