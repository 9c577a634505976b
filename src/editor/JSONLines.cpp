/*
 * Serves single lines of formatted JSON while holding only the source bytes, a sparse list of
 * marks and a few formatted blocks. make fills in all the totals and marks before the object is
 * handed out as const; after that only the cache changes, under its mutex. Line queries go through
 * lineText, which finds the block by division, gets it from block and returns a view into its
 * text. The caller's holder shares ownership of that block, so the view survives the block's
 * removal from the cache.
 */
#include "editor/JSONLines.h"

#include "editor/JSONHighlighter.h"
#include "editor/JSONTokenScanner.h"
#include "editor/SoftBreaks.h"

namespace dravo {

std::shared_ptr<const JSONLines> JSONLines::make(QByteArray utf8, std::shared_ptr<const void> keeper,
                                                 bool parseUnicodeSequence, QStringView indent,
                                                 const std::atomic<bool>* stop)
{
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<JSONLines> lines(new JSONLines);
    lines->indent_ = indent.toString();
    lines->parseUnicodeSequence_ = parseUnicodeSequence;
    qsizetype count = 0;
    qsizetype longest = 0;
    qsizetype total = 0;
    // The first mark stands for the start of the text and is never read.
    lines->marks_.push_back({});
    // The callback runs once for each line that ends in a break; the last line has none, and its
    // length is the return value. That is why the count gets 1 added and last is folded into the
    // totals afterwards.
    const qsizetype last = JSONFormatter::scanLinesUtf8(
        QByteArrayView(utf8), indent, parseUnicodeSequence,
        [&](qsizetype length, const JSONFormatter::LineBreak& end) {
            longest = std::max(longest, length);
            // The added 1 is the newline: lines of 1, 8 and 1 units give 2 + 9 + 1 = 12.
            total += length + 1;
            // After 256 breaks the next line is number 256, the first of block 1, so marks_[1] is
            // stored at that moment.
            if (++count % blockLength == 0) lines->marks_.push_back(end);
        },
        stop);
    if (last < 0) return nullptr;
    lines->marks_.shrink_to_fit();
    lines->lineCount_ = count + 1;
    lines->longest_ = std::max(longest, last);
    lines->textLength_ = total + last;
    // Moved only now, because the scan above reads through a view of utf8.
    lines->bytes_ = std::move(utf8);
    lines->keeper_ = std::move(keeper);
    return lines;
}

// The index must have a mark, which lineText ensures by checking the line first. Two threads that
// miss the same block may both format it; each gets a complete block of equal content.
std::shared_ptr<const JSONLines::Block> JSONLines::block(qsizetype index) const
{
    {
        std::lock_guard lock(cacheMutex_);
        for (const auto& cached : cache_)
            if (cached && cached->index == index) return cached;
    }
    // Made outside the lock: other threads read other blocks meanwhile.
    auto made = std::make_shared<Block>();
    made->index = index;
    made->text = JSONFormatter::linesUtf8(QByteArrayView(bytes_),
                                          index == 0 ? std::nullopt : std::optional(marks_[std::size_t(index)]),
                                          blockLength, indent_, parseUnicodeSequence_);
    made->starts.push_back(0);
    for (qsizetype i = 0; i < made->text.size(); ++i)
        if (made->text[i] == u'\n') made->starts.push_back(i + 1);
    made->starts.push_back(made->text.size() + 1);
    std::lock_guard lock(cacheMutex_);
    // The slots are filled in turn, so the block made longest ago is replaced, however recently it
    // was read.
    cache_[nextSlot_] = made;
    nextSlot_ = (nextSlot_ + 1) % cache_.size();
    return made;
}

// The view points into the block's text, so holder must live as long as the view is used.
QStringView JSONLines::lineText(qsizetype line, std::shared_ptr<const Block>& holder) const
{
    if (line < 0 || line >= lineCount_) return {};
    holder = block(line / blockLength);
    const std::size_t at = std::size_t(line % blockLength);
    if (at + 1 >= holder->starts.size()) return {};
    const qsizetype start = holder->starts[at];
    const qsizetype end = holder->starts[at + 1] - 1;
    return QStringView(holder->text).sliced(start, end - start);
}

qsizetype JSONLines::lineLength(qsizetype line) const
{
    std::shared_ptr<const Block> holder;
    return lineText(line, holder).size();
}

QString JSONLines::text(qsizetype line, qsizetype from, qsizetype count) const
{
    std::shared_ptr<const Block> holder;
    const QStringView whole = lineText(line, holder);
    // Clamped first, so that available cannot be negative. On a line of 10 units, from 8 with
    // count 5 gives 2 units, and a negative count takes the rest.
    from = std::clamp<qsizetype>(from, 0, whole.size());
    const qsizetype available = whole.size() - from;
    return whole.sliced(from, count < 0 ? available : std::min(count, available)).toString();
}

std::pair<qsizetype, qsizetype> JSONLines::codeViewPosition(qsizetype line, qsizetype column) const
{
    const auto isInnerBreak = [](QChar c) {
        return c.unicode() == 0x85 || c.unicode() == 0x2028 || c.unicode() == 0x2029;
    };
    line = std::clamp<qsizetype>(line, 0, lineCount_ - 1);
    const qsizetype first = line - line % blockLength;
    // The mark carries the inner breaks counted up to its block, so only the lines from the
    // block's start need reading.
    qsizetype breaks = first == 0 ? 0 : marks_[std::size_t(line / blockLength)].innerBreaks;
    std::shared_ptr<const Block> holder;
    for (qsizetype before = first; before < line; ++before)
        for (const QChar c : lineText(before, holder))
            breaks += isInnerBreak(c);
    const QStringView text = lineText(line, holder);
    column = std::clamp<qsizetype>(column, 0, text.size());
    qsizetype codeColumn = column;
    // Only breaks before the column count. With a break at index 2, column 5 moves one line down
    // to column 5 - 2 - 1 = 2, while column 2 stays on the upper line.
    for (qsizetype i = 0; i < column; ++i) {
        if (isInnerBreak(text[i])) {
            ++breaks;
            codeColumn = column - i - 1;
        }
    }
    return {line + breaks, codeColumn};
}

QList<QTextLayout::FormatRange> JSONLines::formats(qsizetype line, qsizetype from, const QString& shown,
                                                  const QPalette& palette) const
{
    std::shared_ptr<const Block> holder;
    const QStringView whole = lineText(line, holder);
    // The editor leaves lines it cuts into pieces uncoloured.
    if (whole.size() > SoftBreaks::lineLengthLimit || shown.isEmpty()) return {};
    const qsizetype to = from + shown.size();
    QList<QTextLayout::FormatRange> ranges;
    std::array<std::optional<QColor>, 4> colors;
    // Scanned from the line's start even when from is larger, since a piece that begins inside a
    // string literal would otherwise be read as other tokens.
    for (const JSONToken& token : scanJSONTokens(whole, 0, to)) {
        // Ranges are clipped to the shown piece and counted from its start: a token over 10 to 30,
        // shown from 15 to 25, becomes {0, 10}.
        const qsizetype start = std::max(token.start, from);
        const qsizetype end = std::min(token.start + token.length, to);
        if (end <= start) continue;
        QTextCharFormat format;
        auto& color = colors[std::size_t(token.kind)];
        // Looked up at the first token of its kind, so a call asks for each colour at most once.
        if (!color) color = JSONHighlighter::defaultColor(token.kind, palette);
        format.setForeground(*color);
        ranges.append({int(start - from), int(end - start), format});
    }
    return ranges;
}

}  // namespace dravo
