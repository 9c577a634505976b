#pragma once

#include "model/CommandInfo.h"
#include "platform/NamedAssets.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace dravo {

// One run of styled text. Colours are named; the widget layer maps the names
// to its palette (a name it does not know gives no colour).
struct TextRun {
    enum class Color {
        label,         // the named colour "autocompleteLabelColor", else the label colour
        text,          // the platform's text colour
        secondaryText, // the platform's secondary label colour
    };
    QString text;
    Color color = Color::text;

    friend bool operator==(const TextRun&, const TextRun&) = default;
};
using StyledText = std::vector<TextRun>;

// Answers what the rest of the application asks about a command name, in any
// letter case: whether it only reads, its colour, what its second word is.
class RedisCommandManager {
public:
    static const RedisCommandManager& shared();

    // 1: only reads (or counts as such), 0: a known command that writes,
    // -1: a name the catalogue does not know.
    int isReadOnlyCommand(QStringView name) const;

    // Whether a command is known only to read, judged by its name and, for
    // the administrative containers (CONFIG, CLIENT, ACL, MEMORY, CLUSTER …),
    // by their subcommand: CONFIG GET reads, CONFIG SET does not. Unknown
    // names, module commands other than a few reads of RedisJSON, and the
    // catalogue's writes are not. Alert mode asks before every command that
    // is not. `subcommand` is the word after the name, if any.
    bool isKnownReadOnly(QStringView name, std::optional<QStringView> subcommand) const;

    // Named colour of a command name: "writeableCommand" for 1,
    // "readonlyCommand" for 0, none for unknown names. (The names are swapped
    // on purpose: the asset catalogue's colours were chosen with it.)
    std::optional<QString> colorNameForCommand(QStringView name) const;
    // That colour from the application's named colours, in its value for
    // the appearance it is drawn on; none when the name is unknown or the
    // colour is missing.
    std::optional<NamedColor> colorForCommand(QStringView name,
                                              NamedAssets::Appearance appearance = NamedAssets::Appearance::light) const;

    SecondArgumentType secondArgumentType(QStringView name) const;

    // The catalogue entry of a name in any case, or null.
    const CommandInfo* commandInfo(QStringView name) const;

    static StyledText attributedDescription(const CommandInfo& info);
    static StyledText attributedLabelLine(const QString& label, const QString& value);

    // First words that count as read-only whatever the catalogue says.
    static const std::vector<QString>& adminCommands();

private:
    RedisCommandManager() = default;
};

} // namespace dravo
