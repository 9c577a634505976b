/*
 * Indexes the lines of a large text once and then serves single lines from it without converting
 * the whole. fromUtf8 keeps the bytes as they are and fromText keeps a UTF-16 string; both record
 * the offset at which each line begins, in bytes or in code units. Callers ask in UTF-16 units
 * within a line, so for UTF-8 each question is translated to bytes first. Long UTF-8 lines carry
 * marks at regular byte distances, which spare that translation a scan from the line's beginning.
 */
#include "editor/PlainLines.h"

#include "editor/LineRangeCache.h"

#include <algorithm>

namespace dravo {

namespace {

// The UTF-16 length of UTF-8 bytes: one unit a character, two for those
// of four bytes.
qsizetype utf16Length(const uchar* p, qsizetype n)
{
    // Continuation bytes add nothing, so a character counts where its first byte lies. Characters
    // of two, three and four bytes in a row give 1 + 1 + 2 = 4 units.
    qsizetype units = 0;
    for (qsizetype i = 0; i < n; ++i)
        units += ((p[i] & 0xC0) != 0x80) + (p[i] >= 0xF0);
    return units;
}

// The byte offset in p[0, n) of the character that holds UTF-16 unit
// `unit`, and the units before that character.
std::pair<qsizetype, qsizetype> byteOfUnit(const uchar* p, qsizetype n, qsizetype unit)
{
    // A unit in the middle of a surrogate pair gives the pair's character: for "a" followed by a
    // four-byte character, unit 2 returns byte 1 with 1 unit before it. A unit past the end
    // returns n and the total.
    qsizetype units = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if ((p[i] & 0xC0) == 0x80) continue;
        const qsizetype width = 1 + (p[i] >= 0xF0);
        if (units + width > unit) return {i, units};
        units += width;
    }
    return {n, units};
}

}  // namespace

// Returns null when stopped. Line offsets are narrowed to 32 bits, so the input has to stay below
// 4 GiB.
std::shared_ptr<const PlainLines> PlainLines::fromUtf8(QByteArray utf8, std::shared_ptr<const void> keeper,
                                                       const std::atomic<bool>* stop)
{
    std::shared_ptr<PlainLines> lines(new PlainLines);
    const auto* p = reinterpret_cast<const uchar*>(utf8.constData());
    const qsizetype n = utf8.size();
    const qsizetype begin = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    lines->starts_.push_back(quint32(begin));
    qsizetype lineBegin = begin;
    qsizetype longest = 0;
    qsizetype total = 0;
    // Closes the line that ends at end and opens the next one at next; the two differ by the
    // terminator's bytes.
    auto endLine = [&](qsizetype end, qsizetype next) {
        qsizetype length = 0;
        if (end - lineBegin >= longLineBytes) {
            LongLine long_;
            long_.line = qsizetype(lines->starts_.size()) - 1;
            long_.unitsBefore.reserve(std::size_t((end - lineBegin) / markSpacing + 1));
            // Notes how many units come before each mark. A mark may fall inside a character; that
            // character was counted with its first byte, before the mark, so the pieces still add
            // up to the line's length.
            for (qsizetype at = lineBegin; at < end; at += markSpacing) {
                long_.unitsBefore.push_back(quint32(length));
                length += utf16Length(p + at, std::min(markSpacing, end - at));
            }
            long_.length = length;
            lines->longLines_.push_back(std::move(long_));
        } else {
            length = utf16Length(p + lineBegin, end - lineBegin);
        }
        longest = std::max(longest, length);
        // Every terminator is one code unit, CR LF two.
        total += length + (next - end == 2 && p[end] == 0x0D ? 2 : 1);
        lines->starts_.push_back(quint32(next));
        lineBegin = next;
    };
    for (qsizetype i = begin; i < n; ++i) {
        const uchar b = p[i];
        // Bytes that can neither be nor begin a terminator are passed over here: besides the
        // control characters, only 0xC2 (NEL) and 0xE2 (U+2028 and U+2029) can lead to one.
        if (b > 0x0D && b != 0xC2 && b != 0xE2) continue;
        if ((i & 0xFFFFF) == 0 && stop && stop->load(std::memory_order_relaxed)) return nullptr;
        if (b >= 0x0A && b <= 0x0D) {
            const qsizetype next = b == 0x0D && i + 1 < n && p[i + 1] == 0x0A ? i + 2 : i + 1;
            endLine(i, next);
            i = next - 1;
        } else if (b == 0xC2 && i + 1 < n && p[i + 1] == 0x85) {
            endLine(i, i + 2);
            ++i;
        } else if (b == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
            endLine(i, i + 3);
            i += 2;
        }
    }
    // The last line, as the others (endLine counts a terminator after it).
    endLine(n, n);
    // Removes the start that endLine added after the last line. The terminator it counted is taken
    // off the total below: "a\r\nb" adds up to 3 + 2 = 5, and its length is 4.
    lines->starts_.pop_back();
    if (stop && stop->load()) return nullptr;
    lines->textLength_ = total - 1;
    lines->starts_.shrink_to_fit();
    lines->longest_ = longest;
    lines->isUtf8_ = true;
    lines->utf8_ = std::move(utf8);
    lines->keeper_ = std::move(keeper);
    return lines;
}

// Offsets count from the front of the given string, mark included, so with a byte-order mark the
// first line starts at 1 while the text length leaves the mark out.
std::shared_ptr<const PlainLines> PlainLines::fromText(QString text, const std::atomic<bool>* stop)
{
    std::shared_ptr<PlainLines> lines(new PlainLines);
    const auto* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    const qsizetype begin = n > 0 && p[0] == 0xFEFF ? 1 : 0;
    lines->starts_.push_back(quint32(begin));
    qsizetype lineBegin = begin;
    qsizetype longest = 0;
    for (qsizetype i = begin; i < n; ++i) {
        // A cheap test that passes over most characters; isLineTerminator then decides, as a tab,
        // for one, gets through it.
        if (p[i] > 0x0D && p[i] != 0x85 && p[i] != 0x2028 && p[i] != 0x2029) continue;
        if (!isLineTerminator(QChar(p[i]))) continue;
        if ((i & 0xFFFFF) == 0 && stop && stop->load(std::memory_order_relaxed)) return nullptr;
        const qsizetype next = p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n' ? i + 2 : i + 1;
        longest = std::max(longest, i - lineBegin);
        lines->starts_.push_back(quint32(next));
        lineBegin = next;
        i = next - 1;
    }
    // The last line has no terminator to end it in the loop, so it is measured here.
    longest = std::max(longest, n - lineBegin);
    if (stop && stop->load()) return nullptr;
    lines->textLength_ = n - begin;
    lines->starts_.shrink_to_fit();
    lines->longest_ = longest;
    lines->text_ = std::move(text);
    return lines;
}

// Only starts are stored, so the end is found by stepping back over the terminator before the next
// start. In UTF-8 its last byte tells its length: 0x85 ends a two-byte NEL, 0xA8 and 0xA9 end
// three-byte separators, and 0x0A needs a look for a CR before it.
qsizetype PlainLines::lineEnd(qsizetype line) const
{
    if (line + 1 >= lineCount()) return size();
    const qsizetype next = lineStart(line + 1);
    if (isUtf8_) {
        const auto* p = reinterpret_cast<const uchar*>(utf8_.constData());
        switch (p[next - 1]) {
        case 0x0A:
            return next >= 2 && p[next - 2] == 0x0D && next - 2 >= lineStart(line) ? next - 2 : next - 1;
        case 0x85:
            return next - 2;
        case 0xA8:
        case 0xA9:
            return next - 3;
        default:
            return next - 1;
        }
    }
    if (text_[next - 1] == u'\n' && next >= 2 && text_[next - 2] == u'\r' && next - 2 >= lineStart(line))
        return next - 2;
    return next - 1;
}

// Long lines were appended in line order while scanning, so they can be searched by halves. Null
// means the line has no marks and must be scanned from its start.
const PlainLines::LongLine* PlainLines::longLine(qsizetype line) const
{
    const auto at = std::lower_bound(longLines_.begin(), longLines_.end(), line,
                                     [](const LongLine& long_, qsizetype l) { return long_.line < l; });
    return at != longLines_.end() && at->line == line ? &*at : nullptr;
}

// Both results count from the start of the line. It reads the UTF-8 bytes, so it must not be used
// for a text made by fromText.
std::pair<qsizetype, qsizetype> PlainLines::byteOfUnitInLine(qsizetype line, qsizetype unit) const
{
    const auto* p = reinterpret_cast<const uchar*>(utf8_.constData()) + lineStart(line);
    const qsizetype n = lineEnd(line) - lineStart(line);
    qsizetype from = 0;
    qsizetype unitsBefore = 0;
    if (const LongLine* long_ = longLine(line)) {
        // The last mark at or before the unit: the character that holds it
        // begins at or after the mark.
        const quint64 wanted = quint64(std::max<qsizetype>(unit, 0));
        const auto mark = std::upper_bound(long_->unitsBefore.begin(), long_->unitsBefore.end(), wanted,
                                           [](quint64 u, quint32 before) { return u < before; });
        // The first mark has 0 units before it and wanted is not negative, so the search ends past
        // it and k cannot underflow. With marks at 0, 900 and 1700 units, unit 1000 gives k = 1
        // and leaves 100 units to scan.
        const std::size_t k = std::size_t(mark - long_->unitsBefore.begin()) - 1;
        from = qsizetype(k) * markSpacing;
        unitsBefore = long_->unitsBefore[k];
    }
    const auto [byte, units] = byteOfUnit(p + from, n - from, unit - unitsBefore);
    return {from + byte, unitsBefore + units};
}

// In UTF-16 units without the terminator. Long lines answer from the length stored while scanning;
// other UTF-8 lines are counted each time.
qsizetype PlainLines::lineLength(qsizetype line) const
{
    if (line < 0 || line >= lineCount()) return 0;
    const qsizetype start = lineStart(line);
    const qsizetype end = lineEnd(line);
    if (!isUtf8_) return end - start;
    if (const LongLine* long_ = longLine(line)) return long_->length;
    return utf16Length(reinterpret_cast<const uchar*>(utf8_.constData()) + start, end - start);
}

// A negative count means up to the end of the line. The terminator is not included, and a start
// past the end gives an empty string.
QString PlainLines::text(qsizetype line, qsizetype from, qsizetype count) const
{
    if (line < 0 || line >= lineCount()) return {};
    const qsizetype start = lineStart(line);
    const qsizetype end = lineEnd(line);
    from = std::max<qsizetype>(from, 0);
    if (!isUtf8_) {
        const QStringView whole = QStringView(text_).sliced(start, end - start);
        if (from >= whole.size()) return {};
        return whole.sliced(from, count < 0 ? whole.size() - from : std::min(count, whole.size() - from)).toString();
    }
    // Only the characters asked for are decoded.
    const auto* p = reinterpret_cast<const uchar*>(utf8_.constData()) + start;
    const qsizetype n = end - start;
    const auto [firstByte, unitsBefore] = byteOfUnitInLine(line, from);
    qsizetype lastByte = n;
    if (count >= 0) {
        const auto [after, unitsThere] = byteOfUnit(p + firstByte, n - firstByte, from - unitsBefore + count);
        // The character holding the last unit asked for is taken whole.
        lastByte = firstByte + after;
        // The range ends between the two halves of a surrogate pair. For "a" and a four-byte
        // character with count 2, the search stops at byte 1 with 1 unit, so the character's bytes
        // are added and the surplus half is cut off after decoding.
        if (unitsThere < from - unitsBefore + count && lastByte < n) {
            ++lastByte;
            while (lastByte < n && (p[lastByte] & 0xC0) == 0x80) ++lastByte;
        }
    }
    const QString decoded =
        QString::fromUtf8(reinterpret_cast<const char*>(p + firstByte), lastByte - firstByte);
    // Is 1 when from points at the second half of a surrogate pair, whose character had to be
    // decoded from its first byte.
    const qsizetype skip = from - unitsBefore;
    if (skip >= decoded.size()) return {};
    return decoded.sliced(skip, count < 0 ? decoded.size() - skip : std::min(count, decoded.size() - skip));
}

// Gives the terminator exactly as it stands in the text, so lines can be joined again unchanged.
// The last line has none and gets LF, as does a line out of range.
QString PlainLines::lineBreak(qsizetype line) const
{
    if (line < 0 || line + 1 >= lineCount()) return QStringLiteral("\n");
    const qsizetype end = lineEnd(line);
    const qsizetype next = lineStart(line + 1);
    if (isUtf8_) return QString::fromUtf8(utf8_.constData() + end, next - end);
    return text_.sliced(end, next - end);
}

}  // namespace dravo
