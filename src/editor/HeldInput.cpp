/*
 * Keeps copies of typing events in order and later sends them to a widget.
 */
#include "editor/HeldInput.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace dravo {

bool HeldInput::hold(const QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<const QKeyEvent*>(event)->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        // Left to what it closes (a sheet, a panel).
        case Qt::Key_Escape:
            return false;
        default:
            // The event belongs to whoever delivers it and ends with the delivery, so a clone is
            // kept.
            events_.emplace_back(event->clone());
            return true;
        }
    }
    // Composition text without a commit is still provisional and is not kept.
    if (event->type() == QEvent::InputMethod && !static_cast<const QInputMethodEvent*>(event)->commitString().isEmpty()) {
        events_.emplace_back(event->clone());
        return true;
    }
    return false;
}

std::vector<std::unique_ptr<QEvent>> HeldInput::take()
{
    return std::exchange(events_, {});
}

// Earlier "a", "b" and own "c" give "a", "b", "c"; `earlier` ends up empty.
void HeldInput::prepend(HeldInput&& earlier)
{
    std::vector<std::unique_ptr<QEvent>> events = earlier.take();
    for (std::unique_ptr<QEvent>& event : events_)
        events.push_back(std::move(event));
    events_ = std::move(events);
}

void HeldInput::typeInto(QWidget* target)
{
    // Emptied before the sending starts, so typing held meanwhile joins a new list.
    typeInto(target, take());
}

void HeldInput::typeInto(QWidget* target, const std::vector<std::unique_ptr<QEvent>>& events)
{
    // A key may take the editor away (a shortcut it acts on).
    const QPointer<QWidget> alive(target);
    for (const std::unique_ptr<QEvent>& event : events) {
        if (!alive)
            return;
        // sendEvent delivers at once and leaves ownership with the vector; events left over when
        // the target goes are dropped.
        QCoreApplication::sendEvent(target, event.get());
    }
}

} // namespace dravo
