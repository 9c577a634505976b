#include "platform/NestedLoopGuard.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace dravo {

namespace {

int depth = 0;

std::vector<QPointer<QObject>>& retired()
{
    static std::vector<QPointer<QObject>> objects;
    return objects;
}

} // namespace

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
