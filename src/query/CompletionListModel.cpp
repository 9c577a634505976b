/*
 * Holds the candidates and the one typed word that all rows share, and hands them to a view by
 * role.
 */
#include "query/CompletionListModel.h"

#include <QSize>

namespace dravo {

void CompletionListModel::setCandidates(std::vector<Candidate> candidates, QString substring)
{
    // Both members change inside one reset, so no view reads new rows with the old word.
    beginResetModel();
    candidates_ = std::move(candidates);
    substring_ = std::move(substring);
    endResetModel();
}

int CompletionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(candidates_.size());
}

QVariant CompletionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(candidates_.size()))
        return {};
    const Candidate& candidate = candidates_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return candidate.value;
    case groupRole:
        // An invalid variant tells the row painter to leave the badge out.
        return candidate.group ? QVariant(*candidate.group) : QVariant();
    case substringRole:
        return substring_;
    case Qt::SizeHintRole:
        return QSize(200, 20);
    default:
        return {};
    }
}

} // namespace dravo
