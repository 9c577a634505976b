#pragma once

#include "model/Alert.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace dravo {

// How the value views ask and tell the user. The application uses message
// boxes; tests answer through their own functions.
struct ValuePrompts {
    // A yes/no question: title, text and the confirming button's title.
    std::function<bool(QWidget* parent, const QString& title, const QString& text, const QString& confirm)> confirm;
    // Shows an alert (a failed save, an encoding that failed).
    std::function<void(QWidget* parent, const Alert& alert)> alert;

    // Message boxes on the given widget's window.
    static ValuePrompts messageBoxes();
};

} // namespace dravo
