#pragma once

#include <QTreeView>

namespace dravo {

class FavoriteItemModel;

// The tree of saved connections. A drag moves only its first row and only
// within this view: drops that began elsewhere are refused.
class FavoriteOutlineView : public QTreeView {
    Q_OBJECT
  public:
    explicit FavoriteOutlineView(QWidget* parent = nullptr);

    FavoriteItemModel* favoriteModel() const;

  protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace dravo
