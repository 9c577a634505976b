#include "app/widgets/StableScrollView.h"

#include <QScrollBar>

namespace dravo {

StableScrollView::StableScrollView(QWidget* parent) : QScrollArea(parent) {}

void StableScrollView::scrollContentsBy(int dx, int dy) {
    if (allowed_ || restoring_) {
        if (!restoring_) QScrollArea::scrollContentsBy(dx, dy);
        return;
    }
    // Put the bars back where the content still is.
    restoring_ = true;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + dy);
    restoring_ = false;
}

}  // namespace dravo
