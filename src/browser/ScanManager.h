#pragma once

#include "connect/AuditableRedis.h"
#include "model/RedisKeyType.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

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
class ScanManager : public std::enable_shared_from_this<ScanManager> {
public:
    // COUNT of the first round of every scan.
    static constexpr qint64 firstRoundCount = 200;
    // From the second round on, the scan pauses once this many keys were found...
    static constexpr qint64 pauseAfterKeys = 100;
    // ...or after more than this many rounds once at least one key was found.
    static constexpr qint64 pauseAfterRounds = 200;

    static std::shared_ptr<ScanManager> make(std::shared_ptr<AuditableRedis> redis, qint64 iterSize);

    // The delegate must outlive the scanner or clear itself.
    void setDelegate(ScanManagerDelegate* delegate) { delegate_ = delegate; }

    void start(const QString& pattern, const QString& keyName);
    void stop();
    void scanMore();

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

    // A SCAN reply read into its cursor and names (on the connection's loop,
    // so the main thread only files them). No cursor: the reply had the wrong shape.
    struct ScanPage {
        std::optional<QString> cursor;
        QList<RedisKey> keys;
    };
    static ScanPage readScanReply(const vantor::RESPValue& reply);

    // The reply handlers, public so tests can feed replies in any order.
    void handleProbeReply(qint64 epoch, const std::optional<QString>& text, const QByteArray& name);
    void handleScanReply(qint64 epoch, bool first, const vantor::Result<vantor::RESPValue>& reply);
    void handleScanPage(qint64 epoch, bool first, const vantor::Result<ScanPage>& page);

private:
    ScanManager(std::shared_ptr<AuditableRedis> redis, qint64 iterSize)
        : redis_(std::move(redis)), iterSize_(iterSize)
    {
    }
    void probeExactKey(const QString& keyName, qint64 epoch);
    void scanIteration(qint64 epoch, bool first);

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
};

} // namespace dravo
