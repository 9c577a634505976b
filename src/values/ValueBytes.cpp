#include "values/ValueBytes.h"

#include <QObject>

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

} // namespace dravo
