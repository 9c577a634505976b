#include "connections/NetworkModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace dravo::network {

namespace {

NetworkModule* chosen = nullptr;
NetworkModule* loaded = nullptr;

}  // namespace

NetworkModule* load(const QString& path, QString* errorText) {
    // The library stays loaded while the process lives: its code runs
    // behind every session it made.
    QLibrary library(path);
    if (!library.load()) {
        if (errorText)
            *errorText = QCoreApplication::translate("NetworkModule", "The network module %1 could not be loaded: %2")
                             .arg(QDir::toNativeSeparators(path), library.errorString());
        return nullptr;
    }
    using Entry = NetworkModule* (*)();
    auto entry = reinterpret_cast<Entry>(library.resolve(entryPoint));
    NetworkModule* module = entry ? entry() : nullptr;
    if (!module && errorText)
        *errorText = QCoreApplication::translate("NetworkModule", "%1 is not Dravo's network module.")
                         .arg(QDir::toNativeSeparators(path));
    return module;
}

NetworkModule* module(QString* errorText) {
    if (chosen) return chosen;
    if (!loaded) loaded = load(QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(moduleFileName)),
                               errorText);
    return loaded;
}

void useModule(NetworkModule* module) { chosen = module; }

}  // namespace dravo::network
