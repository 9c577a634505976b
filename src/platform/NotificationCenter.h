#pragma once

#include <QByteArray>
#include <QString>
#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dravo {

// The user-info map of a notification. Values keep their type; a reader that
// asks for another type gets none (and the observer ignores the notification).
class UserInfo {
  public:
    UserInfo() = default;

    UserInfo& set(const QString& key, QByteArray bytes) { return put(key, std::move(bytes)); }
    UserInfo& set(const QString& key, QString text) { return put(key, std::move(text)); }
    UserInfo& set(const QString& key, const char* text) { return put(key, QString::fromUtf8(text)); }
    // Every integer is kept as qint64.
    UserInfo& set(const QString& key, qint64 value) { return put(key, value); }
    UserInfo& set(const QString& key, int value) { return put(key, qint64(value)); }
    UserInfo& set(const QString& key, bool value) { return put(key, value); }
    // Any other object (a Config pointer, a key context, a list of names).
    template <class T>
    UserInfo& setObject(const QString& key, T value) {
        return put(key, std::move(value));
    }

    bool contains(const QString& key) const { return values_.count(key) != 0; }

    // The value if it is present and of type T.
    template <class T>
    std::optional<T> get(const QString& key) const {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        if (const T* value = std::any_cast<T>(&it->second)) return *value;
        return std::nullopt;
    }
    std::optional<QString> text(const QString& key) const { return get<QString>(key); }
    std::optional<QByteArray> bytes(const QString& key) const { return get<QByteArray>(key); }
    std::optional<qint64> integer(const QString& key) const { return get<qint64>(key); }
    std::optional<bool> boolean(const QString& key) const { return get<bool>(key); }

  private:
    UserInfo& put(const QString& key, std::any value) {
        values_[key] = std::move(value);
        return *this;
    }
    std::map<QString, std::any> values_;
};

struct Notification {
    QString name;
    // The posting object, compared by identity only; may be null.
    const void* object = nullptr;
    UserInfo userInfo;
};

// Named notifications delivered on the main thread. Observers are called in
// the order they were added; one removed during a delivery is not called.
class NotificationCenter {
  public:
    using Token = quint64;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Observes one name (an empty name observes every notification).
    Token addObserver(const QString& name, Handler handler);
    void removeObserver(Token token);

    // Posted on the main thread (or before the application object exists):
    // delivered before post returns. Posted on another thread: delivered on
    // the main thread later.
    void post(const QString& name, const void* object = nullptr, UserInfo userInfo = {});
    void post(Notification notification);

  private:
    struct Observer {
        Token token;
        QString name;
        Handler handler;
    };
    void deliver(const Notification& notification);
    bool isObserving(Token token);

    std::mutex mutex_;
    std::vector<Observer> observers_;
    Token nextToken_ = 1;
};

// Removes its observer when destroyed; keep it in the observing object.
class ObserverHandle {
  public:
    ObserverHandle() = default;
    ObserverHandle(NotificationCenter& center, NotificationCenter::Token token)
        : center_(&center), token_(token) {}
    ObserverHandle(ObserverHandle&& other) noexcept { *this = std::move(other); }
    ObserverHandle& operator=(ObserverHandle&& other) noexcept {
        if (this != &other) {
            reset();
            center_ = std::exchange(other.center_, nullptr);
            token_ = other.token_;
        }
        return *this;
    }
    ObserverHandle(const ObserverHandle&) = delete;
    ObserverHandle& operator=(const ObserverHandle&) = delete;
    ~ObserverHandle() { reset(); }

    void reset() {
        if (center_) center_->removeObserver(token_);
        center_ = nullptr;
    }

  private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace dravo
