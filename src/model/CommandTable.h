#pragma once

#include "model/CommandInfo.h"

#include <array>

// The rows of the built-in command catalogue. CommandTable.cpp is written by
// tools/gen_command_table.py; only CommandCatalogue reads these rows.
namespace dravo::commandtable {

struct Row {
    const char* name;
    const char* since;
    const char* summary;
    const char* group;
    bool readOnly;
    bool requiresArgument;
    SecondArgumentType::Kind secondArgument;
    int firstSubcommand; // index into subcommandRows, for containers
    int subcommandCount;
};

extern const std::array<Row, 126> subcommandRows;
extern const std::array<Row, 240> commandRows; // alphabetical by name

} // namespace dravo::commandtable
