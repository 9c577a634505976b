#pragma once

#include "model/Alert.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace dravo {

struct EncoderScriptAlert;

// How the value views ask and tell the user. The application uses message
// boxes; tests answer through their own functions.
struct ValuePrompts {
    // A yes/no question: title, text and the confirming button's title.
    std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& confirm)> confirm;
    // Shows an alert (a failed save, an encoding that failed).
    std::function<void(QWidget* parent, const Alert& alert)> alert;
    // An encoder script's failure: its first button closes it, a second one
    // (when there is one) shows its details. Unset: shown through `alert`.
    std::function<void(QWidget* parent, const EncoderScriptAlert& alert)> scriptAlert;

    // Message boxes on the given widget's window.
    static ValuePrompts messageBoxes();
};

} // namespace dravo
