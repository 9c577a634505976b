#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyListOutline.h"

#include <QTreeView>

namespace dravo {

// The key list's tree view: answers the outline questions of the controller
// and never lets select-all take the special rows.
class KeyListOutlineView : public QTreeView, public KeyListOutline {
    Q_OBJECT
public:
    explicit KeyListOutlineView(QWidget* parent = nullptr);

    bool isExpanded(const QModelIndex& index) const override { return QTreeView::isExpanded(index); }
    void expand(const QModelIndex& index) override { QTreeView::expand(index); }
    void collapse(const QModelIndex& index) override { QTreeView::collapse(index); }
    QModelIndexList selectedRows() const override;
    void selectRows(const QModelIndexList& rows) override;
    void scrollTo(const QModelIndex& index) override { QTreeView::scrollTo(index); }
    QModelIndexList visibleRows() const override;

    void selectAll() override;
};

} // namespace dravo
