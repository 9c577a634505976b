/*
 * Turns a runtime failure into one line of text for people: a fixed phrase chosen by its kind,
 * followed by the detail when there is one.
 */
#include "runtime/RuntimeError.h"

namespace vantor {

// For example connectTimeout with the detail "db:6379" gives "the connection timed out: db:6379",
// and without a detail just the phrase.
std::string RuntimeError::message() const
{
    std::string text;
    // Without a default case, a kind not listed here leaves the phrase empty, so a new Kind needs
    // its line.
    switch (kind) {
    case Kind::cancelled: text = "the task was cancelled"; break;
    case Kind::eventLoopShutdown: text = "the event loop has shut down"; break;
    case Kind::waitOnEventLoop: text = "waiting on a future is not allowed on an event-loop thread"; break;
    case Kind::alreadyClosed: text = "the channel is already closed"; break;
    case Kind::ioOnClosedChannel: text = "the channel is closed"; break;
    case Kind::connectTimeout: text = "the connection timed out"; break;
    case Kind::connectFailed: text = "could not connect"; break;
    case Kind::resolutionFailed: text = "could not resolve the host name"; break;
    case Kind::readFailed: text = "reading from the connection failed"; break;
    case Kind::writeFailed: text = "writing to the connection failed"; break;
    case Kind::unsupportedMessage: text = "the channel cannot write this kind of message"; break;
    case Kind::handlerNameTaken: text = "a handler of this name is already in the pipeline"; break;
    case Kind::handlerNotFound: text = "no such handler in the pipeline"; break;
    }
    if (!detail.empty())
        text += ": " + detail;
    return text;
}

}  // namespace vantor
