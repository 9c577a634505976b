/*
 * Waits 300 ms on the application's thread, then trims the heap on a pool thread; one flag merges
 * calls meanwhile.
 */
#include "platform/FreedMemory.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace dravo {

void releaseFreedMemorySoon()
{
#ifdef __GLIBC__
    static std::atomic<bool> scheduled{false};
    if (!QCoreApplication::instance() || scheduled.exchange(true))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            QTimer::singleShot(300, QCoreApplication::instance(), [] {
                QThreadPool::globalInstance()->start([] {
                    // Cleared before trimming, so memory freed during the trim can schedule
                    // another round.
                    scheduled = false;
                    malloc_trim(0);
                });
            });
        },
        Qt::QueuedConnection);
#endif
}

} // namespace dravo
