/*
 * Finds a needle by letting Qt locate each candidate and then, for whole words, checking the
 * characters around it. The forward and backward searches do the work; wrapping and collecting all
 * matches are built on them. Nothing is kept between calls, so callers pass the position to go on
 * from.
 */
#include "editor/TextSearch.h"

namespace dravo::TextSearch {

namespace {
bool isWordCharacter(QChar c)
{
    // Combining marks count, so a letter followed by a separate accent does not end a word.
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

// A match is a whole word when no word character joins it at either end
// (an end that is no word character itself, as in ".", joins nothing).
bool atWordBounds(QStringView text, qsizetype start, qsizetype length)
{
    if (start > 0 && isWordCharacter(text[start]) && isWordCharacter(text[start - 1])) return false;
    const qsizetype end = start + length;
    return end >= text.size() || !isWordCharacter(text[end - 1]) || !isWordCharacter(text[end]);
}

Qt::CaseSensitivity sensitivity(FindOptions options)
{
    return options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
}
}  // namespace

std::optional<Match> findForward(QStringView text, QStringView needle, FindOptions options, qsizetype from)
{
    if (needle.isEmpty()) return std::nullopt;
    // A needle longer than the text makes the bound negative and the loop never runs.
    for (qsizetype at = std::max<qsizetype>(from, 0); at <= text.size() - needle.size();) {
        const qsizetype found = text.indexOf(needle, at, sensitivity(options));
        if (found < 0) return std::nullopt;
        if (!options.wholeWord || atWordBounds(text, found, needle.size())) return Match{found, needle.size()};
        // One step, not the needle's length: for the whole word "a a" in "ba a a" the candidate at
        // 1 is refused, and the overlapping one at 3 is the match.
        at = found + 1;
    }
    return std::nullopt;
}

std::optional<Match> findBackward(QStringView text, QStringView needle, FindOptions options, qsizetype to)
{
    if (needle.isEmpty()) return std::nullopt;
    // The last start whose match still ends by to: with to 5 and a needle of 3 it is 2. It must
    // not go below 0, since lastIndexOf counts a negative position from the end.
    qsizetype at = std::min(to, text.size()) - needle.size();
    while (at >= 0) {
        const qsizetype found = text.lastIndexOf(needle, at, sensitivity(options));
        if (found < 0) return std::nullopt;
        if (!options.wholeWord || atWordBounds(text, found, needle.size())) return Match{found, needle.size()};
        at = found - 1;
    }
    return std::nullopt;
}

std::optional<Match> findWrapping(QStringView text, QStringView needle, FindOptions options, qsizetype position,
                                  bool backward)
{
    if (backward) {
        if (auto match = findBackward(text, needle, options, position)) return match;
        // The second pass covers the whole text, so it can also return a match that lies across
        // position.
        return findBackward(text, needle, options, text.size());
    }
    if (auto match = findForward(text, needle, options, position)) return match;
    return findForward(text, needle, options, 0);
}

std::vector<Match> findAll(QStringView text, QStringView needle, FindOptions options)
{
    std::vector<Match> matches;
    qsizetype at = 0;
    while (auto match = findForward(text, needle, options, at)) {
        matches.push_back(*match);
        // Going on behind the match keeps matches apart: "aa" in "aaaaa" gives starts 0 and 2.
        at = match->first + match->second;
    }
    return matches;
}

bool isMatch(QStringView text, qsizetype start, qsizetype length, QStringView needle, FindOptions options)
{
    // The range is checked first because mid() would clip it silently.
    if (needle.isEmpty() || length != needle.size() || start < 0 || start + length > text.size()) return false;
    if (text.mid(start, length).compare(needle, sensitivity(options)) != 0) return false;
    return !options.wholeWord || atWordBounds(text, start, length);
}

}  // namespace dravo::TextSearch
