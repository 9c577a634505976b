#pragma once

#include "model/Alert.h"

namespace dravo {

// Shows alerts as message boxes: a window-modal box on the reporting view's
// window (the sheet form, which does not block the caller), one box at a
// time: while a question or another box is open over that window it shows
// once that has closed. Without a window it is an application-modal box
// that runs until dismissed.
class ErrorAlertPresenter : public AlertPresenter {
public:
    void present(const Alert& alert, QObject* window) override;
    // Never runs a nested event loop: without a window the box is
    // application-modal and the call returns at once.
    void presentWithAction(const Alert& alert, QObject* window, const QString& actionTitle,
                           std::function<void()> action) override;
};

} // namespace dravo
