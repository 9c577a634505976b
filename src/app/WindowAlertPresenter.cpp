#include "app/WindowAlertPresenter.h"

#include <QTimer>

namespace dravo {

void WindowAlertPresenter::present(const Alert& alert, QObject* window)
{
    whenShown(window, [this, alert](QObject* over) { alerts_.present(alert, over); });
}

void WindowAlertPresenter::presentWithAction(const Alert& alert, QObject* window, const QString& actionTitle,
                                             std::function<void()> action)
{
    whenShown(window, [this, alert, actionTitle, action = std::move(action)](QObject* over) {
        alerts_.presentWithAction(alert, over, actionTitle, action);
    });
}

void WindowAlertPresenter::whenShown(QObject* window, std::function<void(QObject*)> show)
{
    if (window || !window_) {
        show(window);
        return;
    }
    if (window_->window()->isVisible()) {
        show(window_.data());
        return;
    }
    // The opener places and shows the window right after it starts connecting.
    QTimer::singleShot(0, window_.data(), [show = std::move(show), window = window_] { show(window.data()); });
}

} // namespace dravo
