#pragma once

#include "browser/KeyContentHost.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace dravo {

// The texts the metadata bar shows; absent before the first reply.
struct MetadataValue {
    std::optional<QString> ttl;
    std::optional<QString> memory;
    std::optional<QString> encoding;
    friend bool operator==(const MetadataValue&, const MetadataValue&) = default;
};

// What the metadata bar knows about the open key: TTL (counting down once a
// second), memory usage and encoding. Each read fails on its own ("Unknown");
// a countdown that reaches zero posts "refreshKey" for the key. All three are
// read again after a write of the key's value ("keyValueWritten"), whose
// size and encoding it may have changed. Replies of an earlier load are
// dropped. QtCore only.
class KeyMetadataModel : public QObject {
    Q_OBJECT
public:
    // Seconds since 1970; injected so tests can move time.
    using Clock = std::function<qint64()>;

    explicit KeyMetadataModel(KeyContentContext context, Clock clock = {}, QObject* parent = nullptr);

    // Texts shown until the own replies arrive (the previous key's); those
    // still shown 0.2 s later, while the encoding has not arrived, are hidden
    // (absent), so a slow server does not show the previous key's figures.
    void setPlaceholder(const MetadataValue& placeholder);
    static constexpr int placeholderMs = 200;
    void load();
    void loadTTL();
    // The key's type as the server named it after the model was made:
    // notifications about the key carry that type.
    void setKeyType(std::optional<RedisKeyType> type) { context_.type = type; }

    const MetadataValue& value() const { return value_; }
    // -2: no such key, -1: no expiry, else the expiry in seconds since 1970.
    std::optional<qint64> expiredAt() const { return expiredAt_; }
    bool countdownRunning() const { return countdown_.isActive(); }
    // One countdown step (the timer calls it every second).
    void tick();

    static QString ttlText(qint64 ttl);
    static QString memoryText(qint64 bytes);

signals:
    void changed();

private:
    void applyTTL(quint64 generation, std::optional<qint64> ttl);
    void hidePlaceholder();

    KeyContentContext context_;
    Clock clock_;
    MetadataValue value_;
    std::optional<qint64> expiredAt_;
    QTimer countdown_;
    QTimer placeholderTimer_;
    // Which texts came from this key's own replies.
    bool ttlLoaded_ = false;
    bool memoryLoaded_ = false;
    bool encodingLoaded_ = false;
    quint64 generation_ = 0;
    quint64 ttlGeneration_ = 0;
    ObserverHandle refreshObserver_;
    ObserverHandle ttlObserver_;
    ObserverHandle writtenObserver_;
};

} // namespace dravo
