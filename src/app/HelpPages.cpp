/*
 * Looks for a help page in a fixed order: the installed share folder, the folder beside the
 * program, then the system's generic data locations. The first match wins, so a page shipped with
 * the program hides one of the same name elsewhere.
 */
#include "app/HelpPages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace dravo {

std::optional<QUrl> localHelpPage(const QString& fileName)
{
    const QString program = QCoreApplication::applicationDirPath();
    QStringList places{QDir(program).filePath(QStringLiteral("../share/dravo/help")),
                       QDir(program).filePath(QStringLiteral("share/dravo/help"))};
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        places << QDir(data).filePath(QStringLiteral("dravo/help"));
    for (const QString& place : places) {
        const QFileInfo page(QDir(place).filePath(fileName));
        // Folders and broken links are passed over.
        if (page.isFile())
            return QUrl::fromLocalFile(page.canonicalFilePath());
    }
    return std::nullopt;
}

} // namespace dravo
