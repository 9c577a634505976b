#pragma once

#include "runtime/UniqueFunction.h"

namespace vantor {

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
};

}  // namespace vantor
