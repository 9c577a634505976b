#include "platform/MainThreadExecutor.h"

#include <memory>

#include "platform/MainThread.h"

namespace dravo {

MainThreadExecutor& MainThreadExecutor::shared() {
    // Never destroyed: the event loops run until the very end of the
    // process, and a reply that arrives while static objects are being
    // destroyed still hops through this.
    static auto* executor = new MainThreadExecutor;
    return *executor;
}

void MainThreadExecutor::execute(vantor::UniqueFunction<void()> task) {
    // Qt copies the functor it queues; the task itself can only move.
    auto shared = std::make_shared<vantor::UniqueFunction<void()>>(std::move(task));
    postToMainThread([shared] { (*shared)(); });
}

bool MainThreadExecutor::inExecutor() const { return isMainThread(); }

}  // namespace dravo
