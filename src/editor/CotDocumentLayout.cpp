#include "editor/CotDocumentLayout.h"

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <climits>
#include <cmath>

namespace dravo {

CotDocumentLayout::CotDocumentLayout(QTextDocument* document, QPlainTextEdit* view)
    : QPlainTextDocumentLayout(document), view_(view), blockCount_(document->blockCount())
{
}

bool CotDocumentLayout::wraps() const
{
    return view_ && view_->lineWrapMode() == QPlainTextEdit::WidgetWidth;
}

void CotDocumentLayout::layBlockOut(const QTextBlock& block)
{
    // As Qt's plain-text layout does it: one line after another at the
    // width the view gives (none when lines are not wrapped).
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    QTextLayout* layout = block.layout();
    const QTextOption option = doc->defaultTextOption();
    layout->setTextOption(option);
    qreal extraMargin = 0;
    if (option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
        extraMargin = QFontMetrics(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
    // Before the view first has its size, Qt lays text out unwrapped.
    const int width = wraps() ? view_->viewport()->width() : 0;
    const qreal available = (width > 0 ? qreal(width) : qreal(INT_MAX)) - 2 * margin - extraMargin;
    qreal height = 0;
    layout->beginLayout();
    while (true) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLeadingIncluded(true);
        line.setLineWidth(available);
        line.setPosition(QPointF(margin, height));
        height += line.height();
        if (line.leading() < 0) height += std::ceil(line.leading());
    }
    layout->endLayout();
    const int linesBefore = doc->lineCount();
    QTextBlock(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
    if (doc->lineCount() != linesBefore) emit documentSizeChanged(documentSize());
}

QRectF CotDocumentLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (wraps() && block.isValid() && block.layout()->lineCount() == 0) const_cast<CotDocumentLayout*>(this)->layBlockOut(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

void CotDocumentLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument* doc = document();
    const int blocks = doc->blockCount();
    const QTextBlock first = doc->findBlock(from);
    const QTextBlock last = doc->findBlock(std::max(0, from + charsRemoved + charsAdded - 1));
    if (wraps() && first == last && blocks == blockCount_ && first.isValid() && first.length() > 0) {
        // An edit inside one block (most keys): lay it out again here, where
        // Qt would have compared it with the widest block.
        const qreal before = blockBoundingRect(first).height();
        layBlockOut(first);
        if (blockBoundingRect(first).height() == before) {
            emit updateBlock(first);
            return;
        }
        emit update(QRectF(0., -doc->documentMargin(), 1000000000., 1000000000.));
        return;
    }
    // Blocks added or removed: Qt only drops the layouts of the blocks
    // touched and counts them, and this layout lays them out when asked.
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    blockCount_ = doc->blockCount();
}

}  // namespace dravo
