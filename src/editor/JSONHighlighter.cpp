/*
 * Colours JSON tokens by writing format ranges into the layout of each text block. An edit enters
 * through highlightEdited, which widens it to whole lines; highlight then rescans those blocks
 * with scanJSONTokens and merges the result with the formats already there. Each format made here
 * also stores its token kind, so a palette change, noticed by the event filter and handled later
 * from the event loop, can recolour blocks without a scan. The view is held by a QPointer, and
 * work on its document stops early once it is gone.
 */
#include "editor/JSONHighlighter.h"
#include "editor/AssetColor.h"

#include "editor/CotTextView.h"
#include "editor/JSONTokenScanner.h"
#include "editor/SoftBreaks.h"
#include "platform/NamedAssets.h"

#include <QEvent>
#include <QTextBlock>
#include <QTextLayout>

namespace dravo {

namespace {

// Which kind of token a format colours, so that a new palette recolours it.
constexpr int tokenKindProperty = QTextFormat::UserProperty + 1;

} // namespace

// Numbers leave the switch by break and share the last return, so the function returns a colour
// even for a value outside the enumeration.
QColor JSONHighlighter::defaultColor(JSONToken::Kind kind, const QPalette& palette)
{
    const QColor text = palette.color(QPalette::Text);
    switch (kind) {
    case JSONToken::Kind::string:
        return assetColor("editorString", text, palette);
    case JSONToken::Kind::null:
        return assetColor("editorNull", text, palette);
    case JSONToken::Kind::boolean:
        return assetColor("editorBoolean", text, palette);
    case JSONToken::Kind::number:
        break;
    }
    return assetColor("editorNumber", text, palette);
}

JSONHighlighter::JSONHighlighter(CotTextView* textView, QObject* parent)
    : QObject(parent),
      textView_(textView)
{
    // A null view is accepted: the colours then come from a default palette and no event filter is
    // installed.
    const QPalette palette = textView ? textView->palette() : QPalette();
    stringColor = defaultColor(JSONToken::Kind::string, palette);
    nullColor = defaultColor(JSONToken::Kind::null, palette);
    booleanColor = defaultColor(JSONToken::Kind::boolean, palette);
    numberColor = defaultColor(JSONToken::Kind::number, palette);
    if (textView) textView->installEventFilter(this);
}

bool JSONHighlighter::eventFilter(QObject* watched, QEvent* event)
{
    // Several palette events may arrive in a row; the flag folds them into one queued
    // followPalette call. The event itself is not consumed but goes on to the base class.
    if (watched == textView_ && !followScheduled_ && changesPalette(*event)) {
        followScheduled_ = true;
        QMetaObject::invokeMethod(this, &JSONHighlighter::followPalette, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void JSONHighlighter::followPalette()
{
    // Cleared before the early returns, so that a later event can schedule another run even when
    // this one finds nothing to do.
    followScheduled_ = false;
    if (!textView_) return;
    const QPalette palette = textView_->palette();
    const std::array<QColor, 4> colors{defaultColor(JSONToken::Kind::string, palette),
                                       defaultColor(JSONToken::Kind::number, palette),
                                       defaultColor(JSONToken::Kind::boolean, palette),
                                       defaultColor(JSONToken::Kind::null, palette)};
    // Every tie here lists string, number, boolean, null, the order of the array above; a
    // different order in one of them would swap colours. Equal colours end the run before any
    // block is visited.
    if (std::tie(stringColor, numberColor, booleanColor, nullColor) ==
        std::tie(colors[0], colors[1], colors[2], colors[3]))
        return;
    std::tie(stringColor, numberColor, booleanColor, nullColor) =
        std::tie(colors[0], colors[1], colors[2], colors[3]);
    QTextDocument* document = textView_->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QList<QTextLayout::FormatRange> formats = block.layout()->formats();
        bool changed = false;
        for (auto& range : formats) {
            const QVariant kind = range.format.property(tokenKindProperty);
            // Formats without the kind property did not come from highlight and keep their colour.
            if (!kind.isValid()) continue;
            range.format.setForeground(colorOf(JSONToken::Kind(kind.toInt())));
            changed = true;
        }
        if (!changed) continue;
        // formats is a copy, so the new colours take effect only once it is set back. Marking the
        // block dirty then has the document lay it out and paint it again.
        block.layout()->setFormats(formats);
        document->markContentsDirty(block.position(), block.length());
    }
}

QColor JSONHighlighter::colorOf(JSONToken::Kind kind) const
{
    switch (kind) {
    case JSONToken::Kind::string:
        return stringColor;
    case JSONToken::Kind::number:
        return numberColor;
    case JSONToken::Kind::boolean:
        return booleanColor;
    case JSONToken::Kind::null:
        break;
    }
    return nullColor;
}

// The range is in coordinates of the text after the edit. A paste that runs from the middle of one
// line to the middle of another is widened to the start of the first and the end of the second.
void JSONHighlighter::highlightEdited(qsizetype location, qsizetype length)
{
    if (!textView_) return;
    LayoutManager* layout = textView_->layoutManager();
    const qsizetype textLength = layout->textLength();
    if (location < 0 || length < 0 || location > textLength || location + length > textLength) return;
    // The lines that hold the start and the end of the edit.
    const auto first = layout->lineRange(location, 0);
    const auto last = layout->lineRange(location + length, 0);
    const qsizetype start = std::min(location, first.first);
    const qsizetype end = std::max(location + length, last.first + last.second);
    // The limit applies to the widened range, not to the edit: one character typed into a line of
    // 60,000 units colours nothing.
    if (end - start > maximumLength) return;
    highlight(start, end - start);
}

void JSONHighlighter::highlight(qsizetype location, qsizetype length)
{
    if (!textView_) return;
    QTextDocument* document = textView_->document();
    // characterCount includes the closing paragraph mark, which is not part of the text.
    const qsizetype textLength = document->characterCount() - 1;
    if (location < 0 || length < 0 || location + length > textLength) return;
    const qsizetype end = location + length;

    for (QTextBlock block = document->findBlock(int(location)); block.isValid(); block = block.next()) {
        const qsizetype blockStart = block.position();
        // The end is exclusive: for the range 10 to 20, a block that starts at 20 is left alone.
        // An empty range still visits the block it lies in.
        if (blockStart > end || (blockStart == end && length > 0)) break;
        // A piece of a very long line is no line of its own: its tokens may
        // begin in another piece, so it stays uncoloured.
        if (textView_->hasSoftBreaks() &&
            (SoftBreaks::startsAfterSoftBreak(block) || SoftBreaks::startsAfterSoftBreak(block.next())))
            continue;
        const QString text = block.text();
        // The part of the range in this block, in block coordinates.
        const qsizetype from = std::max(location, blockStart) - blockStart;
        // The range may include the block's separator, which block.text() leaves out, hence the
        // clamp to its size.
        const qsizetype to = std::min<qsizetype>(end - blockStart, text.size());

        // Colours outside the range stay; inside it they go.
        QList<QTextLayout::FormatRange> kept;
        for (const auto& f : block.layout()->formats()) {
            if (f.start + f.length <= from || f.start >= to) {
                kept.append(f);
                continue;
            }
            // A format that straddles the range is cut in two: with from 5 and to 8, a format over
            // 2 to 12 leaves {2, 3} and {8, 4}.
            if (f.start < from) kept.append({f.start, int(from - f.start), f.format});
            if (f.start + f.length > to) kept.append({int(to), int(f.start + f.length - to), f.format});
        }
        const auto tokens = scanJSONTokens(text, from, to);
        QList<QTextLayout::FormatRange> formats;
        // Stays 0 when no token is found, so every kept piece then passes the filter below.
        qsizetype coveredTo = 0;
        for (const auto& token : tokens) {
            QTextCharFormat format;
            format.setForeground(colorOf(token.kind));
            format.setProperty(tokenKindProperty, int(token.kind));
            formats.append({int(token.start), int(token.length), format});
            coveredTo = std::max(coveredTo, token.start + token.length);
        }
        // A token that runs past the range replaces what was kept there.
        for (const auto& f : kept)
            if (f.start >= coveredTo || f.start + f.length <= from) formats.append(f);
        // Kept pieces were appended behind the tokens; sorting by start puts them back in text
        // order, which the comparison with the present formats relies on.
        std::sort(formats.begin(), formats.end(),
                  [](const auto& a, const auto& b) { return a.start < b.start; });
        // An unchanged block is not marked dirty and so costs no new layout.
        if (formats == block.layout()->formats()) continue;
        block.layout()->setFormats(formats);
        document->markContentsDirty(int(blockStart), block.length());
    }
}

}  // namespace dravo
