// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/KeyListQueryDelegate.h"

#include "browser/KeyActionNotifications.h"
#include "browser/KeyListController.h"
#include "browser/KeyListModel.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "query/QueryCommands.h"

#include <chrono>

namespace {

// How long the rows must stay unchanged before the index is made again, and
// the main-loop time given to making it per turn.
constexpr int settleMs = 300;
constexpr std::chrono::milliseconds sliceTime(8);

} // namespace

namespace dravo {

KeyListQueryDelegate::KeyListQueryDelegate(KeyListViewController* list, QObject* parent)
    : QObject(parent), list_(list)
{
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (!list_)
            return;
        builder_ = std::make_unique<KeyNameIndex::Builder>(list_->controller().model().root());
        buildSlice(generation_);
    });
    if (!list)
        return;
    // Every change of the tree reaches the outline through these.
    KeyListModel* model = &list->controller().model();
    connect(model, &QAbstractItemModel::rowsInserted, this, &KeyListQueryDelegate::dropIndex);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &KeyListQueryDelegate::dropIndex);
    connect(model, &QAbstractItemModel::rowsMoved, this, &KeyListQueryDelegate::dropIndex);
    connect(model, &QAbstractItemModel::modelReset, this, &KeyListQueryDelegate::dropIndex);
    connect(model, &QAbstractItemModel::layoutChanged, this, &KeyListQueryDelegate::dropIndex);
}

void KeyListQueryDelegate::dropIndex()
{
    ++generation_;
    index_.reset();
    builder_.reset();
    if (wanted_)
        settle_.start();
}

void KeyListQueryDelegate::buildSlice(int generation)
{
    if (generation != generation_ || !builder_)
        return;
    if (!list_) {
        // The tree went with the list.
        builder_.reset();
        return;
    }
    if (!builder_->step(std::chrono::steady_clock::now() + sliceTime)) {
        QTimer::singleShot(0, this, [this, generation] { buildSlice(generation); });
        return;
    }
    index_ = builder_->take();
    builder_.reset();
}

void KeyListQueryDelegate::selectDB(qint64 db)
{
    if (list_)
        list_->controller().selectDB(db, false, true);
}

void KeyListQueryDelegate::syncWithExecutedCommands(const std::vector<QList<QByteArray>>& commands)
{
    if (!list_)
        return;
    KeyListController& controller = list_->controller();
    // Read before the tree follows the commands: a lone SELECT changes it.
    const std::optional<QString> configId = controller.configId();
    const std::optional<qint64> db = controller.currentDB();
    controller.syncWithExecutedCommands(commands);
    // The keys deleted here leave every window that shows the connection's
    // database, as a deletion from the key list's menu does.
    QList<QByteArray> deleted;
    for (const QList<QByteArray>& words : commands) {
        if (words.size() < 2)
            continue;
        if (words.front() == "DEL" || words.front() == "UNLINK")
            deleted += words.mid(1);
        else if (words.front() == "GETDEL")
            deleted += words[1];
    }
    if (!deleted.isEmpty() && configId && db)
        KeyActionNotifications::postKeyDeleted(deleted, *configId, *db, std::nullopt);
}

QStringList KeyListQueryDelegate::keyNamesForCompletion(const QString& text)
{
    if (!list_)
        return {};
    if (!index_) {
        if (!wanted_) {
            wanted_ = true;
            settle_.start();
        }
        return consoleArguments(list_->controller().keyNamesForCompletion(text));
    }
    // The same answer as the tree's: the names that hold the text, in tree
    // order, then the key named exactly so when the search stopped before it.
    const QByteArray bytes = text.toUtf8();
    QList<QByteArray> names = index_->search(bytes, searchLimit + 1);
    if (!names.contains(bytes)) {
        if (const TreeLeaf* leaf = list_->controller().model().root().keyLeafMap().find(bytes))
            names << leaf->key.name;
    }
    return consoleArguments(names);
}

} // namespace dravo
