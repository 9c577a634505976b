/*
 * Keeps the TTL, memory and encoding texts of one open key current. load sends three independent
 * commands, hops each reply to the main thread and stores its text there, so one failed read
 * leaves the other two alone. A positive TTL becomes a fixed expiry moment that tick measures
 * against the clock; once it has passed, tick posts a refresh, which comes back through the
 * observer and calls load again. Generation counters decide which replies may still write to
 * value_, and changed tells listeners to read it again.
 */
#include "values/KeyMetadataModel.h"

#include "model/DisplayHelpers.h"
#include "platform/MainThreadExecutor.h"
#include "values/KeyNotifications.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>

namespace dravo {

using vantor::RESPValue;

KeyMetadataModel::KeyMetadataModel(KeyContentContext context, Clock clock, QObject* parent)
    : QObject(parent), context_(std::move(context)), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return QDateTime::currentSecsSinceEpoch(); };
    countdown_.setInterval(1000);
    connect(&countdown_, &QTimer::timeout, this, &KeyMetadataModel::tick);
    placeholderTimer_.setSingleShot(true);
    placeholderTimer_.setInterval(placeholderMs);
    connect(&placeholderTimer_, &QTimer::timeout, this, &KeyMetadataModel::hidePlaceholder);
    auto& center = NotificationCenter::defaultCenter();
    refreshObserver_ = ObserverHandle(center, center.addObserver(refreshKeyNotification, [this](const Notification& n) {
        // context_ is read when the notification arrives, so a type set later through setKeyType
        // counts in the comparison.
        if (contextMatches(context_, n.userInfo))
            load();
    }));
    ttlObserver_ = ObserverHandle(center, center.addObserver(keyTTLChangedNotification, [this](const Notification& n) {
        if (contextMatches(context_, n.userInfo))
            loadTTL();
    }));
    writtenObserver_ = ObserverHandle(center, center.addObserver(keyValueWrittenNotification, [this](const Notification& n) {
        if (contextMatches(context_, n.userInfo))
            load();
    }));
}

void KeyMetadataModel::hidePlaceholder()
{
    // The encoding reply decides for all three: once it is in, nothing is cleared; before that,
    // the TTL and memory texts stay only if they are the key's own.
    if (encodingLoaded_)
        return;
    if (!ttlLoaded_)
        value_.ttl.reset();
    if (!memoryLoaded_)
        value_.memory.reset();
    value_.encoding.reset();
    emit changed();
}

void KeyMetadataModel::setPlaceholder(const MetadataValue& placeholder)
{
    // The loaded flags are never cleared again, so a placeholder that comes late cannot cover a
    // figure the key itself has answered.
    if (!ttlLoaded_)
        value_.ttl = placeholder.ttl;
    if (!memoryLoaded_)
        value_.memory = placeholder.memory;
    if (!encodingLoaded_)
        value_.encoding = placeholder.encoding;
    emit changed();
    placeholderTimer_.start();
}

QString KeyMetadataModel::ttlText(qint64 ttl)
{
    if (ttl == -2)
        return tr("Not Exist");
    if (ttl == -1)
        return tr("Forever");
    return formatDuration(ttl);
}

QString KeyMetadataModel::memoryText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

void KeyMetadataModel::load()
{
    // Covers encoding and memory only. loadTTL counts in ttlGeneration_, so a TTL read on its own
    // does not discard their pending replies.
    const quint64 generation = ++generation_;
    loadTTL();
    if (!context_.redis)
        return;
    QPointer<KeyMetadataModel> self(this);
    auto text = context_.redis->send(QStringLiteral("OBJECT"), {QStringLiteral("ENCODING"), context_.name})
                    .map([](const RESPValue& v) -> std::optional<QString> {
                        const auto s = v.string();
                        return s ? std::optional(QString::fromStdString(*s)) : std::nullopt;
                    });
    hopToMainThread(text).whenComplete([self, generation](const vantor::Result<std::optional<QString>>& r) {
        if (!self || generation != self->generation_)
            return;
        self->value_.encoding = r.ok() && r.value() ? *r.value() : tr("Unknown");
        self->encodingLoaded_ = true;
        emit self->changed();
    });
    auto memory = context_.redis->send(QStringLiteral("MEMORY"), {QStringLiteral("USAGE"), context_.name})
                      .map([](const RESPValue& v) { return v.intValue(); });
    hopToMainThread(memory).whenComplete([self, generation](const vantor::Result<std::optional<std::int64_t>>& r) {
        if (!self || generation != self->generation_)
            return;
        self->value_.memory = r.ok() && r.value() ? memoryText(*r.value()) : tr("Unknown");
        self->memoryLoaded_ = true;
        emit self->changed();
    });
}

void KeyMetadataModel::loadTTL()
{
    if (!context_.redis)
        return;
    const quint64 generation = ++ttlGeneration_;
    QPointer<KeyMetadataModel> self(this);
    auto ttl = context_.redis->send(QStringLiteral("TTL"), {context_.name}).map([](const RESPValue& v) {
        return v.intValue();
    });
    hopToMainThread(ttl).whenComplete([self, generation](const vantor::Result<std::optional<std::int64_t>>& r) {
        if (self)
            self->applyTTL(generation, r.ok() ? r.value() : std::nullopt);
    });
}

void KeyMetadataModel::applyTTL(quint64 generation, std::optional<qint64> ttl)
{
    if (generation != ttlGeneration_)
        return;
    ttlLoaded_ = true;
    countdown_.stop();
    if (!ttl) {
        value_.ttl = tr("Unknown");
    } else if (*ttl == -2 || *ttl == -1) {
        expiredAt_ = *ttl;
        value_.ttl = ttlText(*ttl);
    } else {
        // Storing the moment instead of the seconds left keeps late timer ticks from adding up:
        // TTL 90 at clock 1000 gives 1090, and a tick at 1030 shows 60 seconds.
        expiredAt_ = *ttl + clock_();
        countdown_.start();
        // Run at once so the text does not wait a second for the timer; tick emits changed itself,
        // hence the early return.
        tick();
        return;
    }
    emit changed();
}

void KeyMetadataModel::tick()
{
    // tick is public, and expiredAt_ also holds -1 and -2, which are not moments and must not be
    // counted down.
    if (!expiredAt_ || *expiredAt_ <= 0)
        return;
    const qint64 remaining = *expiredAt_ - clock_();
    if (remaining <= 0) {
        // Until the refreshed TTL reply stops the countdown, once a second.
        postRefreshKey(context_);
        return;
    }
    value_.ttl = ttlText(remaining);
    emit changed();
}

} // namespace dravo
