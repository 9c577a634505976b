#pragma once

#include "model/Alert.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace dravo {

struct EncoderScriptAlert;

// How the value views ask and tell the user. The application uses message
// boxes; tests answer through their own functions.
//
// Nothing here runs a nested event loop: a question is shown and its answer
// arrives later through a callback. The asking widget is the question's
// owner: the answer reaches it only while it lives, and the message box
// closes with it, so a view that a server event takes away never resumes
// on a stack it no longer has.
struct ValuePrompts {
    // The answer to a yes/no question: true for the confirming button.
    using Answer = std::function<void(bool)>;
    // Shows a yes/no question (title, text, the confirming button's title)
    // and calls `answer` once when it is answered; a box closed with its
    // owner answers nothing.
    std::function<void(QWidget* owner, const QString& title, const QString& text, const QString& confirm,
                       Answer answer)>
        ask;
    // A question with several answers that does not block: `answered` gets
    // the index of the chosen button (the last one, the cancelling answer,
    // when the question is dismissed). The caller guards its own lifetime
    // in `answered`.
    std::function<void(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
                       std::function<void(int)> answered)>
        choose;
    // Shows an alert (a failed save, an encoding that failed); returns at once.
    std::function<void(QWidget* owner, const Alert& alert)> alert;
    // An encoder script's failure: its first button closes it, a second one
    // (when there is one) shows its details. Unset: shown through `alert`.
    std::function<void(QWidget* owner, const EncoderScriptAlert& alert)> scriptAlert;

    // Asks through `ask`. The answer is delivered only while `owner` lives;
    // without `ask` the answer is no. While the question is open the owner
    // (and every widget that holds it) counts as asking: see isAsking().
    void confirm(QWidget* owner, const QString& title, const QString& text, const QString& confirmTitle,
                 Answer answer) const;

    // Asks through `choose` as confirm() asks through `ask`: `answered` gets
    // the chosen button's index only while `owner` lives, and the owner
    // counts as asking meanwhile. Without `choose` the answer is the last
    // button (the cancelling one).
    void select(QWidget* owner, const QString& title, const QString& text, const QStringList& buttons,
                std::function<void(int)> answered) const;

    // Whether a question asked through confirm() or select() is open for
    // `widget` or a widget inside it.
    static bool isAsking(const QWidget* widget);

    // Message boxes on the given widget's window.
    static ValuePrompts messageBoxes();
};

// Tells when a question asked through ValuePrompts::confirm has been
// answered, so that what waited for it can go on.
class ValueQuestions : public QObject {
    Q_OBJECT
public:
    static ValueQuestions& shared();

signals:
    void questionClosed();
};

// The answers to askAboutSaveConflict, by button index.
enum class SaveConflictAnswer { overwrite = 0, reload = 1, cancel = 2 };

// Why a save wrote nothing: another client changed the key since it was
// loaded (now of `type`, as TYPE names it; "string", "json" or empty for the
// same type). Asks Overwrite, Reload or Cancel through select(), owned by
// `owner`; no `choose` is Cancel, and an owner that goes first hears nothing.
void askAboutSaveConflict(const ValuePrompts& prompts, QWidget* owner, const QString& type,
                          std::function<void(SaveConflictAnswer)> answered);

} // namespace dravo
