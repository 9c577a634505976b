#pragma once

#include "browser/KeyListModel.h"
#include "browser/KeyListOutline.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

#include <vector>

namespace dravo {

// The key list's tree view. It keeps no record per row: its layout is the
// set of unfolded folders whose parents are unfolded too, each with the
// height of what it shows, and every position is worked out from the model's
// row counts and row heights (KeyListModel::rowsHeight). Inserting or
// removing rows costs in proportion to the unfolded folders, however many
// keys they show. Other models get one row height for every row.
//
// Answers the outline questions of the key list and never lets select-all
// take the special rows. Item ids must name an item for as long as it lives
// (as the key list's model does): expansion is kept by id.
class KeyListOutlineView : public QAbstractItemView, public KeyListOutline {
    Q_OBJECT
public:
    explicit KeyListOutlineView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    // ---- the outline ----
    bool isExpanded(const QModelIndex& index) const override;
    void expand(const QModelIndex& index) override;
    void collapse(const QModelIndex& index) override;
    QModelIndexList selectedRows() const override;
    qsizetype selectedRowCount() const override;
    void selectRows(const QModelIndexList& rows) override;
    void scrollTo(const QModelIndex& index) override { scrollTo(index, EnsureVisible); }
    QModelIndexList visibleRows() const override;

    // Held weakly: the owner clears it before it goes.
    void setMousedownDelegate(KeyListOuttlineViewMouseDownDelegate* delegate) { mousedownDelegate_ = delegate; }

    // Unfolds every row with children (meant for small models).
    void expandAll();
    void collapseAll();
    int indentation() const { return indentation_; }
    // The row shown below / above this one, or an invalid index.
    QModelIndex indexBelow(const QModelIndex& index) const;
    QModelIndex indexAbove(const QModelIndex& index) const;
    // Height of everything shown, in pixels.
    qint64 contentHeight() const;
    // The shown rows counted from the top: how many, the number of a row
    // (-1 inside a folded row) and the row of a number.
    qsizetype shownRowCount() const;
    qsizetype shownRowNumber(const QModelIndex& index) const;
    QModelIndex shownRow(qsizetype number) const;
    // Changes whenever rows come, go or fold: row numbers and indexes taken
    // before hold only while it stays the same.
    quint64 rowsGeneration() const { return rowsGeneration_; }

    // ---- QAbstractItemView ----
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void selectAll() override;
    void doItemsLayout() override;
    void reset() override;

signals:
    void expanded(const QModelIndex& index);
    void collapsed(const QModelIndex& index);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // An unfolded row whose parents are all unfolded (node 0: the root).
    struct Node {
        QModelIndex index;
        int level = 0;        // indentation level of its children
        qint64 height = 0;    // pixels of every row it shows
        qint64 shown = 0;     // and how many rows those are
        // Unfolded children that are nodes, by row, with the heights and row
        // counts of the ones before each (for positions in O(log n)).
        std::vector<int> rows;
        std::vector<int> nodes;
        std::vector<qint64> heightBefore;
        std::vector<qint64> shownBefore;
    };
    // A shown row: its index, its top in content pixels and its level.
    struct Place {
        QModelIndex index;
        qint64 top = -1;
        int level = 0;
        bool isValid() const { return top >= 0; }
    };

    QStyleOptionViewItem viewOptions() const;
    // Where a shown row sits: its top in pixels, its number from the top and
    // its level (-1s for a row inside a folded one).
    struct Spot {
        qint64 top = -1;
        qint64 number = -1;
        int level = 0;
    };
    Spot spotOf(const QModelIndex& index) const;
    void markRowsChanged();
    void modelChanged();
    void rowsAdded(const QModelIndex& parent, int first, int last);
    void rowsLeaving(const QModelIndex& parent, int first, int last);
    // Runs of key rows leaving in a layout change (the last first).
    void keyRowsLeaving(const QModelIndex& parent, const std::vector<KeyListModel::RowRun>& runs);
    void rowsGone();
    // The key list's model stopped a show part way (true) or ended it.
    void showPartDone(bool moreToCome);
    void ensureLayout() const;
    void buildLayout() const;
    qint64 rowsHeight(const QModelIndex& parent, qsizetype first, qsizetype count) const;
    int nodeOf(const QModelIndex& index) const;
    // The node's child at a content offset measured from the top of its
    // first child (an invalid place below the last row).
    Place placeAt(qint64 y) const;
    Place placeOf(const QModelIndex& index) const;
    Place placeBelow(const Place& place) const;
    int rowHeightOf(const QModelIndex& index) const;
    QRect rectOf(const Place& place) const;
    // The arrow's box of a row, empty when the row has no children.
    QRect arrowRect(const Place& place) const;
    bool toggleAt(const QPoint& point);
    void setExpandedState(const QModelIndex& index, bool expanded);

    // Whether the model is the key list's: unfolded rows are then known by
    // their ids alone.
    bool keyed() const { return keyModel_ && keyModel_ == model(); }
    // The index of an unfolded row now (invalid once it is gone).
    QModelIndex unfoldedIndex(quintptr id, const QPersistentModelIndex& index) const;
    // Drops the unfolded rows that leave with rows [first, last] of parent.
    void forgetUnfoldedIn(const QModelIndex& parent, int first, int last);

    QPointer<KeyListModel> keyModel_; // cleared if the model goes first
    // The unfolded rows by id. With the key list's model the persistent
    // index is left empty (the model walks every persistent index on each
    // removal, which with a thousand unfolded folders cost far more than the
    // removal itself): the rows that go are dropped as they leave.
    QHash<quintptr, QPersistentModelIndex> expanded_;
    bool unfoldedKeys_ = false; // a row without children was unfolded (by a caller)
    mutable std::vector<Node> nodes_;
    mutable QHash<quintptr, int> nodeIds_;
    mutable bool layoutDirty_ = true;
    int indentation_ = 14;
    int uniformRowHeight_ = 24;
    bool arrowPressed_ = false;
    quint64 rowsGeneration_ = 0;
    quint64 announcedGeneration_ = 0;
    qint64 pendingShift_ = 0; // of the scroll position, once rows above the top are gone
    bool expandedMayGo_ = true; // the rows leaving may take unfolded folders with them
    bool rowsLeftInLayout_ = false; // keyRowsLeaving came before the layout change
    bool heldForShow_ = false;      // repaints held while a show is under way
    bool showHoldSpent_ = false;    // held as long as a show may hold them: not again until it ends
    QElapsedTimer sinceShowHold_;
    KeyListOuttlineViewMouseDownDelegate* mousedownDelegate_ = nullptr;
};

} // namespace dravo
