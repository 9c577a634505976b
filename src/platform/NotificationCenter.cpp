#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <algorithm>

#include "platform/MainThread.h"

namespace dravo {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, Handler handler) {
    std::lock_guard lock(mutex_);
    const Token token = nextToken_++;
    observers_.push_back({token, name, std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const QString& name, const void* object, UserInfo userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}

void NotificationCenter::post(Notification notification) {
    // Without an application object there is no main loop to post to; the
    // caller's thread is the only one there is.
    if (isMainThread() || !QCoreApplication::instance()) {
        deliver(notification);
        return;
    }
    postToMainThread([this, notification = std::move(notification)] { deliver(notification); });
}

bool NotificationCenter::isObserving(Token token) {
    std::lock_guard lock(mutex_);
    return std::any_of(observers_.begin(), observers_.end(),
                       [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::deliver(const Notification& notification) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& o : observers_) {
            if (o.name.isEmpty() || o.name == notification.name) matching.push_back(o);
        }
    }
    // Handlers may add or remove observers, so the lock is not held here.
    for (const auto& o : matching) {
        if (isObserving(o.token)) o.handler(notification);
    }
}

}  // namespace dravo
