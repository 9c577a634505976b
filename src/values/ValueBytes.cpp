#include "values/ValueBytes.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "platform/ThreadPool.h"
#include "runtime/Sanitizers.h"

namespace dravo {

QByteArray ownedBytes(const QByteArray& bytes)
{
    if (!viewsForeignBytes(bytes))
        return bytes;
    return QByteArray(bytes.constData(), bytes.size());
}

void keepAliveWith(QObject* object, BytesKeeper keeper)
{
    if (!object || !keeper)
        return;
    // The functor, and the keeper in it, goes when the connection does: when
    // the object is destroyed, after QWidget has deleted its children.
    QObject::connect(object, &QObject::destroyed, [keeper = std::move(keeper)] {});
}

void releaseFreedMemorySoon()
{
#ifdef __GLIBC__
    static std::atomic<bool> scheduled{false};
    if (!QCoreApplication::instance() || scheduled.exchange(true))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        vantor::handedOff([] {
            QTimer::singleShot(300, QCoreApplication::instance(), [] {
                startInThreadPool([] {
                    scheduled = false;
                    malloc_trim(0);
                });
            });
        }),
        Qt::QueuedConnection);
#endif
}

} // namespace dravo
