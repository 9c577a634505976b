#include "editor/JSONHighlighter.h"
#include "editor/AssetColor.h"

#include "editor/CotTextView.h"
#include "editor/JSONTokenScanner.h"
#include "editor/SoftBreaks.h"
#include "platform/NamedAssets.h"

#include <QTextBlock>
#include <QTextLayout>

namespace dravo {

QColor JSONHighlighter::defaultColor(JSONToken::Kind kind)
{
    switch (kind) {
    case JSONToken::Kind::string:
        return assetColor("editorString", QColor(0xC4, 0x1A, 0x16));
    case JSONToken::Kind::null:
        return assetColor("editorNull", QColor(0xAA, 0x0D, 0x91));
    case JSONToken::Kind::boolean:
        return assetColor("editorBoolean", QColor(0xAA, 0x0D, 0x91));
    case JSONToken::Kind::number:
        break;
    }
    return assetColor("editorNumber", QColor(0x1C, 0x00, 0xCF));
}

JSONHighlighter::JSONHighlighter(CotTextView* textView, QObject* parent)
    : QObject(parent),
      stringColor(defaultColor(JSONToken::Kind::string)),
      nullColor(defaultColor(JSONToken::Kind::null)),
      booleanColor(defaultColor(JSONToken::Kind::boolean)),
      numberColor(defaultColor(JSONToken::Kind::number)),
      textView_(textView)
{
}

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
    if (end - start > maximumLength) return;
    highlight(start, end - start);
}

void JSONHighlighter::highlight(qsizetype location, qsizetype length)
{
    if (!textView_) return;
    QTextDocument* document = textView_->document();
    const qsizetype textLength = document->characterCount() - 1;
    if (location < 0 || length < 0 || location + length > textLength) return;
    const qsizetype end = location + length;

    for (QTextBlock block = document->findBlock(int(location)); block.isValid(); block = block.next()) {
        const qsizetype blockStart = block.position();
        if (blockStart > end || (blockStart == end && length > 0)) break;
        // A piece of a very long line is no line of its own: its tokens may
        // begin in another piece, so it stays uncoloured.
        if (textView_->hasSoftBreaks() &&
            (SoftBreaks::startsAfterSoftBreak(block) || SoftBreaks::startsAfterSoftBreak(block.next())))
            continue;
        const QString text = block.text();
        // The part of the range in this block, in block coordinates.
        const qsizetype from = std::max(location, blockStart) - blockStart;
        const qsizetype to = std::min<qsizetype>(end - blockStart, text.size());

        // Colours outside the range stay; inside it they go.
        QList<QTextLayout::FormatRange> kept;
        for (const auto& f : block.layout()->formats()) {
            if (f.start + f.length <= from || f.start >= to) {
                kept.append(f);
                continue;
            }
            if (f.start < from) kept.append({f.start, int(from - f.start), f.format});
            if (f.start + f.length > to) kept.append({int(to), int(f.start + f.length - to), f.format});
        }
        const auto tokens = scanJSONTokens(text, from, to);
        QList<QTextLayout::FormatRange> formats;
        qsizetype coveredTo = 0;
        for (const auto& token : tokens) {
            QTextCharFormat format;
            switch (token.kind) {
            case JSONToken::Kind::string:
                format.setForeground(stringColor);
                break;
            case JSONToken::Kind::number:
                format.setForeground(numberColor);
                break;
            case JSONToken::Kind::boolean:
                format.setForeground(booleanColor);
                break;
            case JSONToken::Kind::null:
                format.setForeground(nullColor);
                break;
            }
            formats.append({int(token.start), int(token.length), format});
            coveredTo = std::max(coveredTo, token.start + token.length);
        }
        // A token that runs past the range replaces what was kept there.
        for (const auto& f : kept)
            if (f.start >= coveredTo || f.start + f.length <= from) formats.append(f);
        std::sort(formats.begin(), formats.end(),
                  [](const auto& a, const auto& b) { return a.start < b.start; });
        if (formats == block.layout()->formats()) continue;
        block.layout()->setFormats(formats);
        document->markContentsDirty(int(blockStart), block.length());
    }
}

}  // namespace dravo
