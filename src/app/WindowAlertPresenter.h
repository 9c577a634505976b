#pragma once

#include "model/Alert.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace dravo {

// The alerts of one manager window (files that cannot be read, TLS
// material, the outcomes of writes whose view or sheet has gone): shown over
// that window, also when the one who reports names no window, one box at a
// time: an alert that comes while a question or another box is open there
// shows once it has closed, in the order they came. A window that is still being set up (its connection
// starts before it is placed and shown) gets its alert once the event loop
// runs again, so the alert is never left under the window that caused it.
// Main thread only.
class WindowAlertPresenter : public AlertPresenter {
public:
    WindowAlertPresenter(AlertPresenter& alerts, QWidget* window) : alerts_(alerts), window_(window) {}

    void present(const Alert& alert, QObject* window) override;
    void presentWithAction(const Alert& alert, QObject* window, const QString& actionTitle,
                           std::function<void()> action) override;

private:
    // Runs `show` with the window to show over, once that window is shown.
    void whenShown(QObject* window, std::function<void(QObject*)> show);

    AlertPresenter& alerts_;
    QPointer<QWidget> window_;
};

} // namespace dravo
