/*
 * Shows pickable items in a one-column table and turns a text field's arrow and commit calls, or a
 * double-click, into a pick handed to a delegate. The controller owns the items; the list model
 * and the cell painter keep only a reference to it and look items up by row. Replacing the list
 * runs inside a model reset, which drops the selection, so the selection is read before it and
 * rebuilt after it. A flag tells whether the arrow keys made the selection, and only then is it
 * carried into the next list.
 */
#include "app/ItemsViewController.h"

#include "app/SymbolIcons.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace dravo {

using FloatingFilterModule::Item;

namespace {

// Used for both the header's section size and the delegate's size hint, which have to agree. A box
// of 20 in a row of 30 leaves 5 pixels above and below.
constexpr int rowHeight = 30;
constexpr int boxSize = 20;

QColor toQColor(const std::optional<NamedColor>& color, const QColor& fallback)
{
    if (!color)
        return fallback;
    return QColor(color->red, color->green, color->blue, color->alpha);
}

} // namespace

// Keeps no copy of the items, so a row number means something only against the owner's current
// list.
class ItemsViewController::Model : public QAbstractListModel {
public:
    explicit Model(ItemsViewController& owner) : QAbstractListModel(&owner), owner_(owner) {}
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The list is flat: a valid parent is itself a row, and rows have no children.
        return parent.isValid() ? 0 : int(owner_.items_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= owner_.items_.size())
            return {};
        const Item& item = owner_.items_.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // The tooltip gives the full title, which the painted row may have shortened in the
            // middle.
            return item.title;
        default:
            return {};
        }
    }
    // The change has to happen between the two calls: attached views and the selection model then
    // drop their indexes instead of using rows of the old list.
    void reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

private:
    ItemsViewController& owner_;
};

QIcon ItemCellView::iconFor(const Item& item, const QColor& labelColor)
{
    if (item.iconName.isEmpty())
        return {};
    const QColor tint = toQColor(item.tintColor, labelColor);
    if (const auto path = NamedAssets::imagePath(item.iconName)) {
        // Asset images are shapes; they take the tint colour.
        QPixmap source = QIcon(*path).pixmap(QSize(32, 32));
        // Takes the size of the pixmap actually returned, since QIcon may give a smaller one than
        // the 32x32 asked for.
        QPixmap tinted(source.size());
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.drawPixmap(0, 0, source);
        // SourceIn keeps the alpha already painted and replaces the colour, so the fill below
        // recolours the shape and leaves its surroundings transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), tint);
        // Painting has to end before the pixmap is copied into an icon.
        painter.end();
        return QIcon(tinted);
    }
    return symbolIcon(item.iconName, tint);
}

// The style draws only the row's background panel; box, icon and title are painted by hand on top,
// using the title that initStyleOption() read from the model.
void ItemCellView::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString title = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);

    const int row = index.row();
    // The item comes straight from the owner's list, so the row is checked again here; without an
    // item the title is still drawn, but no box or icon.
    const Item* item = row >= 0 && row < owner_.items().size() ? &owner_.items().at(row) : nullptr;

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette& palette = opt.palette;
    const QColor text = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QRect r = opt.rect;
    // In a row starting at left 0, top 60 and 30 high, the box starts at x 8, y 65.
    const QRect box(r.left() + 8, r.top() + (r.height() - boxSize) / 2, boxSize, boxSize);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (item) {
        const QColor fill = toQColor(item->fillColor, Qt::transparent);
        const QColor border = toQColor(item->borderColor, Qt::transparent);
        QPainterPath path;
        // The half-pixel inset puts the centre of the 1-pixel border line on pixel centres, which
        // keeps its straight edges sharp.
        path.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->fillPath(path, fill);
        if (border.alpha() > 0) {
            painter->setPen(QPen(border, 1));
            painter->drawPath(path);
        }
        // Without a tint the icon takes the title's colour and so follows the selection highlight.
        // With one, the second argument is not used, hence the empty colour.
        const QIcon icon = iconFor(*item, item->tintColor ? QColor() : text);
        icon.paint(painter, box.adjusted(3, 3, -3, -3));
    }
    painter->setPen(text);
    // QRect::right() is the last pixel inside. For a row from 0 to 299 the box ends at 27, so the
    // text starts at 37, is 254 wide and ends at 290, 9 pixels short of the edge.
    const QRect textRect(box.right() + 10, r.top(), r.right() - box.right() - 18, r.height());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                      opt.fontMetrics.elidedText(title, Qt::ElideMiddle, textRect.width()));
    painter->restore();
}

QSize ItemCellView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), rowHeight);
}

ItemsViewController::ItemsViewController(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("itemsView"));
    model_ = new Model(*this);
    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("itemsTable"));
    tableView_->setModel(model_);
    // A view does not own its delegate, so the table is passed as the parent that deletes it.
    tableView_->setItemDelegate(new ItemCellView(*this, tableView_));
    tableView_->horizontalHeader()->hide();
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setDefaultSectionSize(rowHeight);
    tableView_->setShowGrid(false);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The filter field keeps the typing focus.
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->viewport()->setAutoFillBackground(false);
    tableView_->setStyleSheet(QStringLiteral("QTableView { background: transparent; }"));

    returnLabel_ = new QLabel(tr("Return ↵ to open"), this);
    returnLabel_->setObjectName(QStringLiteral("returnLabel"));
    returnLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont small = returnLabel_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    returnLabel_->setFont(small);
    returnLabel_->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(tableView_, 1);
    layout->addWidget(returnLabel_);

    connect(tableView_, &QAbstractItemView::doubleClicked, this, [this] { commitSelection(); });
    // setModel() above created this selection model. Setting another model later would bring a new
    // one, and this connection would stay with the old.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ItemsViewController::updateReturnLabel);
    updateReturnLabel();
}

ItemsViewController::~ItemsViewController() = default;

void ItemsViewController::setItemSelectionDelegate(ItemSelectionDelegate* delegate)
{
    selectionDelegate_ = delegate;
    // Casts across to QObject, so the delegate class need not derive from it. The flag keeps "was
    // an object" apart from "never was one", because the weak pointer is null both for a destroyed
    // object and for a plain delegate. A plain delegate has to outlive its use here.
    selectionDelegateObject_ = dynamic_cast<QObject*>(delegate);
    selectionDelegateIsObject_ = selectionDelegateObject_ != nullptr;
}

bool ItemsViewController::sameItem(const Item& a, const Item& b)
{
    // The identifier's value is the data source's own; its type, the title
    // and the icon tell a key, a connection and a database of the same name apart.
    return a.title == b.title && a.iconName == b.iconName && a.identifier.type() == b.identifier.type();
}

void ItemsViewController::setItems(const QList<Item>& items, bool selectFirst)
{
    // The selected item stays selected while it is still listed, so Return
    // after more typing picks what the arrows chose.
    std::optional<Item> selected;
    int occurrence = 0;
    // Cleared up front and set again only if the chosen item is found, so a choice that drops out
    // of the list is forgotten by the next call.
    const bool userChoice = std::exchange(userChoice_, false);
    if (const QList<int> rows = selectedRows(); userChoice && !rows.isEmpty() && rows.first() < items_.size()) {
        selected = items_.at(rows.first());
        // Counts the like items above the chosen one. With titles a, b, a (otherwise alike) and
        // row 2 chosen, this gives 1.
        for (int row = 0; row < rows.first(); ++row)
            occurrence += sameItem(items_.at(row), *selected) ? 1 : 0;
    }
    model_->reset([&] { items_ = items; });
    if (selected) {
        // Among items alike, the same one counted from the top; else the last alike.
        int match = -1;
        for (int row = 0, seen = 0; row < items_.size(); ++row) {
            if (!sameItem(items_.at(row), *selected))
                continue;
            // Remembers the latest like item in case the list has fewer than before. With a count
            // of 1, the new list a, a, b gives row 1 at the break, while b, a runs to the end and
            // also gives row 1.
            match = row;
            if (seen++ == occurrence)
                break;
        }
        if (match >= 0) {
            selectRow(match);
            userChoice_ = true;
        }
    } else if (selectFirst) {
        // The flag stays false, so this automatic selection is not carried into the next list. An
        // empty list selects nothing.
        selectRow(0);
    }
    // A model reset clears the selection without emitting selectionChanged, so the hint has to be
    // updated by hand.
    updateReturnLabel();
}

QList<int> ItemsViewController::selectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : tableView_->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model promises no order, while callers take the first entry as the lowest row
    // and the last as the highest.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void ItemsViewController::selectRow(int row)
{
    const QModelIndex index = model_->index(row, 0);
    // A row outside the list leaves the selection as it was.
    if (!index.isValid())
        return;
    tableView_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Moves the current index without touching the selection just made; the view scrolls to the
    // current row.
    tableView_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void ItemsViewController::updateReturnLabel()
{
    returnLabel_->setVisible(tableView_->selectionModel()->hasSelection());
}

void ItemsViewController::commitSelection()
{
    QList<Item> picked;
    for (int row : selectedRows()) {
        if (row < items_.size())
            picked << items_.at(row);
    }
    if (picked.isEmpty()) {
        QApplication::beep();
        emit beeped();
        return;
    }
    // The object has been destroyed, so the raw pointer below dangles and must not be called.
    // Nothing beeps in this case.
    if (selectionDelegateIsObject_ && !selectionDelegateObject_)
        return;
    if (selectionDelegate_)
        selectionDelegate_->itemsSelected(picked);
}

void ItemsViewController::arrowKeyableTextFieldDidCommit(ArrowKeyableTextField*)
{
    commitSelection();
}

void ItemsViewController::arrowKeyableTextFieldSelectFirst(ArrowKeyableTextField*)
{
    selectRow(0);
    // False on an empty list, where there is no choice to keep.
    userChoice_ = !selectedRows().isEmpty();
}

void ItemsViewController::arrowKeyableTextFieldSelectLast(ArrowKeyableTextField*)
{
    selectRow(std::max(0, int(items_.size()) - 1));
    userChoice_ = !selectedRows().isEmpty();
}

void ItemsViewController::arrowKeyableTextFieldSelectPrevious(ArrowKeyableTextField* field)
{
    const QList<int> rows = selectedRows();
    // No selection counts as row 0, so the first press of the up arrow wraps to the last row.
    const int lowest = rows.isEmpty() ? 0 : rows.first();
    if (lowest == 0)
        arrowKeyableTextFieldSelectLast(field);
    else
        selectRow(lowest - 1);
    userChoice_ = !selectedRows().isEmpty();
}

void ItemsViewController::arrowKeyableTextFieldSelectNext(ArrowKeyableTextField* field)
{
    const QList<int> rows = selectedRows();
    const int last = int(items_.size()) - 1;
    // No selection counts as the last row, so the next one is row 0. Of five rows, 1 leads to 2
    // and 4 to 0. On an empty list both values are -1, and selecting the first row then does
    // nothing.
    const int highest = rows.isEmpty() ? last : rows.last();
    if (highest == last)
        arrowKeyableTextFieldSelectFirst(field);
    else
        selectRow(highest + 1);
    userChoice_ = !selectedRows().isEmpty();
}

} // namespace dravo
