#pragma once

#include <QString>
#include <QStringList>

class QObject;

namespace dravo {

// A question put to the user before something is opened, discarded or deleted.
struct Confirmation {
    enum class Style { informational, warning };

    Style style = Style::informational;
    QString messageText;
    QString informativeText;
    // In order; choosing the first one is the "yes".
    QStringList buttons;
    // Return picks the first button and Escape the second.
    bool returnAndEscape = false;
    // The first button destroys something (shown as such where the style allows).
    bool firstIsDestructive = false;

    friend bool operator==(const Confirmation&, const Confirmation&) = default;
};

// Asks a Confirmation and waits for the answer. `window` is the asking view's
// widget or null. Message boxes in the program, scripted answers in tests.
class Confirmer {
  public:
    virtual ~Confirmer() = default;
    // True exactly when the first button was chosen.
    virtual bool confirm(const Confirmation& question, QObject* window) = 0;
};

}  // namespace dravo
