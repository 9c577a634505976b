#pragma once

#include "query/KeyNameIndex.h"
#include "query/QueryViewController.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace dravo {

class KeyListViewController;

// The key list of a connection window as its console's delegate: a lone
// SELECT switches the list's database (keeping the search), succeeded
// commands are mirrored into its tree, key names come from its tree. Does
// nothing once the list is gone.
//
// Once the console asked for key names, the delegate keeps an index of the
// tree's names (KeyNameIndex) and answers from it, so a search that matches
// few names does not walk a million leaves at each keystroke. Any change of
// the list's rows drops the index; until it is made again, a slice at a time
// once the tree has been still for a moment, names come from the tree.
class KeyListQueryDelegate : public QObject, public QueryViewControllerDelegate {
    Q_OBJECT
public:
    KeyListQueryDelegate(KeyListViewController* list, QObject* parent);

    void selectDB(qint64 db) override;
    void syncWithExecutedCommands(const std::vector<QList<QByteArray>>& commands) override;
    QStringList keyNamesForCompletion(const QString& text) override;

    // Whether the answers come from the index (for tests and benches).
    bool hasIndex() const { return index_.has_value(); }

    // Names asked of the tree when no index is current, as in the tree's
    // search: it stops once more than this many were found.
    static constexpr qsizetype searchLimit = 6;

private:
    void dropIndex();
    void buildSlice(int generation);

    QPointer<KeyListViewController> list_;
    std::optional<KeyNameIndex> index_;
    std::unique_ptr<KeyNameIndex::Builder> builder_;
    QTimer settle_;
    int generation_ = 0;
    bool wanted_ = false;
};

} // namespace dravo
