/*
 * Finds the word around a caret by scanning back to its start and then forward from there, past
 * the caret: in "foo bar", caret 5 gives start 4 and length 3.
 */
#include "query/PartialWord.h"

namespace dravo {

bool PartialWord::isWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ':' ||
           u == '-' || u == '_';
}

PartialWord PartialWord::at(const QString& text, int caret)
{
    caret = qBound(0, caret, int(text.size()));
    int start = caret;
    while (start > 0 && isWordCharacter(text.at(start - 1)))
        --start;
    int end = start;
    while (end < text.size() && isWordCharacter(text.at(end)))
        ++end;
    return {start, end - start};
}

} // namespace dravo
