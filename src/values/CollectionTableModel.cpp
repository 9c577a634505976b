/*
 * Presents the current page of a PagedCollectionModel as table rows and keeps no copy of it. Each
 * request to data() reads the page's rows afresh, and the page's signals become model resets or
 * row updates. Display text, tool tips and hexRole all come from cellText, so they agree on which
 * values count as text.
 */
#include "values/CollectionTableModel.h"

#include "model/DisplayHelpers.h"
#include "values/PagedCollectionModel.h"

namespace dravo {

CollectionTableModel::CollectionTableModel(PagedCollectionModel* pages, QString nameTitle, QObject* parent)
    : QAbstractTableModel(parent), pages_(pages), nameTitle_(std::move(nameTitle))
{
    // Another page may have a different number of rows, so the model is reset, which makes
    // attached views drop their selection. A single changed row goes through dataChanged instead,
    // which leaves the selection alone.
    connect(pages_, &PagedCollectionModel::pageChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(pages_, &PagedCollectionModel::rowChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, 1)); });
}

int CollectionTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(pages_->rows().size());
}

int CollectionTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QString CollectionTableModel::cellText(const QByteArray& bytes, bool* hex)
{
    // Only a prefix is looked at: a few characters more than a cell shows,
    // cut back to a whole UTF-8 sequence.
    constexpr qsizetype prefixBytes = displayLimit * 4;
    QByteArray prefix = bytes.left(prefixBytes);
    const bool cut = prefix.size() < bytes.size();
    if (cut) {
        // The cut may fall inside a character. If the first 1200 bytes of a 2000-byte value end in
        // E2 82, the loop steps over 82, the check after it drops E2, and 1198 bytes remain.
        // Otherwise valid text could be taken for binary.
        qsizetype end = prefix.size();
        int back = 0;
        while (end > 0 && back < 3 && (quint8(prefix[end - 1]) & 0xC0) == 0x80) {
            --end;
            ++back;
        }
        // A complete last sequence goes too; what is left still decodes to more than displayLimit
        // characters.
        if (end > 0 && quint8(prefix[end - 1]) >= 0xC0)
            --end;
        prefix.truncate(end);
    }
    if (!isValidUtf8(prefix)) {
        if (hex)
            *hex = true;
        return hexDumpText(bytes.left(64)).text();
    }
    if (hex)
        *hex = false;
    QString text = QString::fromUtf8(prefix);
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (cut || text.size() > displayLimit)
        text = text.left(displayLimit) + QChar(0x2026);
    return text;
}

QVariant CollectionTableModel::data(const QModelIndex& index, int role) const
{
    const auto& rows = pages_->rows();
    if (!index.isValid() || index.row() >= int(rows.size()))
        return {};
    const Field& row = rows[size_t(index.row())];
    const QByteArray& bytes = index.column() == 0 ? row.name : row.content;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QString text = cellText(bytes);
        return role == Qt::ToolTipRole && text.size() < 40 ? QVariant() : QVariant(text);
    }
    if (role == hexRole) {
        bool hex = false;
        cellText(bytes, &hex);
        return hex;
    }
    return {};
}

QVariant CollectionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == 0 ? nameTitle_ : tr("Content");
}

} // namespace dravo
