/*
 * Holds one window at a time: hold() swaps payloads, and an event filter on the held window
 * releases it on close.
 */
#include "app/WindowHoldingService.h"

#include <QEvent>

namespace dravo {

WindowHoldingService& WindowHoldingService::shared()
{
    static WindowHoldingService service;
    return service;
}

void WindowHoldingService::hold(std::optional<Payload> payload)
{
    std::optional<Payload> released = std::move(payload_);
    payload_ = std::move(payload);
    if (payload_ && payload_->window)
        payload_->window->installEventFilter(this);
    // Holding the same window again must not delete it. Deletion is deferred because this can run
    // inside that window's own close event.
    if (released && released->window && (!payload_ || released->window != payload_->window)) {
        released->window->removeEventFilter(this);
        released->window->deleteLater();
    }
}

bool WindowHoldingService::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && payload_ && watched == payload_->window)
        hold(std::nullopt);
    return QObject::eventFilter(watched, event);
}

} // namespace dravo
