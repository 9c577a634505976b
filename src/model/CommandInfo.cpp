/*
 * Gives SecondArgumentType its copy and move operations and three factories, which keep the rule
 * that only a builtin carries subcommands.
 */
#include "model/CommandInfo.h"

namespace dravo {

// Out of line because Subcommand is incomplete where the class is declared.
SecondArgumentType::SecondArgumentType() = default;
SecondArgumentType::~SecondArgumentType() = default;
SecondArgumentType::SecondArgumentType(const SecondArgumentType&) = default;
// Moving empties the source's subcommands but leaves its kind as it was.
SecondArgumentType::SecondArgumentType(SecondArgumentType&&) noexcept = default;
SecondArgumentType& SecondArgumentType::operator=(const SecondArgumentType&) = default;
SecondArgumentType& SecondArgumentType::operator=(SecondArgumentType&&) noexcept = default;

SecondArgumentType SecondArgumentType::builtin(std::vector<Subcommand> subcommands)
{
    SecondArgumentType type;
    type.kind_ = Kind::builtin;
    // The given order is kept, so callers pass the list already sorted.
    type.subcommands_ = std::move(subcommands);
    return type;
}

SecondArgumentType SecondArgumentType::unknown()
{
    return {};
}

SecondArgumentType SecondArgumentType::key()
{
    SecondArgumentType type;
    type.kind_ = Kind::key;
    return type;
}

} // namespace dravo
