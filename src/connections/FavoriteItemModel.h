#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <optional>

#include "connections/SavedConnectionList.h"

namespace dravo {

// The saved-connections tree as an item model: groups at the root with their
// connections as children. Shared by every connection window; rebuilt
// whenever the list changes. Moves go through the list's drop rules.
class FavoriteItemModel : public QAbstractItemModel {
    Q_OBJECT
  public:
    static inline const QString mimeType = QStringLiteral("com.dravoapp.outline.item");

    enum Role {
        KindRole = Qt::UserRole + 1,  // FavoriteRowKind as int
        ConfigIdRole,
        // Fill colour of a connection's box; invalid for "no colour".
        FillColorRole,
        // True when the shown name is the "Untitled" stand-in.
        PlaceholderNameRole,
    };

    explicit FavoriteItemModel(SavedConnectionList& list, QObject* parent = nullptr);

    SavedConnectionList& list() const { return list_; }
    std::optional<FavoriteRow> rowOf(const QModelIndex& index) const;
    QModelIndex indexOf(const FavoriteRow& row) const;

    // The row whose drag started in one of this list's views; cleared when
    // that drag ends. Drops without one are refused.
    void setDraggedRow(std::optional<FavoriteRow> row) { dragged_ = row; }
    std::optional<FavoriteRow> draggedRow() const { return dragged_; }

    // Box colour of a colour name: none for no name, "default" and unknown names.
    static std::optional<QColor> connectionColor(const std::optional<QString>& colorName);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

  private:
    // Where a drop lands: the group's root index (none for the root) and the
    // child index (none for a drop onto a row).
    std::optional<std::pair<std::optional<int>, std::optional<int>>> dropTarget(
        const QMimeData* data, int row, int column, const QModelIndex& parent) const;

    SavedConnectionList& list_;
    std::optional<FavoriteRow> dragged_;
};

}  // namespace dravo
