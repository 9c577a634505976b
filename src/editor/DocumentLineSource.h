#pragma once

#include "editor/LineRangeCache.h"

class QTextDocument;

namespace dravo {

// The raw text of a text document as a LineTextSource: paragraph separators
// end blocks, and U+2028, NEL, VT and FF end lines inside a block. Reads the
// document in place, without copying its whole text. Soft breaks (the
// separators between the pieces of a very long line) end no line.
class DocumentLineSource : public LineTextSource {
public:
    // mayHaveInnerBreaks false: the blocks hold no U+2028, NEL, VT or FF, so
    // lines are blocks and no text needs reading. mayHaveSoftBreaks false:
    // every block separator ends a line.
    explicit DocumentLineSource(const QTextDocument& document, bool mayHaveInnerBreaks = true,
                                bool mayHaveSoftBreaks = false)
        : document_(document), mayHaveInnerBreaks_(mayHaveInnerBreaks), mayHaveSoftBreaks_(mayHaveSoftBreaks)
    {
    }
    qsizetype length() const override;
    qsizetype nextLineStart(qsizetype from, qsizetype limit) const override;
    bool endsWithTerminator() const override;

private:
    const QTextDocument& document_;
    bool mayHaveInnerBreaks_;
    bool mayHaveSoftBreaks_;
};

}  // namespace dravo
