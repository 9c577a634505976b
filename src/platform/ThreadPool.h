#pragma once

#include <QThreadPool>

#include <utility>

#include "runtime/Sanitizers.h"

namespace dravo {

// Runs work on Qt's global thread pool. The pool hands it over behind locks
// ThreadSanitizer cannot see; the hand-off is made known to it here (see
// runtime/Sanitizers.h).
template <class F>
void startInThreadPool(F&& work) {
    QThreadPool::globalInstance()->start(vantor::handedOff(std::forward<F>(work)));
}

}  // namespace dravo
