/*
 * Finds where the lines of a text start and answers line questions from what it found. A text
 * source looks for terminators, IndexRanges records which stretches have been scanned, and
 * LineRangeCache keeps a sorted list of the starts. A question first extends the known part
 * through parseLineStarts, which walks line by line with lineEnd and crosses scanned stretches
 * without reading the text, and then searches the list. After an edit, invalidate has to run
 * before the next question, since the cache holds no text it could compare with.
 */
#include "editor/LineRangeCache.h"

#include <algorithm>

namespace dravo {

bool isLineTerminator(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// The limit bounds where a terminator may begin, not where it ends: in "a\r\nb" with limit 2, the
// CR at 1 still pairs with the LF at 2 and the result is 3.
qsizetype StringLineSource::nextLineStart(qsizetype from, qsizetype limit) const
{
    limit = std::min(limit, text_.size());
    for (qsizetype i = std::max<qsizetype>(from, 0); i < limit; ++i) {
        ++scanned_;
        const QChar c = text_[i];
        if (!isLineTerminator(c)) continue;
        if (c == u'\r' && i + 1 < text_.size() && text_[i + 1] == u'\n') return i + 2;
        return i + 1;
    }
    return -1;
}

bool StringLineSource::endsWithTerminator() const
{
    return !text_.isEmpty() && isLineTerminator(text_.back());
}

// ---- IndexRanges ----

bool IndexRanges::contains(qsizetype index) const
{
    return rangeContaining(index).first >= 0;
}

// The ranges are sorted and disjoint, so the last one that starts at or before index is the only
// one that can hold it.
IndexRanges::Range IndexRanges::rangeContaining(qsizetype index) const
{
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
                               [](qsizetype i, const Range& r) { return i < r.first; });
    if (it == ranges_.begin()) return {-1, -1};
    --it;
    if (index < it->second) return *it;
    return {-1, -1};
}

qsizetype IndexRanges::nextStartAfter(qsizetype index) const
{
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
                               [](qsizetype i, const Range& r) { return i < r.first; });
    return it == ranges_.end() ? -1 : it->first;
}

// The search also finds a range that ends exactly at from, which keeps ranges from touching: with
// {0, 5} held, adding [5, 8) leaves {0, 8}.
void IndexRanges::add(qsizetype from, qsizetype to)
{
    if (from >= to) return;
    // Ranges that overlap or touch [from, to) merge into it.
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), from,
                                  [](const Range& r, qsizetype i) { return r.second < i; });
    auto last = first;
    while (last != ranges_.end() && last->first <= to) {
        from = std::min(from, last->first);
        to = std::max(to, last->second);
        ++last;
    }
    first = ranges_.erase(first, last);
    ranges_.insert(first, {from, to});
}

// A range that reaches past both ends is split, so the set can grow by one: {0, 10} without [4, 6)
// becomes {0, 4} and {6, 10}.
void IndexRanges::remove(qsizetype from, qsizetype to)
{
    if (from >= to) return;
    std::vector<Range> kept;
    kept.reserve(ranges_.size() + 1);
    for (const Range& r : ranges_) {
        if (r.second <= from || r.first >= to) {
            kept.push_back(r);
            continue;
        }
        if (r.first < from) kept.push_back({r.first, from});
        if (r.second > to) kept.push_back({to, r.second});
    }
    ranges_ = std::move(kept);
}

// With a positive delta, a range that lies across from is split and the hole stays outside the
// set: {0, 10} shifted from 4 by 3 gives {0, 4} and {7, 13}.
void IndexRanges::shift(qsizetype from, qsizetype delta)
{
    if (delta == 0) return;
    if (delta < 0) remove(std::max<qsizetype>(from + delta, 0), from);
    std::vector<Range> moved;
    moved.reserve(ranges_.size() + 1);
    for (const Range& r : ranges_) {
        if (r.second <= from) {
            moved.push_back(r);
        } else if (r.first >= from) {
            moved.push_back({r.first + delta, r.second + delta});
        } else {
            moved.push_back({r.first, from});
            moved.push_back({from + delta, r.second + delta});
        }
    }
    ranges_.clear();
    // A negative delta can leave neighbours touching, so the ranges go through add again: {0, 10}
    // shifted from 6 by -2 gives {0, 4} and {4, 8}, joined to {0, 8}.
    for (const Range& r : moved) add(r.first, r.second);
}

// ---- LineRangeCache ----

void LineRangeCache::reset()
{
    lineStarts_.clear();
    parsed_ = {};
    firstUncounded_ = 0;
}

void LineRangeCache::invalidate(qsizetype location, qsizetype length, qsizetype delta)
{
    // For an insertion this point lies before the edit, so some unchanged positions move too. They
    // land inside the edited range, which the removal below takes out.
    parsed_.shift(std::max<qsizetype>(location - delta, 0), delta);
    // The character before the edit is scanned again too: a CR there may now
    // pair with an LF at the edit (or no longer pair), moving the line start
    // at the edit.
    parsed_.remove(std::max<qsizetype>(location - 1, 0), location + length);

    // One more than the point used for the ranges, because a line start at p comes from the
    // character at p - 1. Deleting three characters at 10 (length 0, delta -3) gives 14: starts 11
    // to 13 are erased and 14 becomes 11.
    const qsizetype from = std::max<qsizetype>(location - delta + 1, 0);
    auto it = std::lower_bound(lineStarts_.begin(), lineStarts_.end(), from);
    if (delta < 0) {
        // Indexes that the shift moves over are gone.
        auto gone = std::lower_bound(lineStarts_.begin(), lineStarts_.end(), from + delta);
        it = lineStarts_.erase(gone, it);
    }
    for (auto i = it; i != lineStarts_.end(); ++i) *i += delta;
    // Both ends are included: the start at location depends on the character before the edit, the
    // one at location + length on the last edited character.
    auto dropFirst = std::lower_bound(lineStarts_.begin(), lineStarts_.end(), location);
    auto dropLast = std::upper_bound(dropFirst, lineStarts_.end(), location + length);
    lineStarts_.erase(dropFirst, dropLast);

    updateFirstUncoundedIndex();
}

// Counting can resume only at a line start with everything before it scanned: the last known start
// within the range that begins at 0, or 0 itself when there is none.
void LineRangeCache::updateFirstUncoundedIndex()
{
    qsizetype bound = 0;
    const auto first = parsed_.rangeContaining(0);
    if (first.first == 0) bound = first.second;
    auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), bound);
    firstUncounded_ = it == lineStarts_.begin() ? 0 : *std::prev(it);
}

void LineRangeCache::addLineStart(qsizetype index)
{
    auto it = std::lower_bound(lineStarts_.begin(), lineStarts_.end(), index);
    // A walk can reach starts that are already listed; a duplicate would make lineNumber count a
    // line twice.
    if (it == lineStarts_.end() || *it != index) lineStarts_.insert(it, index);
}

// Alternates between scanned stretches, where the list answers, and gaps, where the text is read
// only as far as the next stretch. Gives the text's length when no terminator follows.
qsizetype LineRangeCache::lineEnd(const LineTextSource& text, qsizetype from) const
{
    const qsizetype length = text.length();
    qsizetype pos = from;
    while (pos < length) {
        const auto stretch = parsed_.rangeContaining(pos);
        if (stretch.first >= 0) {
            // Scanned already: its line starts are known.
            auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
            if (it != lineStarts_.end() && *it <= stretch.second) return *it;
            pos = stretch.second;
            continue;
        }
        qsizetype gapEnd = parsed_.nextStartAfter(pos);
        if (gapEnd < 0 || gapEnd > length) gapEnd = length;
        const qsizetype next = text.nextLineStart(pos, gapEnd);
        if (next >= 0) return next;
        pos = gapEnd;
    }
    return length;
}

void LineRangeCache::parseLineStarts(const LineTextSource& text, qsizetype index)
{
    if (index < firstUncounded_) return;
    const qsizetype length = text.length();
    if (length == 0) return;

    const qsizetype lower = firstUncounded_;
    qsizetype target = index;
    if (parsed_.contains(index)) {
        // The stretch that holds the index is known; scanning up to its start is enough.
        const auto stretch = parsed_.rangeContaining(index);
        target = std::max(stretch.first, lower);
    }
    qsizetype f = lower;
    while (f <= std::min(length - 1, target)) {
        f = lineEnd(text, f);
        // A terminator at the very end opens an empty last line: "a\n" gets a start at 2, while
        // "a" gets none at 1.
        if (f == length && !text.endsWithTerminator()) break;
        addLineStart(f);
    }
    parsed_.add(lower, f);
    updateFirstUncoundedIndex();
}

qsizetype LineRangeCache::lineNumber(const LineTextSource& text, qsizetype index)
{
    // A start at index comes from the terminator before it, so nothing from index on has to be
    // asked for. Index 0 needs no scan at all.
    parseLineStarts(text, index - 1);
    return 1 + (std::upper_bound(lineStarts_.begin(), lineStarts_.end(), index) - lineStarts_.begin());
}

std::pair<qsizetype, qsizetype> LineRangeCache::lineRange(const LineTextSource& text, qsizetype location,
                                                           qsizetype length)
{
    const qsizetype end = location + length;
    parseLineStarts(text, end);
    auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), location);
    const qsizetype start = after == lineStarts_.begin() ? 0 : *std::prev(after);
    // In "ab\ncd\n" the range (0, 3) ends at the start 3 and stops there, giving {0, 3}. The empty
    // range (3, 0) needs the next start instead, or its line would come out empty; it gives {3,
    // 3}.
    auto stop = length > 0 ? std::lower_bound(lineStarts_.begin(), lineStarts_.end(), end)
                           : std::upper_bound(lineStarts_.begin(), lineStarts_.end(), end);
    const qsizetype stopIndex = stop == lineStarts_.end() ? text.length() : *stop;
    return {start, stopIndex - start};
}

qsizetype countLineNumber(QStringView text, qsizetype index)
{
    StringLineSource source(text);
    qsizetype line = 1;
    qsizetype pos = 0;
    while (true) {
        const qsizetype next = source.nextLineStart(pos, text.size());
        if (next < 0 || next > index) return line;
        ++line;
        pos = next;
    }
}

}  // namespace dravo
