#include "platform/NestedLoopGuard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <vector>

namespace dravo {

namespace {

int depth = 0;

std::vector<QPointer<QObject>>& retired()
{
    static std::vector<QPointer<QObject>> objects;
    return objects;
}

// Takes the deferred deletes that fall due while a hold lives.
class DeferredDeleteFilter : public QObject {
public:
    std::vector<QPointer<QObject>> held;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::DeferredDelete)
            return false;
        held.emplace_back(watched);
        return true;
    }
};

int holdDepth = 0;
DeferredDeleteFilter* holdFilter = nullptr;

} // namespace

DeferredDeleteHold::DeferredDeleteHold()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return;
    active_ = true;
    if (holdDepth++ > 0)
        return;
    holdFilter = new DeferredDeleteFilter;
    application->installEventFilter(holdFilter);
}

DeferredDeleteHold::~DeferredDeleteHold()
{
    if (!active_ || --holdDepth > 0)
        return;
    const std::vector<QPointer<QObject>> held = std::move(holdFilter->held);
    // Its destruction takes it out of the application's filters.
    delete holdFilter;
    holdFilter = nullptr;
    // Posted afresh from here, each runs when control is back in the loop
    // that ran the outermost keyring call's caller.
    for (const QPointer<QObject>& object : held)
        if (object)
            QCoreApplication::postEvent(object, new QDeferredDeleteEvent());
}

NestedLoopScope::NestedLoopScope()
{
    ++depth;
}

NestedLoopScope::~NestedLoopScope()
{
    if (--depth > 0)
        return;
    // Back on the stack of the loop that started the outermost wait: the
    // deferred deletes run when control returns there.
    auto objects = std::move(retired());
    retired().clear();
    for (const QPointer<QObject>& object : objects)
        if (object)
            object->deleteLater();
}

bool nestedLoopRunning()
{
    return depth > 0;
}

void retireWhenLoopsEnd(QObject* object)
{
    if (!object)
        return;
    if (depth == 0) {
        object->deleteLater();
        return;
    }
    retired().emplace_back(object);
}

} // namespace dravo
