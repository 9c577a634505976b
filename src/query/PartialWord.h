#pragma once

#include <QString>

namespace dravo {

// The word at the caret as the completing text view finds it, in UTF-16 units
// of the text: ASCII letters and digits, ":", "-" and "_". Walking back from
// the caret it starts after the first other character; walking forward from
// there it ends at the first other character (so a caret inside a word gives
// the whole word).
struct PartialWord {
    int start = 0;
    int length = 0;

    static bool isWordCharacter(QChar c);
    static PartialWord at(const QString& text, int caret);
};

} // namespace dravo
