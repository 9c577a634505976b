#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/NamedAssets.h"
#include "protocol/RESPValue.h"

namespace dravo {

// A command as the protection confirmation shows it.
struct ProtectedCommand {
    QString name;
    std::vector<vantor::RESPValue> arguments;
};

// One run of the confirmation's text; no colour means the text colour.
struct ProtectedTextRun {
    QString text;
    std::optional<NamedColor> color;

    friend bool operator==(const ProtectedTextRun&, const ProtectedTextRun&) = default;
};

// Appends one command line: a line break first unless it is the first line,
// the name upper-cased in its command colour, a space, then the arguments'
// display texts joined by spaces, cut after 16,384 characters with an
// ellipsis (arguments past the cut are not formatted). The whole text of
// formatProtectedCommands is cut the same way after 65,536 characters.
// The command colour is its value for the appearance the text is drawn on.
void formatProtectedCommand(const ProtectedCommand& command, bool& firstLine, std::vector<ProtectedTextRun>& text,
                            NamedAssets::Appearance appearance = NamedAssets::Appearance::light);
std::vector<ProtectedTextRun> formatProtectedCommands(
    const std::vector<ProtectedCommand>& commands, NamedAssets::Appearance appearance = NamedAssets::Appearance::light);

// An argument as shown: written as the console reads it back (quoted with
// escapes when it holds white space, quotes, control characters or bytes
// that are not UTF-8), cut to 180 characters with an ellipsis;
// "{BINARY DATA}" for a reply that is no string.
QString protectedArgumentText(const vantor::RESPValue& argument);

// Asks the user whether write commands may be sent. Returns the modal
// response: 0 refuses, anything else agrees. Main thread only.
class ProtectionConfirmer {
  public:
    virtual ~ProtectionConfirmer() = default;
    virtual int confirm(const std::vector<ProtectedCommand>& commands) = 0;
    // The same question for one user action, told first in plain words
    // (`description`, empty for none). By default the commands alone.
    virtual int confirmAction(const QString& description, const std::vector<ProtectedCommand>& commands) {
        (void)description;
        return confirm(commands);
    }
};

// The process-wide confirmer: the protection alert window unless a test
// installed another one.
std::shared_ptr<ProtectionConfirmer> protectionConfirmer();
void setProtectionConfirmer(std::shared_ptr<ProtectionConfirmer> confirmer);

}  // namespace dravo
