#pragma once

#include <string>

namespace vantor {

// Failures of the event-loop and channel layer itself.
struct RuntimeError {
    enum class Kind {
        cancelled,              // a scheduled task was cancelled
        eventLoopShutdown,      // the event loop no longer runs tasks
        waitOnEventLoop,        // Future::wait called on an event-loop thread
        alreadyClosed,          // close of a channel that is closed or closing
        ioOnClosedChannel,      // write or flush on a closed channel
        connectTimeout,         // the connect did not complete in time
        connectFailed,          // the peer refused or could not be reached
        resolutionFailed,       // the host name did not resolve
        readFailed,
        writeFailed,
        unsupportedMessage,     // a message the socket end cannot write
        handlerNameTaken,       // a pipeline already holds a handler of that name
        handlerNotFound,        // no handler of that name, type or identity
    };

    Kind kind;
    std::string detail;  // what, where and the system's reason, when known

    std::string message() const;
    bool operator==(const RuntimeError& other) const { return kind == other.kind; }
};

}  // namespace vantor
