/*
 * Builds the in-memory command list from the static rows and looks commands up by name. The
 * private constructor runs once, through shared(), converting each row with infoFromRow and
 * recording its position in a hash; find then goes from name to position to entry.
 */
#include "model/CommandCatalogue.h"

#include "model/CommandTable.h"

namespace dravo {

namespace {

CommandInfo infoFromRow(const commandtable::Row& row)
{
    CommandInfo info;
    info.since = QString::fromUtf8(row.since);
    info.summary = QString::fromUtf8(row.summary);
    info.group = QString::fromUtf8(row.group);
    info.readOnly = row.readOnly;
    info.requiresArgument = row.requiresArgument;
    switch (row.secondArgument) {
    case SecondArgumentType::Kind::builtin: {
        std::vector<Subcommand> subcommands;
        subcommands.reserve(static_cast<std::size_t>(row.subcommandCount));
        for (int i = 0; i < row.subcommandCount; ++i) {
            // A container's subcommands are a contiguous run: first 10 and count 3 read rows 10,
            // 11 and 12, and at() throws on an index past the table. A row must not lead back to
            // itself, or the recursion would not end.
            const auto& sub = commandtable::subcommandRows.at(static_cast<std::size_t>(row.firstSubcommand + i));
            subcommands.push_back({QString::fromUtf8(sub.name), infoFromRow(sub)});
        }
        info.secondArgumentType = SecondArgumentType::builtin(std::move(subcommands));
        break;
    }
    case SecondArgumentType::Kind::key:
        info.secondArgumentType = SecondArgumentType::key();
        break;
    case SecondArgumentType::Kind::unknown:
        break;
    }
    return info;
}

} // namespace

const CommandCatalogue& CommandCatalogue::shared()
{
    static const CommandCatalogue catalogue;
    return catalogue;
}

CommandCatalogue::CommandCatalogue()
{
    commands_.reserve(commandtable::commandRows.size());
    index_.reserve(commandtable::commandRows.size());
    for (const auto& row : commandtable::commandRows) {
        // The size before the append is the new entry's position, so this must precede
        // emplace_back.
        index_.insert(QString::fromUtf8(row.name), commands_.size());
        commands_.emplace_back(QString::fromUtf8(row.name), infoFromRow(row));
    }
}

const CommandInfo* CommandCatalogue::find(const QString& lowerName) const
{
    const auto it = index_.constFind(lowerName);
    // The pointer stays valid because commands_ does not change after construction.
    return it == index_.constEnd() ? nullptr : &commands_[*it].second;
}

} // namespace dravo
