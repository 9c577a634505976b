#pragma once

#include <QtGlobal>

#include <vector>

class QAbstractScrollArea;

namespace dravo {

class CotTextView;

// Where the user is in an editor: every selection (an anchor and a caret,
// each a line and a column; a hex editor's bytes are one line) and the
// scroll position. An editor built anew for the value, or refilled with it,
// takes it back; a place beyond the new text is clamped to it.
struct EditorPlace {
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        friend bool operator==(const Position&, const Position&) = default;
    };
    struct Selection {
        Position anchor;
        Position caret;
        friend bool operator==(const Selection&, const Selection&) = default;
    };
    std::vector<Selection> selections;
    // The selection the view's own caret is (input methods and scrolling follow it).
    std::size_t main = 0;
    // The first line (or row) in sight, and the horizontal scroll.
    qsizetype firstLine = 0;
    int horizontal = 0;
    friend bool operator==(const EditorPlace&, const EditorPlace&) = default;
};

// The place in a text view, lines counted as its blocks.
EditorPlace placeOf(const CotTextView& view);
// Puts the selections and the scroll of `place` back, clamped to the text.
void restorePlace(CotTextView& view, const EditorPlace& place);

} // namespace dravo
