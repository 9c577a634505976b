/*
 * Answers where lines start straight from a QTextDocument's blocks, in document positions.
 * nextLineStart walks block ends when lines are blocks, reads single characters over a short
 * range, and otherwise takes the text block by block. Soft breaks still occupy a position but end
 * no line.
 */
#include "editor/DocumentLineSource.h"

#include "editor/SoftBreaks.h"

#include <QTextBlock>
#include <QTextDocument>

namespace dravo {

namespace {
// Below this many characters a scan reads characters one by one rather than
// copying the block's text (a minified value is one block of many megabytes).
constexpr qsizetype shortScan = 512;
}  // namespace

qsizetype DocumentLineSource::length() const
{
    // Qt counts a final paragraph separator that is not part of the text, so an empty document
    // gives 0.
    return document_.characterCount() - 1;
}

bool DocumentLineSource::endsWithTerminator() const
{
    const qsizetype n = length();
    return n > 0 && isLineTerminator(document_.characterAt(int(n - 1))) &&
           !(mayHaveSoftBreaks_ && SoftBreaks::isSoftBreakAt(document_, n - 1));
}

// Returns the position after the first terminator in [from, limit), or -1. With blocks "ab" and
// "cd" the separator is at 2: limit 3 gives 3, limit 2 gives -1.
qsizetype DocumentLineSource::nextLineStart(qsizetype from, qsizetype limit) const
{
    limit = std::min(limit, length());
    if (from >= limit) return -1;
    if (!mayHaveInnerBreaks_) {
        for (QTextBlock block = document_.findBlock(int(from)); block.isValid() && block.next().isValid();
             block = block.next()) {
            // The block's length includes its separator: 0 + 3 - 1 = 2 for "ab".
            const qsizetype separator = block.position() + block.length() - 1;
            if (separator >= limit) return -1;
            if (!mayHaveSoftBreaks_ || !SoftBreaks::startsAfterSoftBreak(block.next())) return separator + 1;
        }
        return -1;
    }
    if (limit - from <= shortScan) {
        for (qsizetype i = from; i < limit; ++i) {
            if (!isLineTerminator(document_.characterAt(int(i)))) continue;
            if (mayHaveSoftBreaks_ && SoftBreaks::isSoftBreakAt(document_, i)) continue;
            return i + 1;
        }
        return -1;
    }
    for (QTextBlock block = document_.findBlock(int(from)); block.isValid() && block.position() < limit;
         block = block.next()) {
        const qsizetype start = block.position();
        const QString text = block.text();
        const qsizetype end = std::min(limit, start + text.size());
        // Only the first block can begin before from. If from is the separator itself, this loop
        // is empty and the check below handles it.
        for (qsizetype i = std::max(from, start); i < end; ++i)
            if (isLineTerminator(text[i - start])) return i + 1;
        // The block's own separator (absent after the last block).
        const qsizetype separator = start + text.size();
        if (separator < limit && block.next().isValid() &&
            !(mayHaveSoftBreaks_ && SoftBreaks::startsAfterSoftBreak(block.next())))
            return separator + 1;
    }
    return -1;
}

}  // namespace dravo
