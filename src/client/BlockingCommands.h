#pragma once

#include "protocol/RESPValue.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

namespace vantor {

// How long a blocking command may keep the server from answering, read from
// its arguments as the server reads them: BLPOP, BRPOP, BZPOPMIN, BZPOPMAX,
// BRPOPLPUSH and BLMOVE (time-out last, seconds), BLMPOP and BZMPOP (first,
// seconds), XREAD and XREADGROUP with BLOCK (milliseconds), WAIT (second,
// milliseconds), WAITAOF (third, milliseconds) and DEBUG SLEEP (seconds).
// A time-out of 0 blocks for ever: nanoseconds::max(). None for any other
// command, and for a time-out the server would refuse (it answers at once).
std::optional<std::chrono::nanoseconds> blockingTime(std::string_view keyword, const std::vector<RESPValue>& arguments);

// Whether the keyword may name one of those commands: its first letter is
// B, X, W or D in either case. Every request asks, and most are none of
// them: this answers in place, without the call.
inline bool mayBlock(std::string_view keyword) noexcept
{
    if (keyword.empty())
        return false;
    const char first = static_cast<char>(keyword[0] | 0x20);  // ASCII letters to lower case
    return first == 'b' || first == 'x' || first == 'w' || first == 'd';
}

}  // namespace vantor
