#pragma once

#include <QString>

namespace dravo {

// The text widgets' document turns every CR, CR LF, LF and U+2029 into one
// paragraph separator and drops a leading byte-order mark, so a text shown as
// is would come back with other bytes. A text is loaded through this class:
// it remembers the line-ending style and the mark, and puts them back when
// the text is read, so a value comes back exactly as it went in. A text whose
// line breaks cannot be told apart once loaded (mixed styles, or the
// characters the document takes for frame marks) is not faithful: it is
// shown read-only and read back as it was given.
class LosslessText {
public:
    enum class LineEnding { none, lf, crlf, cr, paragraphSeparator };

    struct Loaded {
        QString shown;  // what the document gets
        LineEnding ending = LineEnding::none;
        bool leadingByteOrderMark = false;
        bool faithful = true;
    };

    static Loaded load(const QString& text);
    // The value of a document's raw text (paragraph separators for line
    // breaks) loaded as described. Breaks typed into a text that had none
    // become LF.
    static QString restore(const QString& rawText, const Loaded& loaded);
    static QString terminator(LineEnding ending);
};

}  // namespace dravo
