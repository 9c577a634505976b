/*
 * Decides where an overlong line is cut into blocks and tells those cuts from real line ends when
 * the document is read back. The positions come from the plain text alone; whoever inserts the
 * pieces marks each separator with softFormat(), and plainFormat() takes the mark off. The reading
 * side depends only on that mark, found in the character format of the block after the separator.
 */
#include "editor/SoftBreaks.h"

#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>

namespace dravo::SoftBreaks {

namespace {
// U+2028 is not among them, so a line that holds one runs on and counts as a single line.
bool endsBlock(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar(QChar::ParagraphSeparator);
}

// The last user-perceived character boundary at or before p and after start;
// p itself when there is none (a piece must not be empty).
qsizetype boundaryAtOrBefore(QStringView text, qsizetype p, qsizetype start)
{
    // Only up to 64 code units on either side are examined, so a cut costs the same however long
    // the line is.
    constexpr qsizetype window = 64;
    const qsizetype from = std::max(start, p - window);
    const qsizetype to = std::min(text.size(), p + window);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.data() + from, to - from);
    graphemes.setPosition(p - from);
    if (graphemes.isAtBoundary()) return p;
    const qsizetype previous = graphemes.toPreviousBoundary();
    // A result of 0 is merely the edge of the window, and where the window begins at start it
    // would give an empty piece.
    return previous > 0 ? from + previous : p;
}
}  // namespace

QTextCharFormat softFormat()
{
    QTextCharFormat format;
    format.setProperty(property, true);
    return format;
}

QTextCharFormat plainFormat(QTextCharFormat format)
{
    format.clearProperty(property);
    return format;
}

bool startsAfterSoftBreak(const QTextBlock& block)
{
    // A block's character format is that of the separator before it. The first block has none,
    // hence the position test.
    return block.isValid() && block.position() > 0 && block.charFormat().hasProperty(property);
}

bool isSoftBreakAt(const QTextDocument& document, qsizetype index)
{
    if (document.characterAt(int(index)) != QChar(QChar::ParagraphSeparator)) return false;
    const QTextBlock next = document.findBlock(int(index + 1));
    return next.position() == index + 1 && startsAfterSoftBreak(next);
}

// With the default limits a line of 20000 letters without blanks or commas is cut at 4096, 8192,
// 12288 and 16384; the remaining 3616 fit in one piece.
std::vector<qsizetype> positionsFor(QStringView text, qsizetype lineLimit, qsizetype pieceLimit)
{
    std::vector<qsizetype> positions;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && !endsBlock(text[end])) ++end;
        if (end - i > lineLimit) {
            qsizetype start = i;
            while (end - start > pieceLimit) {
                qsizetype p = start + pieceLimit;
                // After a blank or a comma near the end of the piece reads
                // better than in the middle of a word.
                for (qsizetype k = p; k > start + pieceLimit * 7 / 8; --k) {
                    if (text[k - 1] == u' ' || text[k - 1] == u',') {
                        p = k;
                        break;
                    }
                }
                p = boundaryAtOrBefore(text, p, start);
                positions.push_back(p);
                start = p;
            }
        }
        i = end;
        // CR LF is stepped over as one terminator.
        if (i < n) i += text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n' ? 2 : 1;
    }
    return positions;
}

QString rawTextWithout(const QTextDocument& document, qsizetype from, qsizetype to, QStringView lineBreak,
                       QStringView prefix)
{
    QString out;
    out.reserve(prefix.size() + (to - from) * (lineBreak.size() > 1 ? 2 : 1));
    out += prefix;
    for (QTextBlock block = document.findBlock(int(from)); block.isValid() && block.position() < to;
         block = block.next()) {
        const qsizetype start = block.position();
        const QString text = block.text();
        const qsizetype first = std::max(from, start);
        const qsizetype last = std::min(to, start + text.size());
        if (last > first) out += QStringView(text).mid(first - start, last - first);
        const qsizetype separator = start + text.size();
        const QTextBlock next = block.next();
        // The last block has no separator after it, so nothing is added there. Blocks "ab", "cd"
        // (after a soft break) and "ef", read from 0 to 8, give "abcd", lineBreak, "ef".
        if (separator >= from && separator < to && next.isValid() && !startsAfterSoftBreak(next))
            out += lineBreak;
    }
    return out;
}

}  // namespace dravo::SoftBreaks
