#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QModelIndex>
#include <QPointer>

namespace dravo {

class KeyListOutlineView;

// What assistive tools (screen readers) learn of the key outline: a tree
// whose children are the shown rows from top to bottom, each a tree item
// with its text and whether it is selected, current, folded or unfolded.
// Row interfaces are made on demand and dropped whenever rows come, go or
// fold, so a million shown keys cost nothing until a tool asks for them.
class KeyListOutlineAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit KeyListOutlineAccessible(KeyListOutlineView* view);
    ~KeyListOutlineAccessible() override;

    // For QAccessible::installFactory.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    KeyListOutlineView* view() const;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override { dropRows(); }

private:
    // Row interfaces handed out belong to one state of the rows.
    void syncRows() const;
    void dropRows() const;

    mutable QHash<int, QAccessible::Id> rows_;
    mutable quint64 generation_ = 0;
};

// One shown row of the key outline.
class KeyListRowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    KeyListRowAccessible(KeyListOutlineView* view, const QModelIndex& index, int number, quint64 generation);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return number_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QPointer<KeyListOutlineView> view_;
    QModelIndex index_; // good while the view's rows keep `generation_`
    int number_;
    quint64 generation_;
};

} // namespace dravo
