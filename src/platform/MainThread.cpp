#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>

#include "runtime/Sanitizers.h"

namespace dravo {

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void postToMainThread(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app || !work) return;
    // Qt's event queue hands the work over behind locks ThreadSanitizer
    // cannot see.
    QMetaObject::invokeMethod(app, vantor::handedOff(std::move(work)), Qt::QueuedConnection);
}

}  // namespace dravo
