#pragma once

#include <string>
#include <string_view>

namespace dravo {

// Appends the bytes as the body of a JSON string literal (no quotes): the
// quote, the backslash and every control character escaped, all other bytes
// as they are, so a JSON reader gives back the same bytes.
void appendJSONEscaped(std::string& out, std::string_view text);

}  // namespace dravo
