#include "browser/ScanManager.h"

#include "platform/MainThreadExecutor.h"

#include <cstring>

namespace dravo {

using vantor::RESPValue;
using vantor::Result;

std::shared_ptr<ScanManager> ScanManager::make(std::shared_ptr<AuditableRedis> redis, qint64 iterSize)
{
    return std::shared_ptr<ScanManager>(new ScanManager(std::move(redis), iterSize));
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
}

void ScanManager::scanMore()
{
    if (scanning_ || complete())
        return;
    if (times_ > pauseAfterRounds)
        times_ = 0;
    scanIteration(epoch_, false);
}

void ScanManager::probeExactKey(const QString& keyName, qint64 epoch)
{
    const QByteArray name = keyName.toUtf8();
    auto reply = redis_->send(QStringLiteral("TYPE"), {RedisArg::data(name)});
    // Only the text is taken on the connection's loop; the rest waits for the main thread.
    auto text = reply.map([](const RESPValue& value) {
        const auto s = value.string();
        return s ? std::optional<QString>(QString::fromStdString(*s)) : std::optional<QString>();
    });
    hopToMainThread(text).whenSuccess(
        [weak = weak_from_this(), epoch, name](const std::optional<QString>& t) {
            if (auto self = weak.lock())
                self->handleProbeReply(epoch, t, name);
        });
}

void ScanManager::handleProbeReply(qint64 epoch, const std::optional<QString>& text, const QByteArray& name)
{
    if (epoch != epoch_)
        return;
    const RedisKeyType type = redisKeyTypeFromTypeReply(text);
    const bool real = type != RedisKeyType::unknown && type != RedisKeyType::loading && type != RedisKeyType::notfound;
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
    const qint64 count = first ? firstRoundCount : iterSize_;
    auto reply = redis_->send(QStringLiteral("SCAN"), {RedisArg::str(cursor_.value_or(QStringLiteral("0"))),
                                                       RedisArg::str(QStringLiteral("MATCH")), RedisArg::str(pattern_),
                                                       RedisArg::str(QStringLiteral("COUNT")), RedisArg::int64(count)});
    auto page = reply.map([](const RESPValue& value) { return readScanReply(value); });
    // Counted on the loop as the reply is read, before it is posted to the main thread.
    page.whenComplete([onTheirWay = repliesOnTheirWay_](const Result<ScanPage>&) {
        onTheirWay->fetch_add(1, std::memory_order_relaxed);
    });
    hopToMainThread(page).whenComplete(
        [weak = weak_from_this(), onTheirWay = repliesOnTheirWay_, epoch, first](const Result<ScanPage>& page) {
            onTheirWay->fetch_sub(1, std::memory_order_relaxed);
            if (auto self = weak.lock())
                self->handleScanPage(epoch, first, page);
        });
}

ScanManager::ScanPage ScanManager::readScanReply(const RESPValue& reply)
{
    ScanPage page;
    const RESPValue::Array* parts = reply.array();
    if (!parts || parts->size() < 2)
        return page;
    const auto cursorText = (*parts)[0].string();
    const RESPValue::Array* names = (*parts)[1].array();
    if (!cursorText || !names)
        return page;
    page.cursor = QString::fromStdString(*cursorText);
    // Servers send bulk strings only; anything else is skipped.
    auto isName = [](const RESPValue& name) {
        return name.kind() == RESPValue::Kind::bulkString || name.kind() == RESPValue::Kind::simpleString;
    };
    qsizetype total = 0;
    for (const RESPValue& name : *names)
        if (isName(name))
            total += qsizetype(name.bytesView().size()) + 1;
    if (total == 0)
        return page;
    // The page's names share one block, each a byte array over its own part
    // (and a terminating zero) that holds a reference to the block: one
    // allocation per page instead of one per key, and no header per name.
    // A name changed later detaches as any shared byte array does.
    auto [header, data] = QTypedArrayData<char>::allocate(total);
    Q_CHECK_PTR(data);
    const QByteArray::DataPointer block(header, data, 0); // the allocation's own reference
    page.keys.reserve(qsizetype(names->size()));
    char* at = data;
    for (const RESPValue& name : *names) {
        if (!isName(name))
            continue;
        const std::string_view bytes = name.bytesView();
        const auto size = qsizetype(bytes.size());
        if (size > 0)
            std::memcpy(at, bytes.data(), bytes.size());
        at[size] = '\0';
        header->ref();
        page.keys.append(RedisKey{QByteArray(QByteArray::DataPointer(header, at, size)), std::nullopt});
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

void ScanManager::handleScanPage(qint64 epoch, bool first, const Result<ScanPage>& result)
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
    const bool goesOn = !complete() && !(!first && keyCount_ >= pauseAfterKeys) &&
                        !(keyCount_ > 0 && times_ > pauseAfterRounds);

    if (goesOn && page.keys.isEmpty()) {
        scanIteration(epoch_, false);
        return;
    }
    // The next round goes out before the batch is handed over, so the server
    // works while the key list files the keys. A delegate that starts over
    // or stops meanwhile raises the epoch, which drops that round's answer.
    if (goesOn)
        scanIteration(epoch_, false);
    if (delegate_)
        delegate_->didScanKeys(goesOn, page.keys);
}

} // namespace dravo
