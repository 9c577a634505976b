#include "browser/ScanManager.h"

#include "platform/MainThread.h"
#include "platform/MainThreadExecutor.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

// One SCAN request on the wire.
struct ScanManager::Round {
    qint64 epoch = 0;
    QString cursor;
    QString pattern;
    qint64 count = 0;
    bool first = false;
    // The number of requests sent before this one.
    quint64 sent = 0;
    // The walk's counters before this round's page, as the main thread
    // holds them when it takes the page.
    qint64 keyCountBefore = 0;
    qint64 timesBefore = 0;
    // The main thread waits for its page; a page read ahead while the scan
    // is paused is kept until the scan is continued from its cursor.
    bool wanted = false;
    bool arrived = false;
    std::optional<Result<ScanPage>> page;
};

// What the connection's loop needs to send the next round by itself.
struct ScanManager::Chain {
    std::mutex mutex;
    qint64 epoch = 0;
    qint64 iterSize = 0;
    // How many pages a paused scan reads ahead.
    int pagesAhead = 0;
    // Rounds sent before the main thread asked for them, in the order sent:
    // the first is the one it takes next.
    std::deque<std::shared_ptr<Round>> ahead;
    std::shared_ptr<AuditableRedis> redis;
    // Rounds and probes sent so far.
    std::atomic<quint64> sent{0};
    std::weak_ptr<ScanManager> manager;
    std::shared_ptr<std::atomic<int>> onTheirWay;
};

ScanManager::ScanManager(std::shared_ptr<AuditableRedis> redis, qint64 iterSize)
    : redis_(std::move(redis)), iterSize_(iterSize), chain_(std::make_shared<Chain>())
{
    chain_->iterSize = iterSize_;
    chain_->redis = redis_;
    chain_->onTheirWay = repliesOnTheirWay_;
}

std::shared_ptr<ScanManager> ScanManager::make(std::shared_ptr<AuditableRedis> redis, qint64 iterSize)
{
    std::shared_ptr<ScanManager> manager(new ScanManager(std::move(redis), iterSize));
    manager->chain_->manager = manager;
    return manager;
}

void ScanManager::syncChain()
{
    std::lock_guard lock(chain_->mutex);
    chain_->epoch = epoch_;
    chain_->pagesAhead = pagesAhead();
    chain_->ahead.clear();
}

void ScanManager::start(const QString& pattern, const QString& keyName)
{
    ++epoch_;
    times_ = 0;
    keyCount_ = 0;
    cursor_.reset();
    scanning_ = false;
    pattern_ = pattern;
    keyName_ = keyName;
    quickContinues_ = 0;
    pausedAt_.invalidate();
    syncChain();
    // Every answer to come belongs to this scan.
    forgotten_.clear();
    if (!keyName_.isEmpty())
        probeExactKey(keyName_, epoch_);
    if (!pattern_.isEmpty())
        scanIteration(epoch_, true);
}

void ScanManager::stop()
{
    if (!scanning_)
        return;
    ++epoch_;
    times_ = 0;
    scanning_ = false;
    quickContinues_ = 0;
    pausedAt_.invalidate();
    syncChain();
}

void ScanManager::scanMore()
{
    if (scanning_ || complete())
        return;
    const bool quick = pausedAt_.isValid() && pausedAt_.elapsed() <= quickContinueMilliseconds;
    quickContinues_ = quick ? quickContinues_ + 1 : 0;
    pausedAt_.invalidate();
    if (times_ > pauseAfterRounds)
        times_ = 0;
    {
        std::lock_guard lock(chain_->mutex);
        chain_->pagesAhead = pagesAhead();
        // Pages read ahead serve a quick continuation only: after a longer
        // pause the keys may have changed since they were read.
        if (!quick)
            chain_->ahead.clear();
    }
    scanIteration(epoch_, false);
}

int ScanManager::pagesReadAhead() const
{
    std::lock_guard lock(chain_->mutex);
    int pages = 0;
    for (const auto& round : chain_->ahead) {
        if (round->wanted || !round->arrived)
            break;
        ++pages;
    }
    return pages;
}

quint64 ScanManager::requestsSent() const
{
    return chain_->sent.load();
}

void ScanManager::forget(const QSet<QByteArray>& names)
{
    const quint64 sent = requestsSent();
    if (names.isEmpty() || sent == 0)
        return;
    if (!forgotten_.empty() && forgotten_.back().sentBefore == sent) {
        forgotten_.back().names.unite(names);
        return;
    }
    forgotten_.push_back({sent, names});
}

bool ScanManager::forgottenSince(quint64 sent, const QByteArray& name) const
{
    for (const Forgotten& f : forgotten_)
        if (sent < f.sentBefore && f.names.contains(name))
            return true;
    return false;
}

void ScanManager::pruneForgotten(quint64 sent)
{
    std::erase_if(forgotten_, [sent](const Forgotten& f) { return f.sentBefore <= sent + 1; });
}

void ScanManager::probeExactKey(const QString& keyName, qint64 epoch)
{
    const QByteArray name = keyName.toUtf8();
    const quint64 sent = chain_->sent.fetch_add(1);
    auto reply = redis_->send(QStringLiteral("TYPE"), {RedisArg::data(name)});
    // Only the text is taken on the connection's loop; the rest waits for the main thread.
    auto text = reply.map([](const RESPValue& value) {
        const auto s = value.string();
        return s ? std::optional<QString>(QString::fromStdString(*s)) : std::optional<QString>();
    });
    hopToMainThread(text).whenSuccess(
        [weak = weak_from_this(), epoch, name, sent](const std::optional<QString>& t) {
            if (auto self = weak.lock())
                self->handleProbeReply(epoch, t, name, sent);
        });
}

void ScanManager::handleProbeReply(qint64 epoch, const std::optional<QString>& text, const QByteArray& name,
                                   quint64 sent)
{
    if (epoch != epoch_)
        return;
    const RedisKeyType type = redisKeyTypeFromTypeReply(text);
    const bool real = type != RedisKeyType::unknown && type != RedisKeyType::loading &&
                      type != RedisKeyType::notfound && !forgottenSince(sent, name);
    if (!delegate_)
        return;
    if (real)
        delegate_->didScanKeys(!pattern_.isEmpty(), {RedisKey{name, type}});
    else if (pattern_.isEmpty())
        delegate_->didScanKeys(false, {});
}

void ScanManager::scanIteration(qint64 epoch, bool first)
{
    if (scanning_)
        return;
    scanning_ = true;
    const QString cursor = cursor_.value_or(QStringLiteral("0"));
    std::shared_ptr<Round> round;
    std::shared_ptr<Round> follow;
    bool deliverNow = false;
    {
        std::lock_guard lock(chain_->mutex);
        auto& ahead = chain_->ahead;
        if (!first && !ahead.empty() && ahead.front()->epoch == epoch && ahead.front()->cursor == cursor) {
            // Sent already: by the pause rules, or read ahead.
            round = std::move(ahead.front());
            ahead.pop_front();
            if (!round->wanted) {
                round->wanted = true;
                round->keyCountBefore = keyCount_;
                round->timesBefore = times_;
                if (round->arrived)
                    deliverNow = true;
            }
            // The next page ahead, from the last one sent once it is read.
            if (ahead.empty() ? round->arrived : ahead.back()->arrived)
                follow = followUp(*chain_, ahead.empty() ? *round : *ahead.back());
        } else {
            ahead.clear();
        }
    }
    if (round) {
        if (deliverNow)
            deliver(chain_, round);
        if (follow)
            sendRound(chain_, follow);
        return;
    }
    round = std::make_shared<Round>();
    round->epoch = epoch;
    round->cursor = cursor;
    round->pattern = pattern_;
    round->count = first ? firstRoundCount : iterSize_;
    round->first = first;
    round->keyCountBefore = keyCount_;
    round->timesBefore = times_;
    round->wanted = true;
    sendRound(chain_, round);
}

void ScanManager::sendRound(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Round>& round)
{
    round->sent = chain->sent.fetch_add(1);
    auto reply = chain->redis->send(QStringLiteral("SCAN"),
                                    {RedisArg::str(round->cursor), RedisArg::str(QStringLiteral("MATCH")),
                                     RedisArg::str(round->pattern), RedisArg::str(QStringLiteral("COUNT")),
                                     RedisArg::int64(round->count)});
    // Read on the connection's loop, where the next round may leave at once.
    reply.whenComplete([chain, round](const Result<RESPValue>& reply) { roundArrived(chain, round, reply); });
}

std::shared_ptr<ScanManager::Round> ScanManager::followUp(Chain& chain, const Round& round,
                                                          const std::optional<QString>& cursor, qint64 names)
{
    if (round.epoch != chain.epoch || !cursor || *cursor == QStringLiteral("0"))
        return nullptr;
    // Only the last round sent is followed: one the main thread waits for
    // with none sent after it, or the last page read ahead.
    const bool last = chain.ahead.empty() ? round.wanted : chain.ahead.back().get() == &round;
    if (!last)
        return nullptr;
    // The same rules the main thread applies to the page (handleScanPage);
    // a page read ahead is followed only by another page read ahead.
    const qint64 keyCount = round.keyCountBefore + names;
    const qint64 times = round.timesBefore + 1;
    const bool goesOn = round.wanted && goesOnAfter(round.first, keyCount, times, false);
    if (!goesOn) {
        const auto readAhead = std::count_if(chain.ahead.begin(), chain.ahead.end(),
                                             [](const std::shared_ptr<Round>& r) { return !r->wanted; });
        if (readAhead >= chain.pagesAhead)
            return nullptr;
    }
    auto next = std::make_shared<Round>();
    next->epoch = round.epoch;
    next->cursor = *cursor;
    next->pattern = round.pattern;
    next->count = chain.iterSize;
    next->keyCountBefore = keyCount;
    next->timesBefore = times;
    next->wanted = goesOn;
    chain.ahead.push_back(next);
    return next;
}

std::shared_ptr<ScanManager::Round> ScanManager::followUp(Chain& chain, const Round& round)
{
    if (!round.page || !round.page->ok())
        return nullptr;
    const ScanPage& page = round.page->value();
    return followUp(chain, round, page.cursor, qint64(page.keys.size()));
}

void ScanManager::roundArrived(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Round>& round,
                               const Result<RESPValue>& reply)
{
    // The next round goes on the wire as soon as its cursor is known: the
    // server works on it while this page's names are copied and handed over.
    std::shared_ptr<Round> follow;
    bool followed = false;
    if (reply.ok()) {
        const ScanHead head = readScanHead(reply.value());
        std::lock_guard lock(chain->mutex);
        follow = followUp(*chain, *round, head.cursor, head.names);
        followed = follow != nullptr;
    }
    if (follow)
        sendRound(chain, follow);
    Result<ScanPage> page = reply.ok() ? Result<ScanPage>(readScanReply(reply.value())) : Result<ScanPage>(reply.error());
    bool wanted = false;
    follow.reset();
    {
        std::lock_guard lock(chain->mutex);
        round->page = std::move(page);
        round->arrived = true;
        wanted = round->wanted;
        // Asked for by the main thread, or more pages ahead allowed, while
        // the page was read.
        if (!followed)
            follow = followUp(*chain, *round);
    }
    if (wanted)
        deliver(chain, round);
    if (follow)
        sendRound(chain, follow);
}

void ScanManager::deliver(const std::shared_ptr<Chain>& chain, const std::shared_ptr<Round>& round)
{
    // Counted before it is posted, so long work on the main thread yields to it.
    chain->onTheirWay->fetch_add(1, std::memory_order_relaxed);
    postToMainThread([chain, round] {
        chain->onTheirWay->fetch_sub(1, std::memory_order_relaxed);
        if (auto self = chain->manager.lock())
            self->handleScanPage(round->epoch, round->first, *round->page, round->sent);
    });
}

namespace {

// Servers send bulk strings only; anything else is skipped.
bool isName(const RESPValue& name)
{
    return name.kind() == RESPValue::Kind::bulkString || name.kind() == RESPValue::Kind::simpleString;
}

// A SCAN reply's cursor and names, or no names if the reply has another shape.
struct ScanParts {
    QString cursor;
    const RESPValue::Array* names = nullptr;
};

ScanParts scanParts(const RESPValue& reply)
{
    const RESPValue::Array* parts = reply.array();
    if (!parts || parts->size() < 2)
        return {};
    const auto cursorText = (*parts)[0].string();
    const RESPValue::Array* names = (*parts)[1].array();
    if (!cursorText || !names)
        return {};
    return {QString::fromStdString(*cursorText), names};
}

} // namespace

ScanManager::ScanHead ScanManager::readScanHead(const RESPValue& reply)
{
    ScanHead head;
    const ScanParts parts = scanParts(reply);
    if (!parts.names)
        return head;
    head.cursor = parts.cursor;
    head.names = std::count_if(parts.names->begin(), parts.names->end(), isName);
    return head;
}

ScanManager::ScanPage ScanManager::readScanReply(const RESPValue& reply)
{
    ScanPage page;
    const ScanParts parts = scanParts(reply);
    if (!parts.names)
        return page;
    page.cursor = parts.cursor;
    const RESPValue::Array* names = parts.names;
    qsizetype total = 0;
    qsizetype count = 0;
    for (const RESPValue& name : *names)
        if (isName(name)) {
            total += qsizetype(name.bytesView().size()) + 1;
            ++count;
        }
    if (total == 0)
        return page;
    // The page's names share one block, each a byte array over its own part
    // (and a terminating zero) that holds a reference to the block: one
    // allocation per page instead of one per key, and no header per name.
    // A name changed later detaches as any shared byte array does.
    auto [header, data] = QTypedArrayData<char>::allocate(total);
    Q_CHECK_PTR(data);
    // The names' references are taken at once (nothing else sees the block yet).
    header->ref_.fetchAndAddRelaxed(int(count));
    const QByteArray::DataPointer block(header, data, 0); // the allocation's own reference
    page.keys.reserve(count);
    char* at = data;
    for (const RESPValue& name : *names) {
        if (!isName(name))
            continue;
        const std::string_view bytes = name.bytesView();
        const auto size = qsizetype(bytes.size());
        if (size > 0)
            std::memcpy(at, bytes.data(), bytes.size());
        at[size] = '\0';
        page.keys.emplaceBack(RedisKey{QByteArray(QByteArray::DataPointer(header, at, size)), std::nullopt});
        at += size + 1;
    }
    return page;
}

void ScanManager::handleScanReply(qint64 epoch, bool first, const Result<RESPValue>& reply)
{
    if (!reply.ok())
        return handleScanPage(epoch, first, reply.error());
    handleScanPage(epoch, first, readScanReply(reply.value()));
}

void ScanManager::handleScanPage(qint64 epoch, bool first, const Result<ScanPage>& result, quint64 sent)
{
    if (epoch != epoch_)
        return;
    scanning_ = false;
    if (!result.ok()) {
        if (delegate_)
            delegate_->didFailScan(result.error());
        return;
    }
    const ScanPage& page = result.value();
    if (!page.cursor)
        return;

    cursor_ = page.cursor;
    keyCount_ += qint64(page.keys.size());
    ++times_;
    const bool goesOn = goesOnAfter(first, keyCount_, times_, complete());
    if (!goesOn)
        pausedAt_.start();

    if (goesOn && page.keys.isEmpty()) {
        scanIteration(epoch_, false);
        return;
    }
    // The next round is on its way before the batch is handed over (sent
    // from the connection's loop when the reply was read, or now), so the
    // server works while the key list files the keys. A delegate that starts
    // over or stops meanwhile raises the epoch, which drops that round's answer.
    if (goesOn)
        scanIteration(epoch_, false);
    // The pause rules above count the page as the server sent it; the keys
    // that left the server after the round was sent are not handed over.
    QList<RedisKey> keys = page.keys;
    if (!forgotten_.empty() && sent != sentNow) {
        keys.removeIf([&](const RedisKey& key) { return forgottenSince(sent, key.name); });
        pruneForgotten(sent);
    }
    if (delegate_)
        delegate_->didScanKeys(goesOn, keys);
}

} // namespace dravo
