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

}  // namespace dravo::test

// Readable failures.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
