/*
 * Presents the saved connections to Qt's views as a tree with one column and two levels. Names,
 * kinds and counts are read from list_ on each call; an index carries just its row and, as
 * internal id, the group it lies in, which rowOf() and indexOf() translate from and to a
 * FavoriteRow. A drop is resolved to a group and a position, and list_ then judges it and carries
 * it out for the row kept in dragged_. When list_ reports a change, the whole model is reset.
 */
#include "connections/FavoriteItemModel.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QSize>

#include "model/ConfigManager.h"
#include "model/ConnectionColor.h"
#include "platform/NamedAssets.h"

namespace dravo {

namespace {

// Root rows carry 0; a group's children carry the group's root index + 1.
constexpr quintptr rootMarker = 0;

}  // namespace

FavoriteItemModel::FavoriteItemModel(SavedConnectionList& list, QObject* parent)
    : QAbstractItemModel(parent), list_(list) {
    // Internal ids are built from group positions, so an id kept across a move of groups could
    // name another group. The reset invalidates all indexes, persistent ones too; views lose their
    // selection and expanded groups with it.
    connect(&list_, &SavedConnectionList::changed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

// Child 2 of the group at root row 3 has internal id 4 and row 2, and gives {3, 2}; the group
// itself has id 0 and row 3, and gives {3, -1}. An index of another model is refused because its
// id would mean something else.
std::optional<FavoriteRow> FavoriteItemModel::rowOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return std::nullopt;
    if (index.internalId() == rootMarker) return FavoriteRow{index.row(), -1};
    return FavoriteRow{int(index.internalId() - 1), index.row()};
}

// The way back from rowOf(): {3, 2} becomes row 2 with id 4. A row the list no longer has gives an
// invalid index.
QModelIndex FavoriteItemModel::indexOf(const FavoriteRow& row) const {
    if (!list_.isValid(row)) return {};
    if (row.isChild()) return createIndex(row.child, 0, quintptr(row.root + 1));
    return createIndex(row.root, 0, rootMarker);
}

std::optional<QColor> FavoriteItemModel::connectionColor(const std::optional<QString>& colorName) {
    if (!colorName) return std::nullopt;
    const auto& table = connectionColors();
    // The first entry ("default") means no colour, like a name outside the table.
    for (size_t i = 1; i < table.size(); ++i) {
        if (table[i].first == *colorName) {
            const NamedColor& c = table[i].second.color;
            return QColor(c.red, c.green, c.blue, c.alpha);
        }
    }
    return std::nullopt;
}

QModelIndex FavoriteItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row < list_.rowCount() ? createIndex(row, 0, rootMarker) : QModelIndex();
    auto parentRow = rowOf(parent);
    // Only root rows can have children, so a child as parent gives nothing, and neither does a row
    // past the group's end.
    if (!parentRow || parentRow->isChild() || row >= list_.rowCount(parentRow->root)) return {};
    return createIndex(row, 0, quintptr(parentRow->root + 1));
}

// The id alone is enough: 4 leads to root row 3, and a root row has no parent.
QModelIndex FavoriteItemModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == rootMarker) return {};
    return createIndex(int(child.internalId() - 1), 0, rootMarker);
}

int FavoriteItemModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return list_.rowCount();
    if (parent.column() != 0) return 0;
    auto row = rowOf(parent);
    if (!row || row->isChild()) return 0;
    return list_.rowCount(row->root);
}

int FavoriteItemModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FavoriteItemModel::data(const QModelIndex& index, int role) const {
    auto row = rowOf(index);
    // The list may have shrunk since the index was made, so the row is checked before anything is
    // read.
    if (!row || !list_.isValid(*row)) return {};
    const FavoriteRowKind kind = list_.kind(row);
    ConnectionFolderPtr group = list_.folder(*row);
    ConfigPtr config = list_.config(*row);
    const QString name = group ? group->name : config ? config->name : QString();
    switch (role) {
        case Qt::DisplayRole:
            if (kind == FavoriteRowKind::missingConnection) return {};
            return name.isEmpty() ? QCoreApplication::translate("FavoriteItemModel", "Untitled") : name;
        case PlaceholderNameRole:
            return kind != FavoriteRowKind::missingConnection && name.isEmpty();
        case KindRole:
            return int(kind);
        case ConfigIdRole:
            return list_.configId(*row).value_or(QString());
        case FillColorRole:
            if (config) {
                if (auto color = connectionColor(config->colorName)) return *color;
            }
            // No value here makes the delegate fall back to its neutral fill.
            return {};
        case Qt::SizeHintRole:
            // A width of -1 sets no width of its own; the delegate adds the space around the
            // content to the height.
            return QSize(-1, group ? 18 : 36);
        default:
            return {};
    }
}

Qt::ItemFlags FavoriteItemModel::flags(const QModelIndex& index) const {
    // The invalid index is the tree's top level. Accepting drops there lets rows be placed between
    // and after the root rows.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Besides the top level, only groups take drops; nothing can be dropped onto a connection.
    if (list_.folder(*rowOf(index))) flags |= Qt::ItemIsDropEnabled;
    return flags;
}

QStringList FavoriteItemModel::mimeTypes() const { return {mimeType}; }

QMimeData* FavoriteItemModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* data = new QMimeData;
    // The moved row itself is kept in draggedRow; the data only marks the drag.
    data->setData(mimeType, QByteArrayLiteral("Dravo Row"));
    return data;
}

Qt::DropActions FavoriteItemModel::supportedDropActions() const { return Qt::MoveAction; }

Qt::DropActions FavoriteItemModel::supportedDragActions() const { return Qt::MoveAction; }

// Turns Qt's drop arguments into a group and a position, both optional. A drop onto the group at
// root row 2 arrives with row -1 and gives {2, none}; one between its first two children gives {2,
// 1}; one between the first two root rows has no parent and gives {none, 1}. An empty result means
// the drop is refused: foreign data, a column beyond the first, or a child as parent.
std::optional<std::pair<std::optional<int>, std::optional<int>>> FavoriteItemModel::dropTarget(
    const QMimeData* data, int row, int column, const QModelIndex& parent) const {
    if (!data || !data->hasFormat(mimeType) || column > 0) return std::nullopt;
    std::optional<int> group;
    if (parent.isValid()) {
        auto parentRow = rowOf(parent);
        if (!parentRow || parentRow->isChild()) return std::nullopt;
        group = parentRow->root;
    }
    std::optional<int> child;
    if (row >= 0) child = row;
    return std::make_pair(group, child);
}

// Resolves the target just as dropMimeData() does, so the position judged during the drag is the
// one used on release.
bool FavoriteItemModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int column,
                                        const QModelIndex& parent) const {
    auto target = dropTarget(data, row, column, parent);
    return target && list_.validateDrop(dragged_, target->first, target->second);
}

bool FavoriteItemModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int column,
                                     const QModelIndex& parent) {
    auto target = dropTarget(data, row, column, parent);
    return target && list_.acceptDrop(dragged_, target->first, target->second);
}

}  // namespace dravo
