/*
 * Turns a command's keyword and arguments into the longest time its reply may be held back.
 * blockingTime uses the keyword to pick the argument that carries the time-out and checks the
 * argument count, then timeOut parses that argument and scales it to nanoseconds. textOf lets
 * integer and byte arguments go through the same parsing. Nothing is kept between calls, and a
 * malformed request gives no value rather than an error.
 */
#include "client/BlockingCommands.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

namespace vantor {

namespace {

// Only a is raised to upper case, so b has to be written in capitals. The casts matter because
// toupper is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
            return false;
    return true;
}

// The view points into storage or into the value itself, so both must outlive it.
std::string_view textOf(const RESPValue& value, std::string& storage)
{
    if (auto integer = value.kind() == RESPValue::Kind::integer ? value.intValue() : std::nullopt) {
        storage = std::to_string(*integer);
        return storage;
    }
    return value.bytesView();
}

// A time-out in `unit` as the server reads it (a decimal number, not
// negative); none when it would refuse it.
std::optional<std::chrono::nanoseconds> timeOut(const RESPValue& argument, double unitSeconds)
{
    std::string storage;
    const std::string_view text = textOf(argument, storage);
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number: "5s" stops before the end and is refused. from_chars also
    // accepts "inf" and "nan", hence the isfinite check.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0)
        return std::nullopt;
    if (value == 0)
        return std::chrono::nanoseconds::max();
    const double nanoseconds = value * unitSeconds * 1e9;
    // Beyond a century is for ever all the same.
    if (nanoseconds > 3.2e18)
        return std::chrono::nanoseconds::max();
    // Rounded up so that a tiny positive time-out does not become 0; the bound above keeps the
    // cast within 64 bits. A value of 1500 with a unit of 1e-3 gives about 1.5e9, or 1.5 seconds.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(nanoseconds)));
}

}  // namespace

std::optional<std::chrono::nanoseconds> blockingTime(std::string_view keyword, const std::vector<RESPValue>& arguments)
{
    // Most commands are none of these: one look at the first letter.
    if (!mayBlock(keyword))
        return std::nullopt;
    if (equalsIgnoringCase(keyword, "BLPOP") || equalsIgnoringCase(keyword, "BRPOP") ||
        equalsIgnoringCase(keyword, "BZPOPMIN") || equalsIgnoringCase(keyword, "BZPOPMAX") ||
        equalsIgnoringCase(keyword, "BRPOPLPUSH") || equalsIgnoringCase(keyword, "BLMOVE")) {
        // At least one argument has to precede the time-out.
        if (arguments.size() < 2)
            return std::nullopt;
        return timeOut(arguments.back(), 1);
    }
    if (equalsIgnoringCase(keyword, "BLMPOP") || equalsIgnoringCase(keyword, "BZMPOP")) {
        if (arguments.empty())
            return std::nullopt;
        return timeOut(arguments.front(), 1);
    }
    if (equalsIgnoringCase(keyword, "WAIT")) {
        if (arguments.size() != 2)
            return std::nullopt;
        return timeOut(arguments[1], 1e-3);
    }
    if (equalsIgnoringCase(keyword, "WAITAOF")) {
        if (arguments.size() != 3)
            return std::nullopt;
        return timeOut(arguments[2], 1e-3);
    }
    if (equalsIgnoringCase(keyword, "DEBUG")) {
        std::string storage;
        if (arguments.size() != 2 || !equalsIgnoringCase(textOf(arguments[0], storage), "SLEEP"))
            return std::nullopt;
        return timeOut(arguments[1], 1);
    }
    if (equalsIgnoringCase(keyword, "XREAD") || equalsIgnoringCase(keyword, "XREADGROUP")) {
        // Options come before STREAMS; the names and ids after it may be anything.
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            std::string storage;
            const std::string_view word = textOf(arguments[i], storage);
            if (equalsIgnoringCase(word, "STREAMS"))
                return std::nullopt;
            // In "GROUP g c COUNT 5 BLOCK 2000 STREAMS ..." i visits 0, 3 and 5, and the time-out
            // is read from index 6.
            if (equalsIgnoringCase(word, "BLOCK") && i + 1 < arguments.size())
                return timeOut(arguments[i + 1], 1e-3);
            // The values of the other options are skipped, whatever they say.
            if (equalsIgnoringCase(word, "GROUP"))
                i += 2;
            else if (equalsIgnoringCase(word, "COUNT"))
                i += 1;
        }
    }
    // Also reached by keywords that pass mayBlock on their first letter alone, such as DEL.
    return std::nullopt;
}

}  // namespace vantor
