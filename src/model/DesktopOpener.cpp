#include "model/DesktopOpener.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("DesktopOpener", text); }

QString desktopOpener() { return QStandardPaths::findExecutable(QStringLiteral("xdg-open")); }

// A local page by its path, anything else by its address.
QString whereItLies(const QUrl& page)
{
    return page.isLocalFile() ? QDir::toNativeSeparators(page.toLocalFile()) : page.toString();
}

} // namespace

void openWithDesktop(const QUrl& url, std::function<void()> failed)
{
    const QString opener = desktopOpener();
    if (opener.isEmpty()) {
        if (failed)
            failed();
        return;
    }
    // Held by the application, not by the view that asked: a process object
    // destroyed early would kill the opener.
    QObject* application = QCoreApplication::instance();
    auto* process = new QProcess(application);
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    // What the opener or a browser it starts prints is no one's to read, and
    // an unread pipe would stop it once full.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        if (failed)
            failed();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         if ((status != QProcess::NormalExit || exitCode != 0) && failed)
                             failed();
                         process->deleteLater();
                     });
    process->start();
}

void openHelpPage(const QUrl& page, QObject* window, std::function<void(const Alert&)> notOpened)
{
    const bool openerFound = !desktopOpener().isEmpty();
    QPointer<QObject> asking(window);
    openWithDesktop(page, [asking, page, openerFound, notOpened = std::move(notOpened)] {
        if (asking && notOpened)
            notOpened(helpPageNotOpenedAlert(page, openerFound));
    });
}

Alert helpPageNotOpenedAlert(const QUrl& page, bool openerFound)
{
    Alert alert;
    alert.messageText = tr("The help page could not be opened");
    alert.informativeText =
        (openerFound ? tr("The desktop's opener (xdg-open) reported that it could not open it.")
                     : tr("No program on this desktop is set to open it (xdg-open was not found).")) +
        QLatin1Char(' ') + tr("The page is at:\n%1").arg(whereItLies(page));
    return alert;
}

} // namespace dravo
