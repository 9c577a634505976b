#pragma once

#include "model/CommandInfo.h"

#include <QString>

#include <QHash>

#include <utility>
#include <vector>

namespace dravo {

// The built-in table of Redis commands up to 7.0, built once on first use and
// never changed afterwards, so any thread may read it.
class CommandCatalogue {
public:
    static const CommandCatalogue& shared();

    // `lowerName` must already be lower case; no other form is found.
    const CommandInfo* find(const QString& lowerName) const;

    // All commands in alphabetical order of their names.
    const std::vector<std::pair<QString, CommandInfo>>& commands() const { return commands_; }

private:
    CommandCatalogue();

    std::vector<std::pair<QString, CommandInfo>> commands_;
    QHash<QString, std::size_t> index_;
};

} // namespace dravo
