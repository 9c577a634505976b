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

} // namespace

EditorPlace placeOf(const CotTextView& view)
{
    EditorPlace place;
    const QTextDocument& document = *view.document();
    const SelectionList list = view.selections();
    for (const TextSelection& selection : list.ranges)
        place.selections.push_back({positionIn(document, selection.anchor), positionIn(document, selection.position)});
    place.main = list.main;
    place.firstLine = view.verticalScrollBar()->value();
    place.horizontal = view.horizontalScrollBar()->value();
    return place;
}

void restorePlace(CotTextView& view, const EditorPlace& place)
{
    if (place.selections.empty())
        return;
    const QTextDocument& document = *view.document();
    SelectionList list;
    for (const EditorPlace::Selection& selection : place.selections)
        list.ranges.push_back({offsetIn(document, selection.anchor), offsetIn(document, selection.caret)});
    list.main = std::min(place.main, list.ranges.size() - 1);
    view.setSelections(list);
    // The scroll the user left, as far as the text reaches now; once more
    // when the view has been laid out in its place (its scroll range is
    // known only then).
    const auto scroll = [view = QPointer<CotTextView>(&view), place] {
        if (!view)
            return;
        view->verticalScrollBar()->setValue(int(std::min<qsizetype>(place.firstLine, INT_MAX)));
        view->horizontalScrollBar()->setValue(place.horizontal);
    };
    scroll();
    QTimer::singleShot(0, &view, scroll);
}

} // namespace dravo
