/*
 * Matches a byte string against a glob by recursive descent. Glob keeps the pattern's UTF-8 and
 * hands it to a Matcher that lives for a single call and views both byte ranges without copying
 * them. The loop consumes pattern and subject side by side; a "*" makes nested calls at successive
 * positions of the subject, and one flag shared by these calls stops hopeless retries.
 */
#include "values/Glob.h"

#include <utility>

namespace dravo {

namespace {

// The server's matcher, step for step. The pattern is read one byte past its
// end at a few places, where the server reads the terminating NUL of its
// string; at() gives that NUL.
class Matcher {
public:
    explicit Matcher(QByteArrayView pattern) : pattern_(pattern) {}

    bool run(QByteArrayView subject)
    {
        bool skipLongerMatches = false;
        return match(0, pattern_.size(), subject.data(), subject.size(), skipLongerMatches, 0);
    }

private:
    signed char at(qsizetype p) const { return p < pattern_.size() ? static_cast<signed char>(pattern_[p]) : 0; }

    // `p` and `patternLen` move in opposite steps, so their sum stays the pattern's size and
    // `patternLen` is what is left to read. An empty subject skips the loop and matches only an
    // empty pattern.
    bool match(qsizetype p, qsizetype patternLen, const char* string, qsizetype stringLen,
               bool& skipLongerMatches, int nesting) const
    {
        // Protection against abusive patterns, as in the server.
        if (nesting > 1000)
            return false;
        while (patternLen && stringLen) {
            switch (at(p)) {
            case '*':
                while (patternLen && at(p + 1) == '*') {
                    ++p;
                    --patternLen;
                }
                if (patternLen == 1)
                    return true;
                // The rest begins with something other than "*" and needs at least one byte, so an
                // empty remainder is not tried. For "*b" on "ab", "b" fails at "a" and matches one
                // byte further on.
                while (stringLen) {
                    if (match(p + 1, patternLen - 1, string, stringLen, skipLongerMatches, nesting + 1))
                        return true;
                    if (skipLongerMatches)
                        return false;
                    ++string;
                    --stringLen;
                }
                // The rest matches from nowhere in the rest of the subject,
                // so no earlier "*" can make it match by taking more.
                skipLongerMatches = true;
                return false;
            case '?':
                ++string;
                --stringLen;
                break;
            case '[': {
                ++p;
                --patternLen;
                const bool negated = at(p) == '^';
                if (negated) {
                    ++p;
                    --patternLen;
                }
                bool found = false;
                const signed char c = static_cast<signed char>(string[0]);
                while (true) {
                    if (at(p) == '\\' && patternLen >= 2) {
                        ++p;
                        --patternLen;
                        if (at(p) == c)
                            found = true;
                    } else if (at(p) == ']') {
                        break;
                    } else if (patternLen == 0) {
                        // Steps back onto the last byte of an unclosed class, so that the common
                        // step after the switch ends exactly at the pattern's end: "[ab" matches
                        // "b".
                        --p;
                        ++patternLen;
                        break;
                    } else if (patternLen >= 3 && at(p + 1) == '-') {
                        // A "]" in the third place is the range's end and does not close the
                        // class: "[a-]" spans "]" to "a" after the swap, so it matches "^".
                        int start = at(p);
                        int end = at(p + 2);
                        if (start > end)
                            std::swap(start, end);
                        p += 2;
                        patternLen -= 2;
                        if (c >= start && c <= end)
                            found = true;
                    } else if (at(p) == c) {
                        found = true;
                    }
                    ++p;
                    --patternLen;
                }
                if (negated)
                    found = !found;
                if (!found)
                    return false;
                ++string;
                --stringLen;
                break;
            }
            case '\\':
                if (patternLen >= 2) {
                    ++p;
                    --patternLen;
                }
                [[fallthrough]];
            default:
                if (at(p) != static_cast<signed char>(string[0]))
                    return false;
                ++string;
                --stringLen;
                break;
            }
            ++p;
            --patternLen;
            if (stringLen == 0) {
                // Stars left over stand for no bytes, so "a*" matches "a"; anything else left over
                // makes the result false.
                while (at(p) == '*') {
                    ++p;
                    --patternLen;
                }
                break;
            }
        }
        return patternLen == 0 && stringLen == 0;
    }

    QByteArrayView pattern_;
};

} // namespace

// `utf8_` is made from the member because the parameter has been moved from by then; this relies
// on `pattern_` being declared first.
Glob::Glob(QString pattern) : pattern_(std::move(pattern)), utf8_(pattern_.toUtf8()) {}

bool Glob::match(QByteArrayView pattern, QByteArrayView subject)
{
    return Matcher(pattern).run(subject);
}

} // namespace dravo
