#include "app/WindowAlertPresenter.h"

#include "connect/widgets/OneBoxAtATime.h"

#include <QTimer>

namespace dravo {

void WindowAlertPresenter::present(const Alert& alert, QObject* window)
{
    // The program's presenter, not this one: an alert may wait for its turn
    // longer than the tab that made this presenter.
    whenShown(window, [&alerts = alerts_, alert](QObject* over) { alerts.present(alert, over); });
}

void WindowAlertPresenter::presentWithAction(const Alert& alert, QObject* window, const QString& actionTitle,
                                             std::function<void()> action)
{
    whenShown(window, [&alerts = alerts_, alert, actionTitle, action = std::move(action)](QObject* over) {
        alerts.presentWithAction(alert, over, actionTitle, action);
    });
}

void WindowAlertPresenter::whenShown(QObject* window, std::function<void(QObject*)> show)
{
    // One box at a time: shown once no box is open over the window, after
    // the alerts that came before it.
    const auto inTurn = [](QObject* over, std::function<void(QObject*)> show) {
        QWidget* widget = qobject_cast<QWidget*>(over);
        whenNoBoxIsOpen(widget, widget, [over, show = std::move(show)] { show(over); });
    };
    if (window || !window_) {
        inTurn(window, std::move(show));
        return;
    }
    if (window_->window()->isVisible()) {
        inTurn(window_.data(), std::move(show));
        return;
    }
    // The opener places and shows the window right after it starts connecting.
    QTimer::singleShot(0, window_.data(), [inTurn, show = std::move(show), window = window_] {
        inTurn(window.data(), show);
    });
}

} // namespace dravo
