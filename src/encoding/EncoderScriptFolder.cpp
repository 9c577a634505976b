/*
 * Finds the user's encoder scripts: one function builds the folder's path from the environment,
 * the other lists the files of a given folder that qualify as scripts and returns them as file
 * URLs.
 */
#include "encoding/EncoderScriptFolder.h"

#include <QDir>
#include <QFileInfo>

namespace dravo {

namespace {

const QString scriptPrefix = QStringLiteral("encoder_");

} // namespace

QString encoderScriptsFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Dravo/Scripts");
}

QList<QUrl> listEncoderScripts(const QString& folder)
{
    QList<QUrl> scripts;
    // An empty path would make QDir list the current working directory.
    if (folder.isEmpty())
        return scripts;
    const QDir dir(folder);
    // Every entry, in listing order; the checks below decide.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!entry.fileName().startsWith(scriptPrefix, Qt::CaseSensitive))
            continue;
        // isFile follows links, so links need a test of their own.
        if (entry.isSymLink() || !entry.isFile() || entry.isHidden() || !entry.isExecutable())
            continue;
        scripts.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
    }
    return scripts;
}

} // namespace dravo
