#include "values/ValueBytes.h"

#include <QCoreApplication>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdint>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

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

void adviseHugePages(void* data, qsizetype bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (!data || bytes < qsizetype(4 * huge))
        return;
    // Only whole huge pages inside the buffer.
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(bytes)) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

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
                    scheduled = false;
                    malloc_trim(0);
                });
            });
        },
        Qt::QueuedConnection);
#endif
}

} // namespace dravo
