#pragma once

#include <QString>

#include <functional>

class QObject;

namespace dravo {

// What an alert shows; the widget back end turns it into a message box.
struct Alert {
    enum class Style { warning, informational, critical };

    QString messageText;
    QString informativeText;
    Style style = Style::warning;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// Shows alerts. `window` is the widget of the view that reports (a QWidget),
// or null: with a window the alert is a sheet on it (window-modal), without
// one it is application-modal. Tests answer through their own presenter.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const Alert& alert, QObject* window) = 0;
    // The alert with a button titled actionTitle before "OK"; choosing it
    // runs action once the alert has closed. A presenter without such
    // buttons shows the plain alert.
    virtual void presentWithAction(const Alert& alert, QObject* window, const QString& actionTitle,
                                   std::function<void()> action)
    {
        (void)actionTitle;
        (void)action;
        present(alert, window);
    }
};

class DravoError;

// Shows the error's alert; a cancellation by the user shows nothing.
void showError(AlertPresenter& presenter, QObject* window, const DravoError& error);

// A warning whose message moves to the informative text when a title is given.
void showAlert(AlertPresenter& presenter, QObject* window, const QString& title, const QString& message);
void showAlert(AlertPresenter& presenter, QObject* window, const QString& message);

} // namespace dravo
