#pragma once

// What the console's output view shows, read as a text, and a text put in
// its place (as a test's marker, so a change of the text shows).

#include "editor/LazyLineView.h"
#include "query/ReplyLines.h"

#include <memory>

namespace dravo::test {

// The view's lines joined by their own line breaks.
inline QString shownText(const LazyLineView& view)
{
    const auto& lines = view.lines();
    QString text;
    for (qsizetype line = 0; lines && line < lines->lineCount(); ++line) {
        text += lines->text(line);
        if (line + 1 < lines->lineCount())
            text += lines->lineBreak(line);
    }
    return text;
}

// Shows `text` in the view alone, as a message would show.
inline void showMarker(LazyLineView& view, const QString& text)
{
    view.setLines(ReplyLines::make(std::make_shared<const QueryResponse>(QueryResponse::simpleError(text))));
}

} // namespace dravo::test
