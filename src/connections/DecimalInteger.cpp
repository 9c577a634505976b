/*
 * Parses a whole decimal number strictly: checking each character first refuses the surrounding
 * spaces that toLongLong() would accept, which leaves overflow as the case for its ok flag to
 * catch.
 */
#include "connections/DecimalInteger.h"

namespace dravo::decimal {

std::optional<qint64> parseDecimalInteger(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const int start = (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (int i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace dravo::decimal
