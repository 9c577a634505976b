#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace dravo {

// The console text cut into user-perceived characters (extended grapheme
// clusters). The console counts positions in characters; Qt's text widgets
// count UTF-16 units, so every position crosses this table on its way.
class QueryText {
public:
    QueryText() : starts_{0} {}
    explicit QueryText(const QString& text);

    const QString& text() const { return text_; }
    qint64 size() const { return qint64(starts_.size()) - 1; }
    // The character at `index` (0 ≤ index < size()) as a view into the text.
    QStringView at(qint64 index) const
    {
        return QStringView(text_).mid(starts_[std::size_t(index)],
                                      starts_[std::size_t(index) + 1] - starts_[std::size_t(index)]);
    }
    // First Unicode scalar of the character at `index`.
    char32_t firstScalar(qint64 index) const;

    // UTF-16 offset of a character position (clamped to 0..size()).
    int utf16Offset(qint64 position) const;
    // The character position that holds the UTF-16 offset; an offset inside a
    // character gives that character's start, one past the end gives size().
    qint64 position(int utf16Offset) const;

private:
    QString text_;
    // UTF-16 offset where each character starts, then the text's length.
    std::vector<int> starts_;
};

} // namespace dravo
