#pragma once

#include "connect/AuditableRedis.h"
#include "model/RedisKeyType.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace vantor {
class Error;
}

namespace dravo {

class ScanManagerDelegate {
public:
    virtual ~ScanManagerDelegate() = default;
    // Main thread. One batch in the server's order; scanContinues is true
    // when another SCAN round follows without being asked.
    virtual void didScanKeys(bool scanContinues, const QList<RedisKey>& keys) = 0;
    // Main thread. A SCAN round failed; the scan is idle at its last cursor.
    virtual void didFailScan(const vantor::Error& error) = 0;
};

// Walks the keys of the current database with SCAN rounds that match a
// pattern, and probes one exact name with TYPE. It pauses by itself once
// enough keys were found, so a huge database never floods the window; the
// epoch makes every reply of a restarted or stopped scan harmless.
// Main thread only; replies hop to the main thread before they touch it.
//
// The server need not wait for the main thread between rounds: when a reply
// is read on the connection's loop, the round that the pause rules say
// follows it is sent from there as soon as the reply's cursor is read, before
// its names are copied (the main thread then finds it on its way instead of
// sending it), and while the user keeps continuing a paused scan quickly,
// pages are read ahead: one at first, one more with each quick continuation,
// up to maxPagesAhead, so one late turn of the main thread does not hold the
// server. Pages read ahead are handed over in order, one per quick
// continuation from its cursor in the same epoch; any other continuation
// drops them all (a later one reads the pages anew).
//
// Keys that leave the server meanwhile (deleted, renamed away) are told to
// forget(): a page or probe sent before that no longer names them.
class ScanManager : public std::enable_shared_from_this<ScanManager> {
public:
    // COUNT of the first round of every scan.
    static constexpr qint64 firstRoundCount = 200;
    // From the second round on, the scan pauses once this many keys were found...
    static constexpr qint64 pauseAfterKeys = 100;
    // ...or after more than this many rounds once at least one key was found.
    static constexpr qint64 pauseAfterRounds = 200;
    // A paused scan continued within this many milliseconds of its pause...
    static constexpr int quickContinueMilliseconds = 1000;
    // ...this many times in a row reads one page ahead while it is paused,
    // and one more page each further quick continuation, up to maxPagesAhead.
    static constexpr int readAheadAfterQuickContinues = 2;
    static constexpr int maxPagesAhead = 4;
    // Whether a round that follows once the pause rules allow (a first round,
    // or fewer than pauseAfterKeys keys so far and at most pauseAfterRounds
    // rounds) goes on.
    static bool goesOnAfter(bool first, qint64 keyCount, qint64 times, bool complete)
    {
        return !complete && !(!first && keyCount >= pauseAfterKeys) && !(keyCount > 0 && times > pauseAfterRounds);
    }

    static std::shared_ptr<ScanManager> make(std::shared_ptr<AuditableRedis> redis, qint64 iterSize);

    // The delegate must outlive the scanner or clear itself.
    void setDelegate(ScanManagerDelegate* delegate) { delegate_ = delegate; }

    void start(const QString& pattern, const QString& keyName);
    void stop();
    void scanMore();
    // These keys are gone from the server: the answers of SCAN rounds and
    // probes sent before now leave them out.
    void forget(const QSet<QByteArray>& names);

    const std::optional<QString>& cursor() const { return cursor_; }
    bool scanning() const { return scanning_; }
    const QString& pattern() const { return pattern_; }
    const QString& keyName() const { return keyName_; }
    qint64 epoch() const { return epoch_; }
    qint64 times() const { return times_; }
    qint64 keyCount() const { return keyCount_; }
    qint64 iterSize() const { return iterSize_; }
    // True when the walk has reached the end of the key space.
    bool complete() const { return cursor_ && *cursor_ == QStringLiteral("0"); }
    // True while a SCAN reply has been read and waits for the main thread:
    // long work there (filing keys) yields, so the next round goes out soon.
    bool replyWaiting() const { return repliesOnTheirWay_->load(std::memory_order_relaxed) > 0; }
    // How many pages a paused scan reads ahead (see above).
    int pagesAhead() const
    {
        return std::clamp(quickContinues_ - readAheadAfterQuickContinues + 1, 0, maxPagesAhead);
    }
    bool readsAhead() const { return pagesAhead() > 0; }
    // The pages read ahead that have arrived, in a row from the next one,
    // and wait for the scan to be continued.
    int pagesReadAhead() const;

    // A SCAN reply read into its cursor and names (on the connection's loop,
    // so the main thread only files them). No cursor: the reply had the wrong shape.
    struct ScanPage {
        std::optional<QString> cursor;
        QList<RedisKey> keys;
    };
    static ScanPage readScanReply(const vantor::RESPValue& reply);

    // The reply handlers, public so tests can feed replies in any order.
    // `sent`: the number of requests sent before this one (requestsSent()
    // then); the default stands for an answer sent after every forget().
    static constexpr quint64 sentNow = ~quint64(0);
    void handleProbeReply(qint64 epoch, const std::optional<QString>& text, const QByteArray& name,
                          quint64 sent = sentNow);
    void handleScanReply(qint64 epoch, bool first, const vantor::Result<vantor::RESPValue>& reply);
    void handleScanPage(qint64 epoch, bool first, const vantor::Result<ScanPage>& page, quint64 sent = sentNow);
    // SCAN rounds and probes sent so far.
    quint64 requestsSent() const;

private:
    struct Round;
    struct Chain;
    ScanManager(std::shared_ptr<AuditableRedis> redis, qint64 iterSize);
    void probeExactKey(const QString& keyName, qint64 epoch);
    void scanIteration(qint64 epoch, bool first);
    // Tells the rounds on the wire the current epoch and pattern, and drops
    // pages read ahead.
    void syncChain();
    // Any thread.
    static void sendRound(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Round>& round);
    static void roundArrived(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Round>& round,
                             const vantor::Result<vantor::RESPValue>& reply);
    static void deliver(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Round>& round);
    // With the chain locked: the round that follows an arrived one, sent
    // before the main thread asks for it, if any; from the reply's cursor
    // and number of names, or from its page.
    static std::shared_ptr<Round> followUp(Chain& chain, const Round& round, const std::optional<QString>& cursor,
                                           qint64 names);
    static std::shared_ptr<Round> followUp(Chain& chain, const Round& round);
    // A SCAN reply's cursor and how many names it holds, read without
    // copying the names. No cursor: the reply had the wrong shape.
    struct ScanHead {
        std::optional<QString> cursor;
        qint64 names = 0;
    };
    static ScanHead readScanHead(const vantor::RESPValue& reply);

    std::optional<QString> cursor_;
    qint64 epoch_ = 0;
    std::shared_ptr<AuditableRedis> redis_;
    ScanManagerDelegate* delegate_ = nullptr;
    QString pattern_;
    QString keyName_;
    qint64 times_ = 0;
    qint64 keyCount_ = 0;
    qint64 iterSize_;
    bool scanning_ = false;
    // Replies read on the connection's loop and not yet handed to the main thread.
    std::shared_ptr<std::atomic<int>> repliesOnTheirWay_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Chain> chain_;
    // Names forgotten, each set with the number of requests sent before it:
    // the answers of those requests leave the names out.
    struct Forgotten {
        quint64 sentBefore = 0;
        QSet<QByteArray> names;
    };
    std::vector<Forgotten> forgotten_;
    // Whether a name was forgotten after the request numbered `sent` went out.
    bool forgottenSince(quint64 sent, const QByteArray& name) const;
    // Drops the sets that no answer to come concerns (every later answer
    // was sent after the one numbered `sent`).
    void pruneForgotten(quint64 sent);
    // Paused scans continued quickly in a row, and when the last one paused.
    int quickContinues_ = 0;
    QElapsedTimer pausedAt_;
};

} // namespace dravo
