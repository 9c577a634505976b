#pragma once

#include "platform/InMemoryKeychain.h"

#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <utility>

namespace dravo::test {

// A keyring whose every call waits in a nested event loop before it
// answers, as the Secret Service's calls do while the keyring's unlock
// prompt is up: timers, sockets and queued calls run under the caller
// meanwhile. Something can be made to happen while the next call of a kind
// waits (the caller's window closed, its connection let go of); the call
// answers once that, and whatever it posted, has run.
class WaitingKeyring : public InMemoryKeychain {
public:
    enum class Call { read, write, removal };

    void during(Call call, std::function<void()> action)
    {
        call_ = call;
        action_ = std::move(action);
        acted_ = false;
    }
    // Whether the action has run.
    bool acted() const { return acted_; }

protected:
    bool writeItem(const QString& key, const QString& text) override
    {
        wait(Call::write);
        return InMemoryKeychain::writeItem(key, text);
    }
    std::optional<QString> readItem(const QString& key) override
    {
        wait(Call::read);
        return InMemoryKeychain::readItem(key);
    }
    bool removeItem(const QString& key) override
    {
        wait(Call::removal);
        return InMemoryKeychain::removeItem(key);
    }

private:
    void wait(Call call)
    {
        std::function<void()> action = call == call_ ? std::exchange(action_, nullptr) : nullptr;
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            if (action) {
                action();
                acted_ = true;
            }
            // Behind whatever the action posted: a deferred delete due in
            // this loop comes first.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }

    Call call_ = Call::read;
    std::function<void()> action_;
    bool acted_ = false;
};

} // namespace dravo::test
