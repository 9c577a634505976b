#pragma once

#include <QString>
#include <optional>

namespace dravo {

// Its own namespace keeps the symbol apart from helpers of the same name in
// sibling layers; callers keep writing parseDecimalInteger.
namespace decimal {
// A whole decimal number with an optional sign and nothing else around it;
// none for any other text and for a number that does not fit in 64 bits.
std::optional<qint64> parseDecimalInteger(const QString& text);
}  // namespace decimal
using decimal::parseDecimalInteger;

}  // namespace dravo
