#include "platform/MainThreadExecutor.h"

#include <memory>

#include "platform/MainThread.h"

namespace dravo {

MainThreadExecutor& MainThreadExecutor::shared() {
    static MainThreadExecutor executor;
    return executor;
}

void MainThreadExecutor::execute(vantor::UniqueFunction<void()> task) {
    // Qt copies the functor it queues; the task itself can only move.
    auto shared = std::make_shared<vantor::UniqueFunction<void()>>(std::move(task));
    postToMainThread([shared] { (*shared)(); });
}

bool MainThreadExecutor::inExecutor() const { return isMainThread(); }

}  // namespace dravo
