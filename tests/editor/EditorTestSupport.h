#pragma once

#include "editor/CotTextView.h"

#include <QString>
#include <QTextDocument>

#include <ostream>
#include <QTextCursor>

namespace dravo::test {

// Texts with the caret written as "^" and a selection as "<" ... ">".
inline void setMarkedText(CotTextView& view, const QString& marked)
{
    QString text = marked;
    int anchor = -1;
    int position = -1;
    if (const int caret = int(text.indexOf(u'^')); caret >= 0) {
        text.remove(caret, 1);
        anchor = position = caret;
    } else {
        anchor = int(text.indexOf(u'<'));
        text.remove(anchor, 1);
        position = int(text.indexOf(u'>'));
        text.remove(position, 1);
    }
    view.setText(text);
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
}

// The text as a value, with the markers placed by document positions.
inline QString markedText(const CotTextView& view)
{
    QString raw = view.document()->toRawText();
    const QTextCursor cursor = view.textCursor();
    if (!cursor.hasSelection()) {
        raw.insert(cursor.position(), u'^');
    } else {
        raw.insert(cursor.selectionEnd(), u'>');
        raw.insert(cursor.selectionStart(), u'<');
    }
    return LosslessText::restore(raw, view.loadedForm());
}

// Several selections: every "^" a caret, every "<" ... ">" a selection with
// its caret at ">" (or "<" ... ">" written as "(" ... ")" for one with its
// caret at the start). The first is the main one.
inline void setMarkedSelections(CotTextView& view, const QString& marked)
{
    QString text;
    std::vector<TextSelection> ranges;
    int open = -1;
    bool backward = false;
    for (const QChar c : marked) {
        const int at = int(text.size());
        if (c == u'^') {
            ranges.push_back({at, at});
        } else if (c == u'<' || c == u'(') {
            open = at;
            backward = c == u'(';
        } else if (c == u'>' || c == u')') {
            ranges.push_back(backward ? TextSelection{at, open} : TextSelection{open, at});
        } else {
            text += c;
        }
    }
    view.setText(text);
    view.setSelections({ranges, 0});
}

// Every selection written as setMarkedSelections reads them.
inline QString markedSelections(const CotTextView& view)
{
    QString raw = view.document()->toRawText();
    const SelectionList all = view.selections();
    for (auto it = all.ranges.rbegin(); it != all.ranges.rend(); ++it) {
        if (it->isEmpty()) {
            raw.insert(it->position, u'^');
        } else {
            const bool backward = it->position < it->anchor;
            raw.insert(it->end(), backward ? u')' : u'>');
            raw.insert(it->start(), backward ? u'(' : u'<');
        }
    }
    return LosslessText::restore(raw, view.loadedForm());
}

}  // namespace dravo::test

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
