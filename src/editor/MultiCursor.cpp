/*
 * Keeps several selections in order and carries one edit through all of them. An edit is first
 * collected with MultiEdit::replace, whose returned indexes the marks in after refer to;
 * applyMultiEdit then changes the document, turns the marks into positions and passes them through
 * normalizedSelections. Positions in the edit refer to the text before any replacement, so the
 * document must not change between collecting and applying.
 */
#include "editor/MultiCursor.h"

#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <numeric>

namespace dravo {

SelectionList normalizedSelections(std::vector<TextSelection> ranges, size_t main)
{
    SelectionList result;
    if (ranges.empty()) return result;
    main = std::min(main, ranges.size() - 1);
    // Indexes are sorted instead of the selections, so the main one can still be recognised by its
    // original index.
    std::vector<size_t> order(ranges.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const TextSelection& x = ranges[a];
        const TextSelection& y = ranges[b];
        return x.start() != y.start() ? x.start() < y.start() : x.end() < y.end();
    });
    for (const size_t i : order) {
        const TextSelection next = ranges[i];
        if (!result.ranges.empty()) {
            TextSelection& last = result.ranges.back();
            // Overlapping, a caret strictly inside, or the same caret twice.
            const bool merge = next.start() < last.end() || (next.start() == last.start() && next.end() == last.end());
            if (merge) {
                const int start = std::min(last.start(), next.start());
                const int end = std::max(last.end(), next.end());
                // The merged selection keeps the direction of the main one, or
                // of the one first in the text.
                const bool forward = i == main ? next.anchor <= next.position : last.anchor <= last.position;
                last = forward ? TextSelection{start, end} : TextSelection{end, start};
                if (i == main) result.main = result.ranges.size() - 1;
                continue;
            }
        }
        if (i == main) result.main = result.ranges.size();
        result.ranges.push_back(next);
    }
    return result;
}

// Compares with the last replacement only, so calls must come in ascending order. Deleting [3, 6)
// and then [5, 8) leaves one replacement [3, 8), and both calls return its index. Ranges that only
// touch stay separate.
size_t MultiEdit::replace(int from, int to, QString text)
{
    if (!replacements.empty() && from < replacements.back().to) {
        Replacement& last = replacements.back();
        last.from = std::min(last.from, from);
        last.to = std::max(last.to, to);
        last.text += text;
        return replacements.size() - 1;
    }
    replacements.push_back({from, to, std::move(text)});
    return replacements.size() - 1;
}

// A replacement of nothing by nothing does not count; it can still serve as a place for a mark.
bool MultiEdit::changesText() const
{
    return std::any_of(replacements.begin(), replacements.end(),
                       [](const Replacement& r) { return r.from != r.to || !r.text.isEmpty(); });
}

SelectionList applyMultiEdit(QTextDocument& document, const MultiEdit& edit, const TextInserter& insert)
{
    const size_t count = edit.replacements.size();
    // How long each replacement came out in the document (an inserter may
    // add soft breaks).
    std::vector<int> inserted(count, 0);
    QTextCursor cursor(&document);
    // Going backwards keeps the positions of the replacements still to come valid, as each change
    // moves only the text after it.
    for (size_t k = count; k-- > 0;) {
        const MultiEdit::Replacement& r = edit.replacements[k];
        if (r.from == r.to && r.text.isEmpty()) continue;
        cursor.setPosition(r.from);
        cursor.setPosition(r.to, QTextCursor::KeepAnchor);
        if (r.text.isEmpty())
            cursor.removeSelectedText();
        else
            insert(cursor, r.text);
        inserted[k] = cursor.position() - r.from;
    }
    // Now in ascending order, each start moves by what the earlier replacements added or removed.
    // Replacing [2, 4) by "abc" and inserting "x" at 6 gives the starts 2 and 7.
    std::vector<int> starts(count, 0);
    int shift = 0;
    for (size_t k = 0; k < count; ++k) {
        const MultiEdit::Replacement& r = edit.replacements[k];
        starts[k] = r.from + shift;
        shift += inserted[k] - (r.to - r.from);
    }
    // Qt counts the final paragraph separator as a character, so this is the last position a
    // cursor can take.
    const int last = document.characterCount() - 1;
    auto place = [&](const MultiEdit::Mark& mark) {
        if (mark.replacement >= count) return 0;
        const MultiEdit::Replacement& r = edit.replacements[mark.replacement];
        // An offset at the end of the new text is the end of what went in.
        const int offset = mark.offset >= r.text.size() ? inserted[mark.replacement] : mark.offset;
        return std::clamp(starts[mark.replacement] + offset, 0, last);
    };
    std::vector<TextSelection> after;
    after.reserve(edit.after.size());
    for (const MultiEdit::Selection& s : edit.after) after.push_back({place(s.anchor), place(s.position)});
    // Carets can meet once the text between them is gone, so the result is sorted and merged
    // again.
    return normalizedSelections(std::move(after), edit.main);
}

// "a\r\nb\n" gives "a" and "b", and "a\n\n" gives "a" and an empty line. An empty text gives one
// empty line, so the list is never empty.
QStringList pastedLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r' && c != QChar(QChar::ParagraphSeparator)) continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size() || lines.isEmpty()) lines.append(text.mid(start));
    return lines;
}

}  // namespace dravo
