/*
 * Turns each contentsChange signal of the document into a reset or a partial invalidation of the
 * line cache, then reports the edit through charactersEdited. The cache is brought up to date
 * first, so a receiver can ask for line ranges at once. Line queries pass the current break flags
 * to a DocumentLineSource made for that call.
 */
#include "editor/LayoutManager.h"

#include "editor/DocumentLineSource.h"

#include <QFontMetricsF>
#include <QTextDocument>

namespace dravo {

LayoutManager::LayoutManager(QTextDocument* document, QObject* parent)
    : QObject(parent), document_(document), length_(document->characterCount() - 1)
{
    connect(document, &QTextDocument::contentsChange, this, &LayoutManager::contentsChanged);
    updateFontMetrics();
}

void LayoutManager::updateFontMetrics()
{
    const QFontMetricsF metrics(textFont_);
    defaultLineHeight_ = metrics.lineSpacing();
    spaceWidth_ = metrics.horizontalAdvance(QLatin1Char(' '));
}

qsizetype LayoutManager::textLength() const
{
    return document_->characterCount() - 1;
}

void LayoutManager::contentsChanged(int position, int removed, int added)
{
    // The signal arrives after the change, so the old length is known only from the value stored
    // last time.
    const qsizetype oldLength = length_;
    const qsizetype newLength = textLength();
    length_ = newLength;
    // Replacing the whole text reports the document's closing paragraph mark
    // as well, which lies outside the text: start afresh.
    if (removed > oldLength - position || added > newLength - position) {
        // For a text of 5 units replaced as a whole by one of 7, removed is 6, and 6 > 5 leads
        // here.
        cache_.reset();
        if (newLength == 0) {
            // The emptied document between the two halves of a replacement.
            mayHaveInnerBreaks_ = false;
        } else {
            // A hint serves one replacement and is then dropped; without one, breaks are assumed.
            mayHaveInnerBreaks_ = nextTextHint_.value_or(true);
            nextTextHint_.reset();
        }
        emit charactersEdited(0, newLength, newLength - oldLength);
        return;
    }
    if (removed == 0 && added == 0) return;
    if (!mayHaveInnerBreaks_ && !appendingHinted_ && added > 0) {
        // Typed or pasted text may bring breaks inside a block.
        constexpr int longest = 4096;
        if (added > longest) {
            // Longer insertions are not read; assuming breaks is the cautious answer.
            mayHaveInnerBreaks_ = true;
        } else {
            for (int i = position; i < position + added; ++i) {
                const QChar c = document_->characterAt(i);
                // A paragraph separator is the boundary between blocks, not a break inside one.
                if (c != QChar(QChar::ParagraphSeparator) && isLineTerminator(c)) {
                    mayHaveInnerBreaks_ = true;
                    break;
                }
            }
        }
    }
    cache_.invalidate(position, added, added - removed);
    emit charactersEdited(position, added, added - removed);
}

qsizetype LayoutManager::lineNumber(qsizetype index)
{
    return cache_.lineNumber(DocumentLineSource(*document_, mayHaveInnerBreaks_, mayHaveSoftBreaks_), index);
}

std::pair<qsizetype, qsizetype> LayoutManager::lineRange(qsizetype location, qsizetype length)
{
    return cache_.lineRange(DocumentLineSource(*document_, mayHaveInnerBreaks_, mayHaveSoftBreaks_), location, length);
}

}  // namespace dravo
