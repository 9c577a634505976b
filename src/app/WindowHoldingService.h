#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <any>
#include <optional>

namespace dravo {

// Keeps one transient window (the quick-open window) and the objects that
// must live as long as it, until that window closes or the next one replaces
// it. Releasing a payload deletes its window, which closes it; so at most one
// such window is shown. Main thread only.
class WindowHoldingService : public QObject {
    Q_OBJECT
public:
    struct Payload {
        QPointer<QWidget> window;
        // Objects that live as long as the window (a filter, a handler…).
        std::any disposable;
    };

    static WindowHoldingService& shared();

    // Replaces (and releases) what is held; nothing releases the current payload.
    void hold(std::optional<Payload> payload);
    bool isHolding() const { return payload_.has_value(); }
    QWidget* heldWindow() const { return payload_ ? payload_->window.data() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<Payload> payload_;
};

} // namespace dravo
