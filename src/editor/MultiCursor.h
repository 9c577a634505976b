#pragma once

#include <QString>

#include <functional>
#include <vector>

class QTextCursor;
class QTextDocument;

namespace dravo {

// One selection of a text view: where it was started and where its caret is
// (equal for a caret without a selection). Document positions.
struct TextSelection {
    int anchor = 0;
    int position = 0;
    int start() const { return anchor < position ? anchor : position; }
    int end() const { return anchor < position ? position : anchor; }
    bool isEmpty() const { return anchor == position; }
    friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// Every selection of a view in document order, one of them the main one
// (the view's own cursor: input methods, scrolling and the find panel follow
// it).
struct SelectionList {
    std::vector<TextSelection> ranges;
    size_t main = 0;
    size_t size() const { return ranges.size(); }
    friend bool operator==(const SelectionList&, const SelectionList&) = default;
};

// Sorts the selections and merges those that overlap, a caret inside a
// selection and carets at one place; selections that only touch stay apart.
// The main one is what the given main became.
SelectionList normalizedSelections(std::vector<TextSelection> ranges, size_t main);

// An edit made at several selections at once, worked out before the text
// changes (the line services only learn of the edit once it is over):
// replacements in ascending order that do not overlap, and where each
// selection ends up, given by the replacement it lies in and an offset into
// that replacement's new text.
struct MultiEdit {
    struct Replacement {
        int from = 0;
        int to = 0;
        QString text;
    };
    struct Mark {
        size_t replacement = 0;
        int offset = 0;
    };
    struct Selection {
        Mark anchor;
        Mark position;
    };
    std::vector<Replacement> replacements;
    std::vector<Selection> after;
    size_t main = 0;

    // Adds a replacement and gives its index. A replacement that overlaps
    // the last one is merged into it (two carets whose deletions meet).
    size_t replace(int from, int to, QString text);
    bool changesText() const;
};

// Puts the text into the document at the cursor (which holds the range to
// replace) and leaves the cursor after it.
using TextInserter = std::function<void(QTextCursor&, const QString&)>;

// Makes the replacements with one cursor, from the last to the first, inside
// whatever edit block the caller has open, and gives the selections after
// them. Other cursors on the document move with every replacement, so
// callers that keep many take them off first.
SelectionList applyMultiEdit(QTextDocument& document, const MultiEdit& edit, const TextInserter& insert);

// Splits pasted text into lines (LF, CR LF, CR and U+2029 end one; a break
// at the very end ends the last line rather than starting an empty one).
QStringList pastedLines(const QString& text);

}  // namespace dravo
