#pragma once

#include "editor/LineRangeCache.h"

#include <QFont>
#include <QObject>

#include <optional>
#include <utility>

class QTextDocument;

namespace dravo {

// The line services of a code editor's document: it keeps the document's
// LineRangeCache current across edits and holds the font whose metrics set
// the line height. The text widget lays lines out itself; every line of a
// monospaced font already gets the same height there.
class LayoutManager : public QObject {
    Q_OBJECT
public:
    explicit LayoutManager(QTextDocument* document, QObject* parent = nullptr);

    QTextDocument* document() const { return document_; }

    const QFont& textFont() const { return textFont_; }
    void setTextFont(const QFont& font) { textFont_ = font; }
    // Recomputes the metrics after the font changed.
    void updateFontMetrics();
    qreal lineHeight() const { return defaultLineHeight_; }
    qreal spaceWidth() const { return spaceWidth_; }

    // 1-based number of the line that holds the character index.
    qsizetype lineNumber(qsizetype index);
    // The whole lines, terminators included, that cover the range.
    std::pair<qsizetype, qsizetype> lineRange(qsizetype location, qsizetype length);
    qsizetype textLength() const;

    const LineRangeCache& cache() const { return cache_; }
    // Hands the line starts over and keeps none (a text view that goes has
    // a long list of them freed off the main thread).
    LineRangeCache takeCache() { return std::exchange(cache_, LineRangeCache()); }

    // Whether the text the next whole replacement puts in holds U+2028, NEL,
    // VT or FF (line breaks inside a block). Without the hint a replaced text
    // counts as holding them, and lines are found by reading the blocks.
    void hintInnerBreaksOfNextText(bool present) { nextTextHint_ = present; }
    // While set, edits append text whose breaks the hint already covered.
    void setAppendingHintedText(bool appending) { appendingHinted_ = appending; }
    bool mayHaveInnerBreaks() const { return mayHaveInnerBreaks_; }
    // Whether the document may hold soft breaks (pieces of a very long line);
    // the lines then skip them. Set by the text view as it loads a text.
    void setMayHaveSoftBreaks(bool present) { mayHaveSoftBreaks_ = present; }
    bool mayHaveSoftBreaks() const { return mayHaveSoftBreaks_; }

signals:
    // The characters changed; location and length are the changed range in
    // the text after the edit, clamped to the text.
    void charactersEdited(qsizetype location, qsizetype length, qsizetype delta);

private:
    void contentsChanged(int position, int removed, int added);

    QTextDocument* document_;
    LineRangeCache cache_;
    QFont textFont_;
    qreal defaultLineHeight_ = 1.0;
    qreal spaceWidth_ = 0;
    qsizetype length_ = 0;
    std::optional<bool> nextTextHint_;
    bool appendingHinted_ = false;
    bool mayHaveInnerBreaks_ = true;
    bool mayHaveSoftBreaks_ = false;
};

}  // namespace dravo
