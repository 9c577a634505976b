#pragma once

#include "browser/KeyListItem.h"

#include <QAbstractItemModel>

namespace dravo {

// What the key list asks of its outline view (the widget implements it).
class KeyListOutline {
public:
    virtual ~KeyListOutline() = default;
    virtual bool isExpanded(const QModelIndex& index) const = 0;
    // Expands one level; the children keep their own state.
    virtual void expand(const QModelIndex& index) = 0;
    virtual void collapse(const QModelIndex& index) = 0;
    virtual QModelIndexList selectedRows() const = 0;
    // How many rows are selected, without listing them (a select-all of a
    // million keys is one range).
    virtual qsizetype selectedRowCount() const = 0;
    // Replaces the selection.
    virtual void selectRows(const QModelIndexList& rows) = 0;
    virtual void scrollTo(const QModelIndex& index) = 0;
    // The rows inside the visible rectangle.
    virtual QModelIndexList visibleRows() const = 0;
};

// Told of every mouse-down on a row of the outline, before the outline
// handles it (so a key's view can be prepared before the selection changes).
class KeyListOuttlineViewMouseDownDelegate {
public:
    virtual ~KeyListOuttlineViewMouseDownDelegate() = default;
    virtual void preloadKeyContent(const KeyListItem& item) = 0;
};

} // namespace dravo
