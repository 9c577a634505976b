#pragma once

#include <QStringView>

#include <vector>

namespace dravo {

// The JSON tokens that the highlighter colours, found without parsing: a
// text that is not JSON is scanned by the same rules.
struct JSONToken {
    enum class Kind { string, number, boolean, null };
    Kind kind;
    qsizetype start;
    qsizetype length;
    friend bool operator==(const JSONToken&, const JSONToken&) = default;
};

// The tokens that start in [from, to) of text. A token is always taken whole,
// even where it runs past to; a string literal ends at its closing quotation
// mark, at a line break (escaped or not) or at the end of the text.
std::vector<JSONToken> scanJSONTokens(QStringView text, qsizetype from, qsizetype to);

}  // namespace dravo
