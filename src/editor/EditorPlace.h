#pragma once

#include <QtGlobal>

#include <optional>
#include <utility>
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
        // In JSON (see placeOf), how many of the value's characters come
        // before the position.
        std::optional<qsizetype> valueCharacters;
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
    // In JSON, the text the place was taken in (its length and hash): a
    // text that differs from it takes the place by the value's characters.
    std::optional<std::pair<qsizetype, std::size_t>> jsonText;
    friend bool operator==(const EditorPlace&, const EditorPlace&) = default;
};

// The place in a text view, lines counted as its blocks. `json`: the text
// is JSON, which may come back formatted anew (a save read back, a document
// the server keeps in its own form): each position also counts the value's
// characters before it (every character of its strings, none of the white
// space between its tokens).
EditorPlace placeOf(const CotTextView& view, bool json = false);
// Puts the selections and the scroll of `place` back, clamped to the text.
// A JSON place in a view whose text is another than the one it was taken
// in puts each position after the same character of the value, the main
// caret as many lines from the top as it was.
void restorePlace(CotTextView& view, const EditorPlace& place);

} // namespace dravo
