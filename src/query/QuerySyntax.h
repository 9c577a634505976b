#pragma once

#include "query/QueryTokenizer.h"

#include <QString>

#include <vector>

namespace dravo {

// One stretch of the console text in one colour, in characters.
struct ColorRun {
    qint64 start = 0;
    qint64 length = 0;
    QString colorName; // a named colour; empty: the standard text colour

    friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

// The colours of the nodes: command names by whether they only read, escapes
// in "escapedChar", quotes and quoted text in "quote", the rest in the
// standard colour. Neighbouring stretches of one colour are joined.
std::vector<ColorRun> colorRuns(const std::vector<Node>& nodes);

} // namespace dravo
