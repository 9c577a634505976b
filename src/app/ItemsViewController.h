#pragma once

#include "app/ArrowKeyableTextField.h"
#include "browser/FloatingFilterItem.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QTableView;

namespace dravo {

// Told of the items the user picked.
class ItemSelectionDelegate {
public:
    virtual ~ItemSelectionDelegate() = default;
    virtual void itemsSelected(const QList<FloatingFilterModule::Item>& items) = 0;
};

// Draws one item: its icon in a small box (fill and border colours), then
// its title.
class ItemsViewController;
class ItemCellView : public QStyledItemDelegate {
    Q_OBJECT
public:
    ItemCellView(const ItemsViewController& owner, QObject* parent) : QStyledItemDelegate(parent), owner_(owner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The icon of an item: an image of the application's assets, else a
    // symbol, drawn in the tint colour (the label colour without one).
    static QIcon iconFor(const FloatingFilterModule::Item& item, const QColor& labelColor);

private:
    const ItemsViewController& owner_;
};

// The quick-open window's list. Its selection moves with the filter field's
// arrow keys (wrapping at both ends); Return or a double-click picks the
// selected rows.
class ItemsViewController : public QWidget, public ArrowKeyableTextFieldDelegate {
    Q_OBJECT
public:
    explicit ItemsViewController(QWidget* parent = nullptr);
    ~ItemsViewController() override;

    // Replaces the list; the item the user chose with the arrows stays
    // selected when it is still listed (same title, icon and kind of
    // identifier), and one no longer listed leaves nothing selected. Without
    // such a choice, `selectFirst` selects the first row (the best match of
    // a typed phrase), so that Return opens what the hint offers.
    void setItems(const QList<FloatingFilterModule::Item>& items, bool selectFirst = false);
    const QList<FloatingFilterModule::Item>& items() const { return items_; }
    // Held weakly when it is an object; may be null.
    void setItemSelectionDelegate(ItemSelectionDelegate* delegate);

    QTableView* tableView() const { return tableView_; }
    QLabel* returnLabel() const { return returnLabel_; }
    // The selected rows, lowest first.
    QList<int> selectedRows() const;
    void selectRow(int row);

    // The selected items go to the selection delegate; with none the
    // system beeps and nothing else happens.
    void commitSelection();

    void arrowKeyableTextFieldDidCommit(ArrowKeyableTextField* field) override;
    void arrowKeyableTextFieldSelectFirst(ArrowKeyableTextField* field) override;
    void arrowKeyableTextFieldSelectLast(ArrowKeyableTextField* field) override;
    void arrowKeyableTextFieldSelectPrevious(ArrowKeyableTextField* field) override;
    void arrowKeyableTextFieldSelectNext(ArrowKeyableTextField* field) override;

signals:
    // A pick with nothing selected (the window stays open).
    void beeped();

private:
    class Model;
    static bool sameItem(const FloatingFilterModule::Item& a, const FloatingFilterModule::Item& b);
    void updateReturnLabel();

    QList<FloatingFilterModule::Item> items_;
    Model* model_ = nullptr;
    QTableView* tableView_ = nullptr;
    QLabel* returnLabel_ = nullptr;
    ItemSelectionDelegate* selectionDelegate_ = nullptr;
    QPointer<QObject> selectionDelegateObject_;
    bool selectionDelegateIsObject_ = false;
    // The selection is the user's (made with the arrow keys), not the first
    // row selected for them.
    bool userChoice_ = false;
};

} // namespace dravo
