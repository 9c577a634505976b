#pragma once

#include "model/Alert.h"

#include <QString>
#include <QStringList>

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
    // A question with several answers that does not block: `answered` gets
    // the index of the chosen button (the last one, the cancelling answer,
    // when the question is dismissed). The caller guards its own lifetime
    // in `answered`.
    std::function<void(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                       std::function<void(int)> answered)>
        choose;
    // Shows an alert (a failed save, an encoding that failed).
    std::function<void(QWidget* parent, const Alert& alert)> alert;
    // An encoder script's failure: its first button closes it, a second one
    // (when there is one) shows its details. Unset: shown through `alert`.
    std::function<void(QWidget* parent, const EncoderScriptAlert& alert)> scriptAlert;

    // Message boxes on the given widget's window.
    static ValuePrompts messageBoxes();
};

// Why a save wrote nothing: another client changed the key since it was
// loaded (now of `type`, as TYPE names it). Asks Overwrite (0), Reload (1)
// or Cancel (2) through `choose`; no answer (no `choose`) is Cancel. The
// caller guards its own lifetime in `answered`.
void askAboutSaveConflict(const ValuePrompts& prompts, QWidget* parent, const QString& type,
                          std::function<void(int)> answered);

} // namespace dravo
