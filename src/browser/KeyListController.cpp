#include "browser/KeyListController.h"

#include "browser/KeyDeletion.h"

#include "model/Alert.h"
#include "model/ConfigManager.h"
#include "model/DisplayHelpers.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "connect/DatabaseBoundRedis.h"
#include "connect/WindowRedis.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

// The database counter holds its delegate weakly; this shared object stands
// in for the controller and forgets it when the controller goes.
class KeyListController::DatabaseForwarder : public SubDatabaseManagerDelegate {
public:
    explicit DatabaseForwarder(KeyListController* owner) : owner(owner) {}
    void didUpdateDatabases(qint64 count, const std::map<qint64, qint64>& keyCounts) override
    {
        if (owner)
            owner->didUpdateDatabases(count, keyCounts);
    }
    QPointer<KeyListController> owner;
};

namespace {

ConfigPtr savedConfig(const std::optional<QString>& id)
{
    return id ? ConfigManager::shared().find(*id) : ConfigPtr();
}

// The main thread's CPU time: what a turn cost of its own work.
qint64 threadCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

KeyListController::KeyListController(AlertPresenter& alerts, QObject* parent)
    : QObject(parent), alerts_(alerts)
{
    flushTimer_ = new QTimer(this);
    flushTimer_->setSingleShot(true);
    connect(flushTimer_, &QTimer::timeout, this, &KeyListController::queueFiling);
}

KeyListController::~KeyListController()
{
    if (scanManager_)
        scanManager_->setDelegate(nullptr);
}

void KeyListController::loadSettings()
{
    auto& settings = SettingsStore::standard();
    const QString sep = settings.text(SettingsKeys::keytSeparator);
    if (!sep.isEmpty())
        separator_ = separatorFromSetting(sep);
    foldLevel_ = settings.integer(SettingsKeys::foldLevel);
    loadListStyle();
}

void KeyListController::loadListStyle()
{
    auto& settings = SettingsStore::standard();
    showOnlyLastPart_ = settings.boolean(SettingsKeys::showOnlyLastPart);
    keyTypeStyle_ = settings.integer(SettingsKeys::keyTypeStyle);
    pushStatus();
}

void KeyListController::pushStatus()
{
    KeyListStatus s;
    s.hasScanner = scanManager_ != nullptr && controlsEnabled_;
    s.scanning = scanManager_ && scanManager_->scanning();
    s.cursor = scanManager_ ? scanManager_->cursor() : std::nullopt;
    s.alreadyFetched = alreadyFetched_;
    s.searchText = searchText_;
    s.showOnlyLastPart = showOnlyLastPart_;
    s.keyTypeStyle = keyTypeStyle_;
    s.scanError = scanError_;
    model_.setStatus(s);
}

void KeyListController::setRefreshEnabled(bool enabled)
{
    if (refreshEnabled_ == enabled)
        return;
    refreshEnabled_ = enabled;
    emit refreshEnabledChanged(enabled);
}

void KeyListController::setControlsEnabled(bool enabled)
{
    if (controlsEnabled_ == enabled)
        return;
    controlsEnabled_ = enabled;
    emit controlsEnabledChanged(enabled);
    pushStatus();
}

// ---- connection and scan cycle ----

void KeyListController::setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId)
{
    // A reconnect leaves the key shown in place: its view goes on with the
    // window's new connection.
    keepShownKey_ = redis_ != nullptr && configId_ == configId;
    redis_ = std::move(redis);
    configId_ = configId;
    const ConfigPtr config = savedConfig(configId_);
    const qint64 scanCount = config && config->scanCount ? *config->scanCount
                                                        : SettingsStore::standard().integer(SettingsKeys::defaultScanCount);
    if (scanManager_)
        scanManager_->setDelegate(nullptr);
    scanManager_ = ScanManager::make(redis_, scanCount);
    scanManager_->setDelegate(this);
    subDatabaseManager_ = SubDatabaseManager::make(redis_);
    databaseForwarder_ = std::make_shared<DatabaseForwarder>(this);
    subDatabaseManager_->setDelegate(databaseForwarder_);

    setRefreshEnabled(true);
    setControlsEnabled(true);
    pushStatus();

    // A reconnect keeps a database the user chose (or the window was opened
    // on); one that came from the saved default follows the setting as it
    // is now.
    if (currentDB_ && chosenDB_ == currentDB_) {
        const qint64 remembered = *currentDB_;
        currentDB_ = 0;
        selectDB(remembered, false, false);
    } else {
        currentDB_ = 0;
        if (initDB_) {
            const qint64 db = *initDB_;
            initDB_.reset();
            selectDB(db, false, false);
        } else if (config && config->defaultDB && *config->defaultDB != 0) {
            defaultInFlight_ = *config->defaultDB;
            selectDB(*config->defaultDB, true, false);
        } else {
            startOver(false);
        }
    }
}

void KeyListController::startOver(bool keepSearch)
{
    const ConfigPtr config = savedConfig(configId_);
    const bool reconnected = std::exchange(keepShownKey_, false);
    if (keepSearch) {
        restartScan(false);
    } else if (initKey_ && isValidUtf8(*initKey_)) {
        searchText_ = QString::fromUtf8(*initKey_);
        emit searchTextChanged(searchText_);
        restartScan(true);
    } else {
        if (config && config->defaultKeyPattern) {
            searchText_ = *config->defaultKeyPattern;
            emit searchTextChanged(searchText_);
        }
        restartScan(false);
        const auto shown = contentHost_ ? contentHost_->currentKey() : std::nullopt;
        // A reconnect keeps the key shown (of the database shown) and the
        // console: they go on with the window's client, which sends through
        // the new connection. A key of a database the new connection could
        // not select stays only for the typing it holds (its saves write
        // nothing there and say why).
        const bool keep =
            reconnected && ((shown && currentDB_ &&
                             (shown->db == *currentDB_ || (contentHost_ && contentHost_->holdsTypingOrASave()))) ||
                            (!shown && contentHost_ && contentHost_->showsQueryConsole()));
        if (contentHost_ && !keep)
            contentHost_->showEmptyStatus();
    }
    if (subDatabaseManager_)
        subDatabaseManager_->loadDatabases(currentDB_);

    QList<QByteArray> names;
    if (config && currentDB_ && config->favoritesPerDB) {
        auto it = config->favoritesPerDB->find(*currentDB_);
        if (it != config->favoritesPerDB->end())
            names = it->second;
    }
    model_.setFavorites(names);
    reloadKeepingSelection();
    if (outline_) {
        const QModelIndex header = model_.indexOf(KeyListMarker::favorites);
        if (header.isValid()) {
            if (config && config->hideFavoriteSection.value_or(false))
                outline_->collapse(header);
            else
                outline_->expand(header);
        }
    }
}

void KeyListController::restartScan(bool exactOnly)
{
    scanError_.reset();
    alreadyFetched_ = false;
    pendingBatches_.clear();
    pendingOffset_ = 0;
    hasPending_ = false;
    keysForEmptyTree_.clear();
    showInterval_ = batchFlushMilliseconds;
    justShown_ = false;
    flushTimer_->stop();
    ++treeGeneration_;
    previousVisibleLeafs_.clear();
    model_.resetTree();
    listedDB_ = currentDB_;
    if (scanManager_) {
        if (exactOnly) {
            scanManager_->start(QString(), searchText_);
        } else {
            const ScanQuery q = scanQueryForSearchText(searchText_, SearchSettings::fromSettings());
            scanManager_->start(q.pattern, q.keyName);
        }
    }
    expectWalkKeys();
    pushStatus();
}

void KeyListController::expectWalkKeys()
{
    if (!scanManager_ || scanManager_->pattern() != QStringLiteral("*") || !currentDB_)
        return;
    const auto it = dbKeyCounts_.find(*currentDB_);
    if (it != dbKeyCounts_.end() && it->second > 0)
        model_.expectKeys(it->second);
}

void KeyListController::search()
{
    const ScanQuery q = scanQueryForSearchText(searchText_, SearchSettings::fromSettings());
    if (!scanManager_ || q.pattern != scanManager_->pattern() || q.keyName != scanManager_->keyName())
        restartScan(false);
    searchText_ = scanManager_ ? effectiveSearchText({scanManager_->pattern(), scanManager_->keyName()}) : QString();
    emit searchTextChanged(searchText_);
    pushStatus();
}

void KeyListController::refresh(bool statusIsProblem)
{
    if (statusIsProblem || (connectionHasProblem && connectionHasProblem()))
        emit reconnectRequested();
    restartScan(false);
    setRefreshEnabled(false);
    TreeFolder& favorites = model_.favorites();
    for (const auto& child : favorites.children())
        if (auto* leaf = std::get_if<TreeLeaf*>(&child)) {
            (*leaf)->key.type.reset();
            model_.leafTypeChanged(*leaf);
        }
    if (subDatabaseManager_)
        subDatabaseManager_->loadDatabases(currentDB_);
}

void KeyListController::scanMoreOrStop()
{
    if (!scanManager_ || !controlsEnabled_)
        return;
    flushPendingKeys();
    if (scanManager_->scanning()) {
        scanManager_->stop();
    } else {
        scanError_.reset();
        scanManager_->scanMore();
    }
    reloadKeepingSelection();
}

void KeyListController::forgetKeys(const QList<QByteArray>& names)
{
    if (names.isEmpty())
        return;
    const QSet<QByteArray> gone(names.begin(), names.end());
    if (scanManager_)
        scanManager_->forget(gone);
    const auto isGone = [&](const RedisKey& key) { return gone.contains(key.name); };
    // The front batch is planned up to pendingOffset_; the model takes care
    // of planned keys, the rest is filtered here.
    for (auto it = pendingBatches_.begin(); it != pendingBatches_.end();) {
        const bool front = it == pendingBatches_.begin();
        const qsizetype from = front ? pendingOffset_ : 0;
        QList<RedisKey> kept = it->first(from);
        for (qsizetype i = from; i < it->size(); ++i)
            if (!isGone(it->at(i)))
                kept.append(it->at(i));
        *it = std::move(kept);
        if (it->size() > from) {
            ++it;
            continue;
        }
        it = pendingBatches_.erase(it);
        if (front)
            pendingOffset_ = 0;
    }
    keysForEmptyTree_.removeIf(isGone);
}

void KeyListController::didScanKeys(bool scanContinues, const QList<RedisKey>& keys)
{
    scanError_.reset();
    setRefreshEnabled(true);
    setControlsEnabled(true);
    const bool first = !alreadyFetched_ && !hasPending_;
    if (!keys.isEmpty()) {
        pendingBatches_.push_back(keys);
        if (!model_.root().hasChildren())
            keysForEmptyTree_ += keys;
    }
    pendingContinues_ = scanContinues;
    hasPending_ = true;
    // The first batch shows at once, and so does everything when the scan
    // pauses, unless filing it would stall the window.
    if (first) {
        flushPendingKeys();
        return;
    }
    if (scanContinues) {
        queueFiling();
        return;
    }
    // Pages that arrive together are handled in one pass of the event loop:
    // what the key list did in this pass already comes out of the budget.
    const qint64 budget = qint64(pauseFileMilliseconds) * 1000000 - passCpuNanoseconds_;
    const qint64 cpuBefore = threadCpuNanoseconds();
    if (budget > 0 && planPendingKeys(budget, true))
        showFiledKeys();
    else
        queueFiling();
    countTurn(threadCpuNanoseconds() - cpuBefore);
}

void KeyListController::countTurn(qint64 cpuNanoseconds)
{
    passCpuNanoseconds_ += cpuNanoseconds;
    if (std::exchange(passResetQueued_, true))
        return;
    // Posted now, so it runs in the next pass.
    QMetaObject::invokeMethod(
        this,
        [this] {
            passResetQueued_ = false;
            passCpuNanoseconds_ = 0;
        },
        Qt::QueuedConnection);
}

void KeyListController::queueFiling()
{
    if (std::exchange(fileSliceQueued_, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            fileSliceQueued_ = false;
            const qint64 cpuBefore = threadCpuNanoseconds();
            fileSlice();
            countTurn(threadCpuNanoseconds() - cpuBefore);
        },
        Qt::QueuedConnection);
}

bool KeyListController::planPendingKeys(qint64 budgetNanoseconds, bool withShow)
{
    // Between two looks at the clock and at the scanner: a SCAN reply that
    // waits for the main thread ends a budgeted slice, so the next round
    // goes out while the keys before it are filed. Kept small: on a busy
    // virtual machine a few keys' lookups in the big name tables can take
    // many milliseconds (the host took the processor away meanwhile, which
    // the thread's CPU clock counts as the thread's own), and a slice must
    // end soon after.
    constexpr qsizetype step = 32;
    // Showing what is planned (keys planned in earlier turns too) comes out
    // of the same budget when the show follows in this turn.
    const double showNanosecondsPerKey = withShow ? showNanosecondsPerKey_ : 0;
    QElapsedTimer timer;
    timer.start();
    while (!pendingBatches_.empty()) {
        const QList<RedisKey>& batch = pendingBatches_.front();
        const qsizetype to = std::min(batch.size(), pendingOffset_ + step);
        model_.planKeys(batch, pendingOffset_, to, separator_, foldLevel_);
        pendingOffset_ = to;
        if (pendingOffset_ == batch.size()) {
            pendingBatches_.pop_front();
            pendingOffset_ = 0;
        }
        if (budgetNanoseconds >= 0 &&
            (timer.nsecsElapsed() + qint64(double(model_.plannedKeyCount()) * showNanosecondsPerKey) >=
                 budgetNanoseconds ||
             (scanManager_ && scanManager_->replyWaiting()) ||
             model_.plannedKeyCount() >= plannedKeysPerShow()))
            break;
    }
    return pendingBatches_.empty();
}

qsizetype KeyListController::plannedKeysPerShow() const
{
    // Until a show has been timed: what a slow machine shows in time.
    if (showNanosecondsPerKey_ <= 0)
        return 20000;
    return std::clamp<qsizetype>(qsizetype(showSliceMilliseconds * 1e6 / showNanosecondsPerKey_), 4096,
                                 maxKeysPerShow);
}

void KeyListController::fileSlice()
{
    // This turn comes after the outline laid the shown rows out: it learns
    // what showing costs, and the shows are spaced so that they take a small
    // share of the time, however big the tree grows.
    if (std::exchange(justShown_, false)) {
        showInterval_ = std::clamp<qint64>(sinceFlush_.elapsed() * showCostShare, batchFlushMilliseconds,
                                           qint64(batchFlushMilliseconds) * 5);
        if (hasPending_)
            queueFiling();
        return;
    }
    if (model_.showUnderway()) {
        // A show that made way for a SCAN reply goes on first.
        showFiledKeys(true);
        return;
    }
    if (!hasPending_)
        return;
    const qint64 sinceShown = sinceFlush_.isValid() ? sinceFlush_.elapsed() : showInterval_;
    // Shows are spaced out only while more pages stream in to be shown
    // with them: once the scan has paused or ended, the last of a backlog
    // shows as soon as it is planned.
    const bool scanStopped = !pendingContinues_;
    const bool due = sinceShown >= showInterval_ || model_.plannedKeyCount() >= plannedKeysPerShow() ||
                     (scanStopped && pendingBatches_.empty());
    // Showing is a turn of its own.
    if (due && model_.plannedKeyCount() > 0) {
        showFiledKeys(true);
        return;
    }
    const bool planning = !pendingBatches_.empty();
    if (!planPendingKeys(qint64(fileSliceMilliseconds) * 1000000) || (planning && (due || scanStopped))) {
        // A show that is due now comes in the next turn, not after this
        // turn's planning.
        queueFiling();
        return;
    }
    if (due)
        showFiledKeys(true);
    else if (!flushTimer_->isActive())
        flushTimer_->start(int(std::max<qint64>(1, showInterval_ - sinceShown)));
}

void KeyListController::flushPendingKeys()
{
    if (!hasPending_)
        return;
    planPendingKeys(-1);
    showFiledKeys();
}

void KeyListController::showFiledKeys(bool mayStop)
{
    flushTimer_->stop();
    if (!model_.showUnderway()) {
        sinceFlush_.start();
        showKeys_ = model_.plannedKeyCount();
        showCpuNanoseconds_ = 0;
        showWasEmpty_ = !model_.root().hasChildren();
        showContinues_ = pendingContinues_;
    }
    const qint64 cpuBefore = threadCpuNanoseconds();
    // While the scan streams, a show of many folders makes way for a SCAN
    // reply that waits between two folders, so the next round goes out; the
    // rest is shown in the next turn.
    const bool done = mayStop && scanManager_
                          ? model_.showPlannedKeysUntil([this] { return scanManager_->replyWaiting(); })
                          : model_.showPlannedKeysUntil({});
    showCpuNanoseconds_ += threadCpuNanoseconds() - cpuBefore;
    // Queued behind the replies that came meanwhile.
    queueFiling();
    if (!done)
        return;
    justShown_ = true;
    hasPending_ = !pendingBatches_.empty();
    const qsizetype filed = showKeys_;
    if (filed >= 1024) {
        // The main thread's own time (a show that was preempted is not
        // dearer): a dearer show counts at once, cheaper ones bring the
        // figure down a quarter of the way, so the next shows stay in their
        // slice when the cost per key jumps (a rehash, new folders).
        const double perKey = double(showCpuNanoseconds_) / double(filed);
        showNanosecondsPerKey_ = perKey >= showNanosecondsPerKey_ ? perKey : (3 * showNanosecondsPerKey_ + perKey) / 4;
    }
    const bool wasEmpty = showWasEmpty_;
    const bool scanContinues = showContinues_;
    const QList<RedisKey> keys = std::exchange(keysForEmptyTree_, {});
    alreadyFetched_ = true;
    reloadKeepingSelection();
    if (filed > 0) {
        QTimer::singleShot(0, this, [this, wasEmpty, keys = wasEmpty ? keys : QList<RedisKey>(), scanContinues] {
            expandAfterFirstBatch(wasEmpty, keys, scanContinues);
        });
    }
}

void KeyListController::didFailScan(const vantor::Error& error)
{
    flushPendingKeys();
    // The keys so far are a part of the list: the scan-more row says why it
    // stopped and no count reads as exact.
    scanError_ = QString::fromStdString(error.message());
    const auto* server = error.as<vantor::RedisError>();
    const bool refusedWithoutPassword = server && server->message().find("NOAUTH") != std::string::npos;
    if (redis_ && (!redis_->isConnected() || refusedWithoutPassword)) {
        // Nothing here can work until the connection is made again; Refresh
        // stays to start over.
        setControlsEnabled(false);
        setRefreshEnabled(true);
    }
    // The spinner stops and "Scan More" retries from the last cursor.
    reloadKeepingSelection();
}

// ---- types of visible keys ----

bool KeyListController::loadVisibleKeyTypes()
{
    if (!redis_ || !outline_)
        return false;
    QSet<TreeLeaf*> current;
    for (const QModelIndex& row : outline_->visibleRows()) {
        const KeyListItem item = model_.itemAt(row);
        if (auto* leaf = std::get_if<TreeLeaf*>(&item); leaf && !(*leaf)->key.type)
            current.insert(*leaf);
    }
    QSet<TreeLeaf*> request = current;
    if (!previousVisibleLeafs_.isEmpty())
        request.intersect(previousVisibleLeafs_);
    previousVisibleLeafs_ = current;
    if (request.isEmpty())
        return !current.isEmpty();

    QList<QByteArray> names;
    std::vector<vantor::Future<RESPValue>> replies;
    for (TreeLeaf* leaf : request) {
        leaf->key.type = RedisKeyType::loading;
        model_.leafTypeChanged(leaf);
        names << leaf->key.name;
        replies.push_back(redis_->send(QStringLiteral("type"), {RedisArg::data(leaf->key.name)}));
    }
    auto all = vantor::whenAllComplete(std::move(replies), redis_->eventLoop());
    hopToMainThread(all).whenSuccess(
        [self = QPointer<KeyListController>(this), generation = treeGeneration_,
         names](const std::vector<Result<RESPValue>>& results) {
            if (self)
                self->applyTypeReplies(generation, names, results);
        });
    return true;
}

void KeyListController::applyTypeReplies(quint64 generation, const QList<QByteArray>& names,
                                         const std::vector<Result<RESPValue>>& replies)
{
    for (qsizetype i = 0; i < names.size() && std::size_t(i) < replies.size(); ++i) {
        const auto& reply = replies[std::size_t(i)];
        RedisKeyType type = RedisKeyType::unknown; // one failed TYPE marks only its own row
        const auto text = reply.ok() ? reply.value().string() : std::nullopt;
        if (reply.ok())
            type = redisKeyTypeFromTypeReply(text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt);
        // A reply for a tree that a new scan replaced is dropped; favourites stay.
        TreeLeaf* leaves[] = {generation == treeGeneration_ ? model_.root().keyLeafMap().find(names[i]) : nullptr,
                              model_.favorites().keyLeafMap().find(names[i])};
        for (TreeLeaf* leaf : leaves) {
            if (!leaf || leaf->key.type != RedisKeyType::loading)
                continue;
            leaf->key.type = type;
            model_.leafTypeChanged(leaf);
        }
        // The key shown was read as another type than its view's: the view
        // reads its type again (and the rows follow what it finds).
        if (text && generation == treeGeneration_ && contentHost_ && currentDB_ && configId_) {
            const auto shown = contentHost_->currentKey();
            if (shown && shown->name == names[i] && shown->db == *currentDB_ && shown->type != type)
                NotificationCenter::defaultCenter().post(
                    QStringLiteral("keyTypeChanged"), nullptr,
                    UserInfo()
                        .set(QStringLiteral("name"), names[i])
                        .set(QStringLiteral("type"), QByteArray::fromStdString(*text))
                        .set(QStringLiteral("db"), *currentDB_)
                        .set(QStringLiteral("configId"), *configId_));
        }
    }
}

void KeyListController::refreshShownKey()
{
    if (outline_ && outline_->selectedRowCount() > 0 && contentHost_) {
        if (auto context = contentHost_->currentKey()) {
            NotificationCenter::defaultCenter().post(QStringLiteral("refreshKey"), nullptr,
                                                     UserInfo().setObject(QStringLiteral("context"), *context));
            return;
        }
    }
    refresh();
}

// ---- databases ----

void KeyListController::selectDB(qint64 db, bool fallbackToZero, bool keepSearch)
{
    if (!redis_)
        return;
    if (deletionBeingPrepared(redis_.get())) {
        // Its DEL must reach the server before the SELECT does.
        QTimer::singleShot(10, this, [self = QPointer<KeyListController>(this), db, fallbackToZero, keepSearch] {
            if (self)
                self->selectDB(db, fallbackToZero, keepSearch);
        });
        return;
    }
    auto reply = redis_->send(QStringLiteral("SELECT"), {RedisArg::int64(db)});
    hopToMainThread(reply).whenComplete(
        [self = QPointer<KeyListController>(this), db, fallbackToZero, keepSearch](const Result<RESPValue>& r) {
            if (!self)
                return;
            const QString title = tr("Unable to Select DB %1").arg(db);
            auto restore = [&] {
                if (self->currentDB_) {
                    self->dbSelected_ = int(*self->currentDB_);
                    emit self->databaseSelectorChanged();
                }
                // The key that dropped its typing for the switch stays: its
                // view is read again, typing gone.
                if (std::exchange(self->reloadShownIfSelectFails_, false) && self->contentHost_)
                    if (const auto shown = self->contentHost_->currentKey())
                        NotificationCenter::defaultCenter().post(
                            QStringLiteral("refreshKey"), nullptr,
                            UserInfo().setObject(QStringLiteral("context"), *shown));
            };
            if (r.ok()) {
                if (r.value().string() == std::optional<std::string>("OK")) {
                    self->reloadShownIfSelectFails_ = false;
                    self->currentDB_ = db;
                    if (self->defaultInFlight_ == db)
                        self->chosenDB_.reset();
                    else
                        self->chosenDB_ = db;
                    self->defaultInFlight_.reset();
                    self->showDBInSelector(db);
                    self->startOver(keepSearch);
                    return;
                }
                self->alerts_.present({title, tr("Unknown error happened."), Alert::Style::warning},
                                      self->alertWindow_);
                restore();
                return;
            }
            const vantor::Error& error = r.error();
            if (isClosedConnectionError(error))
                return;
            if (auto* server = error.as<vantor::RedisError>()) {
                showAlert(self->alerts_, self->alertWindow_, title, QString::fromStdString(server->message()));
                if (fallbackToZero && db != 0) {
                    self->defaultInFlight_ = 0;
                    self->selectDB(0, false, false);
                }
                restore();
                // The new connection of a reconnect stays in database 0: the
                // list shows it, and a key of the database it could not
                // select is not read there as if it were that database's.
                if (!fallbackToZero && self->keepShownKey_ && self->currentDB_ && *self->currentDB_ != db)
                    self->startOver(false);
                return;
            }
            self->alerts_.present({title, tr("Unknown error happened."), Alert::Style::warning}, self->alertWindow_);
            restore();
        });
}

void KeyListController::dbSelectorAction(int index)
{
    dbSelected_ = index;
    if (!currentDB_ || *currentDB_ != index)
        chooseDB(index);
}

void KeyListController::chooseDB(qint64 db)
{
    if (!contentHost_ || !contentHost_->holdsUnsavedTyping()) {
        if (contentHost_)
            contentHost_->tellSavesOverWindow();
        selectDB(db, false, false);
        return;
    }
    askToDropTyping(
        [this, db] {
            reloadShownIfSelectFails_ = true;
            selectDB(db, false, false);
        },
        [this] {
            if (!currentDB_)
                return;
            dbSelected_ = int(*currentDB_);
            emit databaseSelectorChanged();
        });
}

void KeyListController::showDBInSelector(qint64 db)
{
    if (dbItems_.size() < db + 1) {
        dbItems_.clear();
        for (qint64 i = 0; i <= db; ++i)
            dbItems_ << tr("DB %1").arg(i);
    }
    dbSelected_ = int(db);
    emit databaseSelectorChanged();
}

void KeyListController::didUpdateDatabases(qint64 count, const std::map<qint64, qint64>& keyCounts)
{
    dbKeyCounts_ = keyCounts;
    expectWalkKeys();
    dbItems_.clear();
    for (qint64 i = 0; i < count; ++i) {
        QString title = tr("DB") + u' ' + QString::number(i);
        auto it = keyCounts.find(i);
        if (it != keyCounts.end())
            title += u' ' + (it->second == 0 ? tr("(EMPTY)") : tr("(%1)").arg(it->second));
        dbItems_ << title;
    }
    if (currentDB_ && *currentDB_ < count)
        dbSelected_ = int(*currentDB_);
    emit databaseSelectorChanged();
}

// ---- outline ----

void KeyListController::addKey(const QByteArray& name, std::optional<RedisKeyType> type)
{
    flushPendingKeys();
    if (model_.root().keyLeafMap().contains(name))
        return;
    model_.insertKeys({RedisKey{name, type}}, separator_, foldLevel_);
}

void KeyListController::reloadKeepingSelection()
{
    // Rows are inserted and removed in place, so the selection and the
    // expanded folders survive without a reload; only the states refresh.
    pushStatus();
}

void KeyListController::revealLeaf(TreeLeaf* leaf, bool select)
{
    if (!outline_)
        return;
    std::vector<TreeFolder*> ancestors;
    for (TreeFolder* f = leaf->parent(); f && f->parent(); f = f->parent())
        ancestors.insert(ancestors.begin(), f);
    for (TreeFolder* f : ancestors) {
        const QModelIndex index = model_.indexOf(f);
        if (index.isValid() && model_.isItemExpandable(f) && !outline_->isExpanded(index))
            outline_->expand(index);
    }
    if (select) {
        const QModelIndex row = model_.indexOf(leaf);
        if (row.isValid()) {
            outline_->selectRows({row});
            outline_->scrollTo(row);
        }
    }
}

void KeyListController::revealKey(const QByteArray& name)
{
    flushPendingKeys();
    if (TreeLeaf* leaf = model_.root().keyLeafMap().find(name))
        revealLeaf(leaf, true);
}

void KeyListController::expandAfterFirstBatch(bool treeWasEmpty, const QList<RedisKey>& keys, bool scanContinues)
{
    if (treeWasEmpty && outline_) {
        const qsizetype n = keys.size();
        if ((n >= 60 || scanContinues) && n > 5) {
            TreeFolder& root = model_.root();
            if (root.childCount() == 1 && std::holds_alternative<TreeFolder*>(root.child(0)) && n <= 4999) {
                const QModelIndex index = model_.indexOf(std::get<TreeFolder*>(root.child(0)));
                if (index.isValid() && !outline_->isExpanded(index))
                    outline_->expand(index);
            }
        } else if (n > 0) {
            for (const RedisKey& key : keys)
                if (TreeLeaf* leaf = model_.root().keyLeafMap().find(key.name))
                    revealLeaf(leaf, false);
        }
    }
    if (initKey_) {
        const QByteArray name = *initKey_;
        initKey_.reset();
        if (TreeLeaf* leaf = model_.root().keyLeafMap().find(name)) {
            const QModelIndex row = model_.indexOf(leaf);
            if (row.isValid() && outline_) {
                outline_->selectRows({row});
                outline_->scrollTo(row);
            }
        }
    }
}

std::shared_ptr<AuditableRedis> KeyListController::listedRedis() const
{
    if (!redis_ || !listedDB_)
        return nullptr;
    return DatabaseBoundRedis::bind(redis_, *listedDB_);
}

std::optional<KeyContentContext> KeyListController::makeKeyContentContext(const TreeLeaf& leaf) const
{
    if (!redis_ || !listedDB_)
        return std::nullopt;
    return KeyContentContext{redis_, leaf.key.name, leaf.key.type, configId_.value_or(QString()), *listedDB_};
}

void KeyListController::preloadKeyContent(const KeyListItem& item)
{
    preloaded_.reset();
    if (const TreeLeaf* leaf = leafOf(item)) {
        if (auto context = makeKeyContentContext(*leaf))
            preloaded_ = PreloadedKeyContent{leaf, std::move(*context)};
    }
}

void KeyListController::openSelection()
{
    openSelected(false);
}

void KeyListController::openSelected(bool typingMayGo)
{
    if (!redis_ || !contentHost_ || !contentHost_->hasContent() || !outline_)
        return;
    // Its answer opens what is selected then.
    if (askingToDropTyping_ && contentHost_->isAsking())
        return;
    askingToDropTyping_ = false;
    if (outline_->selectedRowCount() != 1)
        return;
    const QModelIndexList rows = outline_->selectedRows();
    if (rows.size() != 1)
        return;
    const KeyListItem item = model_.itemAt(rows.first());
    auto* leaf = std::get_if<TreeLeaf*>(&item);
    if (!leaf && !isMarker(item, KeyListMarker::command))
        return;
    if (!typingMayGo && contentHost_->holdsUnsavedTyping()) {
        // The key shown itself (its row chosen again, or its row among the
        // favourites) stays as it is.
        if (leaf && isShownKey((*leaf)->key.name))
            return;
        askToDropTyping([this] { openSelected(true); }, [this] { selectShownKey(); });
        return;
    }
    if (leaf) {
        // The record names its key too: a leaf made where a removed one was
        // is another key.
        std::optional<KeyContentContext> context;
        if (preloaded_ && preloaded_->leaf == *leaf && preloaded_->context.name == (*leaf)->key.name)
            context = std::move(preloaded_->context);
        else
            context = makeKeyContentContext(**leaf);
        preloaded_.reset();
        if (context) {
            shownRow_ = rows.first();
            contentHost_->showKeyContent(*context);
        }
    } else {
        contentHost_->showQueryConsole();
    }
}

void KeyListController::askToDropTyping(std::function<void()> proceed, std::function<void()> kept)
{
    askingToDropTyping_ = true;
    QPointer<KeyListController> self(this);
    contentHost_->confirmDiscardingTyping(
        [self, proceed = std::move(proceed), kept = std::move(kept)](bool discard) {
            if (!self)
                return;
            self->askingToDropTyping_ = false;
            if (discard)
                proceed();
            else
                kept();
        });
}

bool KeyListController::isShownKey(const QByteArray& name) const
{
    const auto shown = contentHost_ ? contentHost_->currentKey() : std::nullopt;
    return shown && shown->name == name && currentDB_ && shown->db == *currentDB_;
}

void KeyListController::selectShownKey()
{
    preloaded_.reset();
    if (!outline_)
        return;
    const auto shown = contentHost_ ? contentHost_->currentKey() : std::nullopt;
    QModelIndex row;
    if (shownRow_.isValid()) {
        const TreeLeaf* leaf = leafOf(model_.itemAt(shownRow_));
        if (leaf && isShownKey(leaf->key.name))
            row = shownRow_;
    }
    if (!row.isValid() && shown && isShownKey(shown->name))
        if (TreeLeaf* leaf = model_.root().keyLeafMap().find(shown->name)) {
            revealLeaf(leaf, true);
            return;
        }
    // A key no longer listed: nothing is selected, and it stays shown.
    outline_->selectRows(row.isValid() ? QModelIndexList{row} : QModelIndexList{});
    if (row.isValid())
        outline_->scrollTo(row);
}

void KeyListController::favoritesExpansionChanged(bool expanded)
{
    const ConfigPtr config = savedConfig(configId_);
    if (!config)
        return;
    if (expanded)
        config->hideFavoriteSection.reset();
    else
        config->hideFavoriteSection = true;
    ConfigManager::shared().update(config);
}

void KeyListController::clickRow(const QModelIndex& index)
{
    if (!outline_ || !index.isValid())
        return;
    if (outline_->isExpanded(index))
        outline_->collapse(index);
    else
        outline_->expand(index);
}

void KeyListController::syncWithExecutedCommands(const std::vector<QList<QByteArray>>& commands)
{
    for (const QList<QByteArray>& words : commands) {
        if (!words.isEmpty() && (words.front() == "FLUSHALL" || words.front() == "FLUSHDB")) {
            refresh();
            return;
        }
    }
    bool changed = false;
    for (const QList<QByteArray>& words : commands)
        applyExecutedCommand(words, changed);
    if (!changed)
        return;
    keysAddedOrRemoved();
}

void KeyListController::keysAddedOrRemoved()
{
    reloadKeepingSelection();
    // The database menu's key counts follow.
    if (subDatabaseManager_)
        subDatabaseManager_->loadDatabases(currentDB_);
}

void KeyListController::applyExecutedCommand(const QList<QByteArray>& words, bool& changed)
{
    if (words.size() < 2)
        return;
    const QByteArray& name = words[1];
    const QByteArray& command = words.front();
    if (command == "UNLINK" || command == "DEL" || command == "GETDEL") {
        // Every key named (GETDEL names one); through the model: the rows go
        // with their signals, and keys planned meanwhile are shown first.
        const QList<QByteArray> names = command == "GETDEL" ? QList<QByteArray>{name} : words.mid(1);
        forgetKeys(names);
        for (const QByteArray& gone : names)
            if (model_.removeKey(gone))
                changed = true;
        return;
    }
    // Only the first key of the others is mirrored.
    static const std::vector<std::pair<QList<QByteArray>, RedisKeyType>> creating = {
        {{"HSET", "HMSET"}, RedisKeyType::hash},
        {{"SET", "APPEND", "SETBIT", "INCR", "INCRBY", "DECR", "DECRBY", "INCRBYFLOAT", "SETEX", "PSETEX", "SETNX",
          "SETRANGE"},
         RedisKeyType::string},
        {{"ZADD", "GEOADD"}, RedisKeyType::zset},
        {{"SADD"}, RedisKeyType::set},
        {{"LPUSH", "RPUSH"}, RedisKeyType::list},
        {{"JSON.SET"}, RedisKeyType::rejson},
        {{"XADD"}, RedisKeyType::stream},
    };
    for (const auto& [names, type] : creating) {
        if (names.contains(command)) {
            addKey(name, type);
            changed = true;
            return;
        }
    }
}

QList<QByteArray> KeyListController::keyNamesForCompletion(const QString& text) const
{
    const QByteArray bytes = text.toUtf8();
    const QList<RedisKey> keys = model_.root().search(bytes, 6);
    QList<QByteArray> names;
    for (const RedisKey& key : keys)
        names << key.name;
    if (!names.contains(bytes)) {
        if (const TreeLeaf* leaf = model_.root().keyLeafMap().find(bytes))
            names << leaf->key.name;
    }
    return names;
}

} // namespace dravo
