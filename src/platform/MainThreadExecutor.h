#pragma once

#include "runtime/Executor.h"
#include "runtime/Future.h"

namespace dravo {

// The Qt main loop as an executor, so a future's result can be handed to
// the main thread before it touches a view. Tasks are posted (never run
// inline) in submission order; without an application object they are dropped.
class MainThreadExecutor : public vantor::Executor {
  public:
    static MainThreadExecutor& shared();

    void execute(vantor::UniqueFunction<void()> task) override;
    bool inExecutor() const override;
};

// The same result, completing on the main thread.
template <class T>
vantor::Future<T> hopToMainThread(const vantor::Future<T>& future) {
    return future.hop(MainThreadExecutor::shared());
}

}  // namespace dravo
