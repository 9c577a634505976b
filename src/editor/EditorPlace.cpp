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
// with the count of the value's characters before it and whether the one
// there is one of them, until it returns false: every character inside a
// string, and outside them all but white space (which formatting changes).
// Block separators are none of them.
template <class Step>
void walkValueCharacters(QStringView text, Step step)
{
    qsizetype counted = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 0;; ++i) {
        if (i == text.size()) {
            step(i, counted, false);
            return;
        }
        const QChar c = text[i];
        bool counts = false;
        if (c == QChar::ParagraphSeparator || c == u'\n') {
        } else if (inString) {
            counts = true;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == u'"')
                inString = false;
        } else if (c != u' ' && c != u'\t' && c != u'\r') {
            counts = true;
            inString = c == u'"';
        }
        if (!step(i, counted, counts))
            return;
        counted += counts ? 1 : 0;
    }
}

std::pair<qsizetype, std::size_t> textKey(QStringView text)
{
    return {text.size(), std::size_t(qHash(text))};
}

// The offsets of `place`'s positions in a text that differs from the one it
// was taken in, by the value's characters before them: a caret, and the end
// of a selection, right after the same character; the start of a selection
// right before the character that followed it.
std::vector<std::pair<int, int>> offsetsByValue(QStringView text, const EditorPlace& place)
{
    struct Wanted {
        qsizetype count;
        bool before;
        int found = -1;
    };
    std::vector<Wanted> wanted;
    for (const EditorPlace::Selection& selection : place.selections) {
        const qsizetype anchor = selection.anchor.valueCharacters.value_or(0);
        const qsizetype caret = selection.caret.valueCharacters.value_or(0);
        wanted.push_back({anchor, anchor < caret});
        wanted.push_back({caret, caret < anchor});
    }
    std::vector<Wanted*> sorted;
    for (Wanted& w : wanted)
        sorted.push_back(&w);
    std::sort(sorted.begin(), sorted.end(), [](const Wanted* a, const Wanted* b) { return a->count < b->count; });
    std::size_t left = sorted.size();
    std::size_t from = 0;
    walkValueCharacters(text, [&](qsizetype at, qsizetype counted, bool counts) {
        while (from < sorted.size() && sorted[from]->found >= 0)
            ++from;
        for (std::size_t i = from; i < sorted.size(); ++i) {
            Wanted* w = sorted[i];
            if (w->count > counted)
                break;
            if (w->found < 0 && (!w->before || counts || at == text.size())) {
                w->found = int(at);
                --left;
            }
        }
        return left > 0;
    });
    std::vector<std::pair<int, int>> offsets;
    for (std::size_t i = 0; i + 1 < wanted.size(); i += 2)
        offsets.emplace_back(wanted[i].found < 0 ? int(text.size()) : wanted[i].found,
                             wanted[i + 1].found < 0 ? int(text.size()) : wanted[i + 1].found);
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
        walkValueCharacters(text, [&](qsizetype at, qsizetype counted, bool) {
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
