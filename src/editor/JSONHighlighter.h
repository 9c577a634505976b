#pragma once

#include "editor/JSONTokenScanner.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>

namespace dravo {

class CotTextView;

// Colours the JSON tokens of a code text view: string literals (keys too),
// numbers, true and false, and null. The colours are formats of the text's
// layout, not of the text, so they take no part in undo, copying or saving.
// Only the lines around an edit are coloured again; an edit whose lines span
// more than maximumLength code units colours nothing, so loading a huge value
// costs no scan while typing in it still colours the line typed on.
// The colours come from the text view's palette (dark values on a dark text
// background) and follow a change of it: the coloured tokens take the new
// colours without a scan.
class JSONHighlighter : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maximumLength = 49'999;

    explicit JSONHighlighter(CotTextView* textView, QObject* parent = nullptr);

    // Recolours the whole lines around an edited range.
    void highlightEdited(qsizetype location, qsizetype length);
    // Recolours the tokens that start inside the range.
    void highlight(qsizetype location, qsizetype length);

    // The colour of a kind of token on the palette's text background, from
    // the named assets.
    static QColor defaultColor(JSONToken::Kind kind, const QPalette& palette);

    QColor stringColor;
    QColor nullColor;
    QColor booleanColor;
    QColor numberColor;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Takes the colours of the text view's palette and gives them to the
    // tokens already coloured.
    void followPalette();
    QColor colorOf(JSONToken::Kind kind) const;

    QPointer<CotTextView> textView_;
    bool followScheduled_ = false;
};

}  // namespace dravo
