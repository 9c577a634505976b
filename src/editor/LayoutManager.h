#pragma once

#include "editor/LineRangeCache.h"

#include <QFont>
#include <QObject>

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
};

}  // namespace dravo
