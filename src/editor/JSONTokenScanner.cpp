/*
 * Finds tokens in one pass from left to right with no state but the position. The first character
 * decides the kind, the token is consumed to its end and the scan goes on behind it, so the
 * results are in text order and never overlap. Brackets, commas and other characters that begin no
 * token are stepped over.
 */
#include "editor/JSONTokenScanner.h"

#include "editor/LineRangeCache.h"

namespace dravo {

namespace {
// Deliberately loose: a run such as 1.2.3 or 1e+-5 becomes one number token.
bool isNumberRunCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || u == u'-' || u == u'+' || u == u'e' || u == u'E' || u == u'.';
}

bool followedBy(QStringView text, qsizetype at, QStringView word)
{
    // No word boundary is required, so trueish yields a boolean of length 4.
    return text.mid(at).startsWith(word);
}
}  // namespace

std::vector<JSONToken> scanJSONTokens(QStringView text, qsizetype from, qsizetype to)
{
    std::vector<JSONToken> tokens;
    const qsizetype length = text.size();
    qsizetype pos = std::max<qsizetype>(from, 0);
    while (pos < to && pos < length) {
        while (pos < length && text[pos].isSpace()) ++pos;
        if (pos >= length) break;
        const QChar c = text[pos];
        const qsizetype start = pos;
        if (c == u'"') {
            ++pos;
            while (pos < length) {
                const QChar d = text[pos++];
                if (d == u'"' || isLineTerminator(d)) break;
                if (d == u'\\' && pos < length) {
                    // Consumes the escaped character, so the \" in "a\"b" does not end the
                    // literal.
                    if (isLineTerminator(text[pos++])) break;
                }
            }
            tokens.push_back({JSONToken::Kind::string, start, pos - start});
        } else if (c == u'-' || c.isNumber()) {
            // isNumber also accepts number characters outside ASCII, but the run continues only
            // with ASCII ones.
            ++pos;
            while (pos < length && isNumberRunCharacter(text[pos])) ++pos;
            tokens.push_back({JSONToken::Kind::number, start, pos - start});
        } else if (c == u't' && followedBy(text, pos, u"true")) {
            pos += 4;
            tokens.push_back({JSONToken::Kind::boolean, start, 4});
        } else if (c == u'f' && followedBy(text, pos, u"false")) {
            pos += 5;
            tokens.push_back({JSONToken::Kind::boolean, start, 5});
        } else if (c == u'n' && followedBy(text, pos, u"null")) {
            pos += 4;
            tokens.push_back({JSONToken::Kind::null, start, 4});
        } else {
            ++pos;
        }
    }
    return tokens;
}

}  // namespace dravo
