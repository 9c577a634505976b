#pragma once

#include "runtime/UniqueFunction.h"

namespace vantor {

class Executor;

namespace detail {
// The executor whose thread this is (set by an event loop on its thread), so
// that the check that comes with every future step needs no call.
inline thread_local const Executor* runningExecutor = nullptr;
}  // namespace detail

// Something that runs tasks on a thread of its own: an event loop, or later
// the application's main thread. Futures complete on an Executor and hop
// between them.
class Executor {
public:
    virtual ~Executor() = default;
    // Runs the task on this executor, later (never inline), in submission order.
    virtual void execute(UniqueFunction<void()> task) = 0;
    // Whether the calling thread is this executor's thread.
    virtual bool inExecutor() const = 0;
    // The same, answered at once on the thread of the executor running here.
    bool runsHere() const { return detail::runningExecutor == this || inExecutor(); }
};

}  // namespace vantor
