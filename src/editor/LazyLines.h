#pragma once

#include <QList>
#include <QPalette>
#include <QString>
#include <QTextLayout>

namespace dravo {

// The lines of a read-only text that a LazyLineView draws, made only when
// asked: a source keeps the text in whatever form costs least (a reply, a
// value's bytes with a sparse index) and turns a line into characters when
// it is drawn, copied or searched. Positions count UTF-16 code units of a
// line, without its terminator.
//
// A source does not change once made: its functions may be called from any
// thread at once (a search reads it on the thread pool while the view
// draws it), so any cache it keeps is guarded.
class LazyLines {
public:
    virtual ~LazyLines() = default;

    // How many lines the text has; at least one (an empty text is one empty
    // line, a text that ends with a terminator has an empty last line).
    virtual qsizetype lineCount() const = 0;
    // The length of a line.
    virtual qsizetype lineLength(qsizetype line) const = 0;
    // Characters [from, from + count) of a line, clamped to it; a count
    // below 0 reads to the line's end.
    virtual QString text(qsizetype line, qsizetype from = 0, qsizetype count = -1) const = 0;
    // The same characters as a copy keeps them: as text() gives them, unless
    // the source shows some characters otherwise than they are (a control
    // character as an escape, say); positions are still those of text().
    virtual QString copiedText(qsizetype line, qsizetype from = 0, qsizetype count = -1) const
    {
        return text(line, from, count);
    }
    // The longest line's length, for the horizontal scroll bar.
    virtual qsizetype longestLine() const = 0;
    // What ends a line when lines are copied: "\n" unless the text had
    // another terminator there. Not asked for the last line.
    virtual QString lineBreak(qsizetype line) const
    {
        Q_UNUSED(line);
        return QStringLiteral("\n");
    }
    // Colours for `shown`, the characters of `line` from `from` on as text()
    // gave them, drawn with `palette` (the view's: a dark text background
    // takes dark colours); ranges index `shown`. None by default.
    virtual QList<QTextLayout::FormatRange> formats(qsizetype line, qsizetype from, const QString& shown,
                                                    const QPalette& palette) const
    {
        Q_UNUSED(line);
        Q_UNUSED(from);
        Q_UNUSED(shown);
        Q_UNUSED(palette);
        return {};
    }
};

}  // namespace dravo
