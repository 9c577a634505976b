#pragma once

#include "values/PagedCollection.h"

#include <QAbstractTableModel>

namespace dravo {

class PagedCollectionModel;

// The page shown as a two-column table: name and content. Cells show text
// on one line (line feeds as blanks) or, for bytes that are not UTF-8, a
// hexadecimal excerpt; either is cut to a few hundred characters, so a
// 10 MB value costs no more to paint or measure than a short one.
class CollectionTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Characters a cell shows at most.
    static constexpr int displayLimit = 300;
    // Role: whether the cell shows a hexadecimal excerpt (counted as 130
    // wide when columns are sized).
    static constexpr int hexRole = Qt::UserRole + 1;

    CollectionTableModel(PagedCollectionModel* pages, QString nameTitle, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The cell text of some bytes, and whether it is the hexadecimal excerpt.
    static QString cellText(const QByteArray& bytes, bool* hex = nullptr);

private:
    PagedCollectionModel* pages_;
    QString nameTitle_;
};

} // namespace dravo
