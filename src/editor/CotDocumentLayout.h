#pragma once

#include <QPlainTextDocumentLayout>
#include <QPointer>

class QPlainTextEdit;

namespace dravo {

// The plain-text layout of a code text view's document, laying blocks out
// itself. Qt's own layout keeps the widest block laid out so far and, when
// that block is laid out narrower (a key deleted on the widest line, or the
// first layout after the text width changed), measures every block of the
// document again, making a layout object for each: a stall of a second and
// a layout per line in memory for a value of a million lines. The view wraps
// lines at its width, so it needs no widest block; here a block is laid out
// the way Qt does it, without that bookkeeping. Blocks that Qt lays out
// before this layout reaches them (none that the view paints or edits) still
// go through Qt's own code, as do all blocks of a view that does not wrap.
class CotDocumentLayout : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    CotDocumentLayout(QTextDocument* document, QPlainTextEdit* view);

    QRectF blockBoundingRect(const QTextBlock& block) const override;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    void layBlockOut(const QTextBlock& block);
    // Whether the view wraps lines at its width; otherwise Qt's own layout
    // does the work (its widest block sets the horizontal scroll range).
    bool wraps() const;

    QPointer<QPlainTextEdit> view_;
    int blockCount_ = 1;
};

}  // namespace dravo
