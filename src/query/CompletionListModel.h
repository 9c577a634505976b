/*
 * Declares a flat, read-only list model whose content is replaced as a whole through
 * setCandidates.
 */
#pragma once

#include "query/Candidate.h"

#include <QAbstractListModel>

#include <vector>

namespace dravo {

// The rows of the completion pop-up: one per candidate.
class CompletionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Numbered above Qt::UserRole to stay clear of Qt's own roles.
    enum Role { groupRole = Qt::UserRole + 1, substringRole };

    using QAbstractListModel::QAbstractListModel;

    void setCandidates(std::vector<Candidate> candidates, QString substring);
    const std::vector<Candidate>& candidates() const { return candidates_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Candidate> candidates_;
    // The typed word, returned for each row so the painter can find the match.
    QString substring_;
};

} // namespace dravo
