#pragma once

#include <QString>

#include <vector>

namespace dravo {

struct Subcommand;

// What the word after a command name is: a subcommand of a container, a key
// name, or something the catalogue does not describe.
class SecondArgumentType {
public:
    enum class Kind { builtin, unknown, key };

    SecondArgumentType();
    ~SecondArgumentType();
    SecondArgumentType(const SecondArgumentType&);
    SecondArgumentType(SecondArgumentType&&) noexcept;
    SecondArgumentType& operator=(const SecondArgumentType&);
    SecondArgumentType& operator=(SecondArgumentType&&) noexcept;

    static SecondArgumentType builtin(std::vector<Subcommand> subcommands);
    static SecondArgumentType unknown();
    static SecondArgumentType key();

    Kind kind() const { return kind_; }
    // The container's subcommands in alphabetical order; empty unless builtin.
    const std::vector<Subcommand>& subcommands() const { return subcommands_; }

private:
    Kind kind_ = Kind::unknown;
    std::vector<Subcommand> subcommands_;
};

struct CommandInfo {
    QString since;   // version that introduced the command, e.g. "6.2.0"
    QString summary; // one line ending with a full stop
    QString group;   // command group, e.g. "sorted-set"
    bool readOnly = false;
    bool requiresArgument = false;
    SecondArgumentType secondArgumentType;
};

struct Subcommand {
    QString name; // lower case, without the container's name
    CommandInfo info;
};

} // namespace dravo
