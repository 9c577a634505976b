#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyListOutline.h"
#include "browser/KeyListModel.h"
#include "browser/KeySearch.h"
#include "browser/ScanManager.h"
#include "connect/SubDatabaseManager.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QSet>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace dravo {

class AlertPresenter;

// The logic of the key list pane: the scan cycle, the search, the database
// selection, lazy type loading and the automatic unfolding after the first
// batch. Holds the row model; the widget binds its controls to it.
// Main thread only.
class KeyListController : public QObject, public ScanManagerDelegate, public KeyListOuttlineViewMouseDownDelegate {
    Q_OBJECT
public:
    // Milliseconds between two rounds of type loading.
    static constexpr int typeTimerMilliseconds = 200;
    // While a scan streams, batches that arrive within this many milliseconds
    // of the last ones shown are shown together, so the outline lays out a
    // huge unfolded folder a few times a second rather than once per round...
    static constexpr int batchFlushMilliseconds = 200;
    // ...or less often (up to five times less), when showing the rows and
    // laying them out takes more than this share (1/n) of the time between
    // two shows.
    static constexpr int showCostShare = 10;
    // Meanwhile their keys are planned into the tree (KeyListModel::planKeys)
    // for at most this many milliseconds per event-loop turn, so the window
    // keeps answering however fast the server sends.
    static constexpr int fileSliceMilliseconds = 6;
    // When the scan pauses, what waits is filed and shown at once if that
    // (planning and showing together, with what the key list did in the same
    // pass of the event loop) takes at most this long; a longer backlog (a
    // fast server that was ahead of the filing) goes on in slices.
    static constexpr int pauseFileMilliseconds = 30;
    // A show makes the leaves of every planned key: planning stops once
    // showing what is planned would take about this long, and that show
    // comes next, in a turn of its own (the cost per key is learnt from the
    // shows so far, in main-thread CPU time).
    static constexpr int showSliceMilliseconds = 10;
    // ...and once this many keys are planned, whatever the cost learnt: the
    // cost is learnt a show late, and a show in one folder cannot make way
    // for a SCAN reply (a show of 135,000 keys whose leaves' lists took
    // fresh pages cost three times the cost learnt).
    static constexpr qsizetype maxKeysPerShow = 65536;

    explicit KeyListController(AlertPresenter& alerts, QObject* parent = nullptr);
    ~KeyListController() override;

    KeyListModel& model() { return model_; }
    void setOutline(KeyListOutline* outline) { outline_ = outline; }
    void setContentHost(KeyContentHost* host) { contentHost_ = host; }
    KeyContentHost* contentHost() const { return contentHost_; }
    // The widget whose window carries alerts (null: application-modal).
    void setAlertWindow(QObject* window) { alertWindow_ = window; }

    // Reads "keytSeparator", "foldLevel", "showOnlyLastPart" and "keyTypeStyle".
    void loadSettings();
    void loadListStyle();

    // ---- state ----
    const std::shared_ptr<AuditableRedis>& redis() const { return redis_; }
    const std::optional<QString>& configId() const { return configId_; }
    std::optional<qint64> currentDB() const { return currentDB_; }
    // The database whose keys the list shows: the one selected when its scan
    // began. A database chosen in the selector counts only once the server
    // answered its SELECT (and on a reconnect, once it was selected again).
    std::optional<qint64> listedDB() const { return listedDB_; }
    // The window's client bound to the listed database: what acts on the
    // keys the list shows runs there or not at all. Null before a scan.
    std::shared_ptr<AuditableRedis> listedRedis() const;
    ScanManager* scanManager() const { return scanManager_.get(); }
    bool alreadyFetched() const { return alreadyFetched_; }
    bool refreshEnabled() const { return refreshEnabled_; }
    // The database menu and the search field; off until a connection is
    // browsed and again once the connection cannot browse (closed, or the
    // server wants a password that was not given).
    bool controlsEnabled() const { return controlsEnabled_; }
    const QString& searchText() const { return searchText_; }
    const QString& separator() const { return separator_; }
    qint64 foldLevel() const { return foldLevel_; }
    void setSeparator(const QString& s) { separator_ = s; }
    void setFoldLevel(qint64 level) { foldLevel_ = level; }
    void setInitDB(std::optional<qint64> db) { initDB_ = db; }
    void setInitKey(std::optional<QByteArray> key) { initKey_ = std::move(key); }
    const std::optional<QByteArray>& initKey() const { return initKey_; }
    // The database pop-up: item titles and the selected index.
    const QStringList& dbItems() const { return dbItems_; }
    int dbSelectedIndex() const { return dbSelected_; }

    // ---- actions ----
    void setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId);
    void startOver(bool keepSearch);
    void restartScan(bool exactOnly);
    // The search field's text as the user edits it (no scan yet).
    void setSearchText(const QString& text) { searchText_ = text; }
    // Return in the search field.
    void search();
    // The refresh button: asks the window to reconnect first
    // (reconnectRequested) when statusIsProblem or connectionHasProblem
    // says the window's status shows a failed or lost connection.
    void refresh(bool statusIsProblem = false);
    // Set by the window: whether its toolbar shows a connection problem.
    std::function<bool()> connectionHasProblem;
    void scanMoreOrStop();
    void selectDB(qint64 db, bool fallbackToZero, bool keepSearch);
    // The user chose a database in the pop-up (or quick open): a key shown
    // with unsaved typing is left only once the user agreed to drop it;
    // refused, the pop-up shows the current database again.
    void dbSelectorAction(int index);
    void chooseDB(qint64 db);
    void showDBInSelector(qint64 db);
    // One tick of the type timer: asks TYPE of the keys without a type that
    // were visible at this tick and the one before (all of them when the
    // tick before saw none). False when no visible key lacks a type: the
    // timer may rest until the rows shown change.
    bool loadVisibleKeyTypes();
    void refreshShownKey();

    // These keys left the server (deleted, renamed away): the batches that
    // wait to be filed and the scan's answers to requests sent before now
    // leave them out. The tree itself is changed by the caller.
    void forgetKeys(const QList<QByteArray>& names);

    // ---- outline ----
    void addKey(const QByteArray& name, std::optional<RedisKeyType> type);
    void reloadKeepingSelection();
    // After keys were created or deleted here: the states and the database
    // menu's key counts refresh.
    void keysAddedOrRemoved();
    void revealKey(const QByteArray& name);

    // ---- console ----
    // Brings the tree up to date after console commands succeeded (each the
    // list of its words, the name upper-cased first): FLUSHALL or FLUSHDB
    // refresh the list; key-creating and key-deleting commands change the
    // tree without a scan.
    void syncWithExecutedCommands(const std::vector<QList<QByteArray>>& commands);
    // Mirrors one command's first key; sets changed when the tree changed.
    void applyExecutedCommand(const QList<QByteArray>& words, bool& changed);
    // Up to six key names that contain the text, plus the key named exactly
    // so when the search stopped before it, as their bytes.
    QList<QByteArray> keyNamesForCompletion(const QString& text) const;
    void expandAfterFirstBatch(bool treeWasEmpty, const QList<RedisKey>& keys, bool scanContinues);
    // Opens the key or the console selected. A key shown with unsaved
    // typing gives way only once the user agreed to drop it; refused, its
    // row is selected again and it stays, typing and all.
    void openSelection();
    // The favourites header was folded (false) or unfolded (true) by the user.
    void favoritesExpansionChanged(bool expanded);
    // A click on a row folds or unfolds it.
    void clickRow(const QModelIndex& index);
    // A key of the list, in the listed database (the view it opens binds its
    // client to that database).
    std::optional<KeyContentContext> makeKeyContentContext(const TreeLeaf& leaf) const;
    // A mouse-down on a key prepares what opening it needs; the selection
    // change that follows uses it (for the same key) and clears it.
    void preloadKeyContent(const KeyListItem& item) override;
    struct PreloadedKeyContent {
        const TreeLeaf* leaf = nullptr;
        KeyContentContext context;
    };
    const std::optional<PreloadedKeyContent>& preloadedKeyContent() const { return preloaded_; }

    // ScanManagerDelegate
    void didScanKeys(bool scanContinues, const QList<RedisKey>& keys) override;
    void didFailScan(const vantor::Error& error) override;

    void didUpdateDatabases(qint64 count, const std::map<qint64, qint64>& keyCounts);
    // Files and shows the batches that wait now.
    void flushPendingKeys();

signals:
    void searchTextChanged(const QString& text);
    void refreshEnabledChanged(bool enabled);
    void databaseSelectorChanged();
    void controlsEnabledChanged(bool enabled);
    // The window should reconnect before the refresh goes on.
    void reconnectRequested();

private:
    class DatabaseForwarder;
    void openSelected(bool typingMayGo);
    // Runs `proceed` once the user agreed to drop the unsaved typing of the
    // key shown, `kept` when they refused.
    void askToDropTyping(std::function<void()> proceed, std::function<void()> kept);
    bool isShownKey(const QByteArray& name) const;
    void selectShownKey();
    void setRefreshEnabled(bool enabled);
    void pushStatus();
    void revealLeaf(TreeLeaf* leaf, bool select);
    void applyTypeReplies(quint64 generation, const QList<QByteArray>& names,
                          const std::vector<vantor::Result<vantor::RESPValue>>& replies);

    void queueFiling();
    void countTurn(qint64 cpuNanoseconds);
    void fileSlice();
    // Plans waiting keys until they are all planned (true) or the budget is
    // spent; a negative budget plans them all. withShow: the budget is for
    // planning and then showing every planned key (at the cost per key
    // learnt so far).
    bool planPendingKeys(qint64 budgetNanoseconds, bool withShow = false);
    qsizetype plannedKeysPerShow() const;
    // Shows what is planned. mayStop: the show makes way for a SCAN reply
    // that waits (showUnderway), and a later call goes on with it.
    void showFiledKeys(bool mayStop = false);

    KeyListModel model_;
    // Delivered batches not planned yet, in order; the first from pendingOffset_ on.
    std::deque<QList<RedisKey>> pendingBatches_;
    qsizetype pendingOffset_ = 0;
    bool pendingContinues_ = false;
    bool hasPending_ = false; // a delivery (possibly empty) waits to be shown
    // The keys delivered while the tree is empty, for the unfolding after the first batch.
    QList<RedisKey> keysForEmptyTree_;
    bool fileSliceQueued_ = false;
    // Main-thread CPU time of the key list's turns in this pass of the event
    // loop (counted by countTurn, cleared at the next pass).
    qint64 passCpuNanoseconds_ = 0;
    bool passResetQueued_ = false;
    bool justShown_ = false;
    qint64 showInterval_ = batchFlushMilliseconds;
    double showNanosecondsPerKey_ = 0;
    // The show under way (in parts when it made way for SCAN replies): its
    // keys, its main-thread CPU time so far, and what it found when it began.
    qsizetype showKeys_ = 0;
    qint64 showCpuNanoseconds_ = 0;
    bool showWasEmpty_ = false;
    bool showContinues_ = false;
    QTimer* flushTimer_ = nullptr;
    QElapsedTimer sinceFlush_;
    AlertPresenter& alerts_;
    QObject* alertWindow_ = nullptr;
    KeyListOutline* outline_ = nullptr;
    KeyContentHost* contentHost_ = nullptr;
    std::optional<PreloadedKeyContent> preloaded_;
    // The row that opened the key shown.
    QPersistentModelIndex shownRow_;
    // The question about dropping the typing of the key shown is open.
    bool askingToDropTyping_ = false;

    std::shared_ptr<AuditableRedis> redis_;
    std::optional<QString> configId_;
    std::optional<qint64> initDB_;
    std::optional<QByteArray> initKey_;
    std::optional<qint64> currentDB_;
    std::optional<qint64> listedDB_;
    // The key shown dropped its typing for the database being selected: if
    // the SELECT fails the key stays, and is read again.
    bool reloadShownIfSelectFails_ = false;
    // The database last selected other than as the saved default (the
    // selector, the console, quick open, the window's own); none while the
    // list shows the default.
    std::optional<qint64> chosenDB_;
    // The saved default (or database 0 after it failed) being selected.
    std::optional<qint64> defaultInFlight_;
    QString searchText_;
    QString separator_ = QStringLiteral(":");
    qint64 foldLevel_ = 1;
    bool showOnlyLastPart_ = false;
    qint64 keyTypeStyle_ = 0;
    std::shared_ptr<ScanManager> scanManager_;
    std::shared_ptr<SubDatabaseManager> subDatabaseManager_;
    std::shared_ptr<DatabaseForwarder> databaseForwarder_;
    QSet<TreeLeaf*> previousVisibleLeafs_;
    // Raised with every new tree, so late TYPE replies of an old tree are dropped.
    quint64 treeGeneration_ = 0;
    bool alreadyFetched_ = false;
    // The next start over follows a reconnect: it keeps the key shown.
    bool keepShownKey_ = false;
    // Why the last SCAN round failed, until the scan goes on or starts over.
    std::optional<QString> scanError_;
    bool refreshEnabled_ = true;
    bool controlsEnabled_ = false;
    void setControlsEnabled(bool enabled);
    // Tells the tree how many keys a walk of the whole database will list,
    // when the last count of the current database knows (its name tables
    // then grow in fewer steps).
    void expectWalkKeys();
    QStringList dbItems_;
    int dbSelected_ = -1;
    // The databases' key counts of the last pass (INFO KEYSPACE).
    std::map<qint64, qint64> dbKeyCounts_;
};

} // namespace dravo
