/*
 * Builds the list of sections and reports the chosen one through onSelectionChange. Rows are added
 * in the order of allServerInfoTypes, and selectSection uses the row number as an index into that
 * same array, so the two must stay in step. A small delegate paints the rows.
 */
#include "server/ServerMasterViewController.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace dravo {

namespace {

// Draws the row's background across the whole row and its text inset from
// the left edge.
class InsetItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem inset(option);
        initStyleOption(&inset, index);
        const QWidget* widget = inset.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        // The background goes first, over the full rectangle, because the base's paint below
        // covers only the narrowed one. In a row from x = 0 to 170, the panel spans all of it and
        // the text is laid out from x = 10.
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &inset, painter, widget);
        inset.rect.adjust(10, 0, 0, 0);
        QStyledItemDelegate::paint(painter, inset, index);
    }
};

} // namespace

ServerMasterViewController::ServerMasterViewController(QWidget* parent)
    : QWidget(parent), tableView_(new QListWidget)
{
    setObjectName(QStringLiteral("serverSections"));
    tableView_->setObjectName(QStringLiteral("sectionList"));
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setFrameShape(QFrame::NoFrame);
    // A view doesn't take ownership of its delegate, so the list is made its parent and deletes
    // it.
    tableView_->setItemDelegate(new InsetItemDelegate(tableView_));
    for (ServerInfoType type : allServerInfoTypes) {
        auto* item = new QListWidgetItem(serverInfoTypeTitle(type), tableView_);
        item->setSizeHint(QSize(0, 28));
    }
    // A mouse press moves the current row before it selects, so the
    // selection, not the current row, says which section is chosen.
    QObject::connect(tableView_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = tableView_->selectedItems();
        // Clearing the selection raises this signal too; nothing is reported then.
        if (!selected.isEmpty())
            selectSection(tableView_->row(selected.first()));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The list was created without a parent; adding it to this widget's layout makes the widget
    // its owner.
    layout->addWidget(tableView_);
    setMinimumWidth(140);
}

void ServerMasterViewController::selectSection(int row)
{
    if (row < 0 || row >= int(allServerInfoTypes.size()))
        return;
    // Calling an empty std::function throws, and a row can be selected before a handler is set.
    if (onSelectionChange)
        onSelectionChange(allServerInfoTypes[row]);
}

} // namespace dravo
