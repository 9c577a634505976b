#include "editor/EditorPlace.h"

#include "editor/CotTextView.h"

#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <climits>

namespace dravo {

namespace {

EditorPlace::Position positionIn(const QTextDocument& document, int at)
{
    const QTextBlock block = document.findBlock(at);
    if (!block.isValid())
        return {};
    return {block.blockNumber(), at - block.position()};
}

int offsetIn(const QTextDocument& document, const EditorPlace::Position& position)
{
    QTextBlock block = document.findBlockByNumber(int(std::clamp<qsizetype>(position.line, 0, document.blockCount() - 1)));
    if (!block.isValid())
        block = document.lastBlock();
    // A line shorter now: the caret goes to its end.
    return block.position() + int(std::clamp<qsizetype>(position.column, 0, block.length() - 1));
}

// Walks a view's raw text of JSON, telling `step` each index (and the end)
// with the count of the value's characters before it, until it returns
// false: every character inside a string, and outside them all but white
// space (which formatting changes). Block separators are none of them.
template <class Step>
void walkValueCharacters(QStringView text, Step step)
{
    qsizetype counted = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0;; ++i) {
        if (!step(i, counted) || i == text.size())
            return;
        const QChar c = text[i];
        if (c == QChar::ParagraphSeparator || c == u'\n')
            continue;
        if (inString) {
            ++counted;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
        } else if (c != u' ' && c != u'\t' && c != u'\r') {
            ++counted;
            inString = c == u'"';
        }
    }
}

std::pair<qsizetype, std::size_t> textKey(QStringView text)
{
    return {text.size(), std::size_t(qHash(text))};
}

// The offsets of `place`'s positions in a text that differs from the one it
// was taken in: after as many of the value's characters as before.
std::vector<std::pair<int, int>> offsetsByValue(QStringView text, const EditorPlace& place)
{
    std::vector<qsizetype> wanted;
    for (const EditorPlace::Selection& selection : place.selections)
        for (const EditorPlace::Position& position : {selection.anchor, selection.caret})
            wanted.push_back(position.valueCharacters.value_or(0));
    std::vector<qsizetype> sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    std::vector<qsizetype> found(sorted.size(), text.size());
    std::size_t next = 0;
    walkValueCharacters(text, [&](qsizetype at, qsizetype counted) {
        while (next < sorted.size() && sorted[next] <= counted)
            found[next++] = at;
        return next < sorted.size();
    });
    const auto offsetOf = [&](qsizetype count) {
        return int(found[std::size_t(std::lower_bound(sorted.begin(), sorted.end(), count) - sorted.begin())]);
    };
    std::vector<std::pair<int, int>> offsets;
    for (std::size_t i = 0; i + 1 < wanted.size(); i += 2)
        offsets.emplace_back(offsetOf(wanted[i]), offsetOf(wanted[i + 1]));
    return offsets;
}

} // namespace

EditorPlace placeOf(const CotTextView& view, bool json)
{
    EditorPlace place;
    const QTextDocument& document = *view.document();
    const SelectionList list = view.selections();
    for (const TextSelection& selection : list.ranges)
        place.selections.push_back({positionIn(document, selection.anchor), positionIn(document, selection.position)});
    place.main = list.main;
    place.firstLine = view.verticalScrollBar()->value();
    place.horizontal = view.horizontalScrollBar()->value();
    if (json) {
        const QString text = document.toRawText();
        place.jsonText = textKey(text);
        std::vector<std::pair<int, EditorPlace::Position*>> positions;
        for (std::size_t i = 0; i < list.ranges.size(); ++i) {
            positions.emplace_back(list.ranges[i].anchor, &place.selections[i].anchor);
            positions.emplace_back(list.ranges[i].position, &place.selections[i].caret);
        }
        std::sort(positions.begin(), positions.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t next = 0;
        walkValueCharacters(text, [&](qsizetype at, qsizetype counted) {
            while (next < positions.size() && positions[next].first <= at)
                positions[next++].second->valueCharacters = counted;
            return next < positions.size();
        });
    }
    return place;
}

void restorePlace(CotTextView& view, const EditorPlace& place)
{
    if (place.selections.empty())
        return;
    const QTextDocument& document = *view.document();
    SelectionList list;
    list.main = std::min(place.main, place.selections.size() - 1);
    qsizetype firstLine = place.firstLine;
    int horizontal = place.horizontal;
    const QString text = place.jsonText ? document.toRawText() : QString();
    if (place.jsonText && textKey(text) != *place.jsonText) {
        // Formatted anew: each position goes after the same character of
        // the value, and the main caret stays as far from the top.
        const int last = document.characterCount() - 1;
        for (const auto& [anchor, caret] : offsetsByValue(text, place))
            list.ranges.push_back({std::min(anchor, last), std::min(caret, last)});
        const qsizetype caretLine = document.findBlock(list.ranges[list.main].position).blockNumber();
        firstLine = std::max<qsizetype>(0, caretLine - (place.selections[list.main].caret.line - place.firstLine));
        horizontal = 0;
    } else {
        for (const EditorPlace::Selection& selection : place.selections)
            list.ranges.push_back({offsetIn(document, selection.anchor), offsetIn(document, selection.caret)});
    }
    view.setSelections(list);
    // The scroll the user left, as far as the text reaches now; once more
    // when the view has been laid out in its place (its scroll range is
    // known only then).
    const auto scroll = [view = QPointer<CotTextView>(&view), firstLine, horizontal] {
        if (!view)
            return;
        view->verticalScrollBar()->setValue(int(std::min<qsizetype>(firstLine, INT_MAX)));
        view->horizontalScrollBar()->setValue(horizontal);
    };
    scroll();
    QTimer::singleShot(0, &view, scroll);
}

} // namespace dravo
