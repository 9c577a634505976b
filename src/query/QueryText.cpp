/*
 * Builds a table of the UTF-16 offsets where characters start, once per text; the lookups then
 * index it to go from character to offset and search it to go back.
 */
#include "query/QueryText.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace dravo {

QueryText::QueryText(const QString& text) : text_(text)
{
    const qsizetype n = text_.size();
    starts_.reserve(std::size_t(n) + 1);
    const QChar* units = text_.constData();
    const bool ascii = std::all_of(units, units + n, [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        // Among ASCII characters only a carriage return and a line feed join.
        for (qsizetype i = 0; i < n; ++i) {
            starts_.push_back(int(i));
            if (units[i] == u'\r' && i + 1 < n && units[i + 1] == u'\n')
                ++i;
        }
    } else {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
        qsizetype at = 0;
        while (at < n) {
            starts_.push_back(int(at));
            at = finder.toNextBoundary();
            if (at < 0)
                break;
        }
    }
    // The closing entry gives the last character its end and makes size() a valid position; an
    // empty text holds just {0}.
    starts_.push_back(int(n));
}

char32_t QueryText::firstScalar(qint64 index) const
{
    const QStringView c = at(index);
    if (c.size() >= 2 && c[0].isHighSurrogate() && c[1].isLowSurrogate())
        return QChar::surrogateToUcs4(c[0], c[1]);
    return c.isEmpty() ? 0 : c[0].unicode();
}

int QueryText::utf16Offset(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, size());
    return starts_[std::size_t(position)];
}

qint64 QueryText::position(int utf16Offset) const
{
    if (utf16Offset <= 0)
        return 0;
    if (utf16Offset >= starts_.back())
        return size();
    // The first start beyond the offset is one past the character holding it: for "a\r\nb" starts_
    // is {0, 1, 3, 4}, so offset 2 finds index 2 and gives 1.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), utf16Offset);
    return qint64(it - starts_.begin()) - 1;
}

} // namespace dravo
