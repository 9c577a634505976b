#include "browser/KeyFileImport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace dravo {

namespace {

KeyFileRefusal notReadable()
{
    return {QCoreApplication::translate("KeyFileImport", "The selected file is not readable. Please try another file.")};
}

} // namespace

std::variant<QByteArray, KeyFileRefusal> readKeyFile(const QString& path)
{
    // Not followed blindly: a device, a pipe or a folder is not a key file.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile())
        return notReadable();
    if (info.size() > maximumKeyFileSize)
        return KeyFileRefusal{QCoreApplication::translate("KeyFileImport", "The file is too large to import.")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return notReadable();
    // The size may have changed since the check: never read past the limit.
    QByteArray bytes = file.read(maximumKeyFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return notReadable();
    if (bytes.size() > maximumKeyFileSize)
        return KeyFileRefusal{QCoreApplication::translate("KeyFileImport", "The file is too large to import.")};
    return bytes;
}

} // namespace dravo
