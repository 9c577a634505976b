// Linked into the start-up bench's copies of the program and of a plain Qt
// window. When the first window has painted, prints the monotonic clock (ns)
// and the resident memory (KiB) on one line, then quits; with
// DRAVO_SCREENSHOT_DIR set it first saves that window as
// startup-<program>.png there (after the figures are taken).

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_seen && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window()->isVisible()) {
                m_seen = true;
                QPointer<QWidget> window = widget->window();
                // Runs once the paint under way has been delivered and flushed.
                QTimer::singleShot(0, qApp, [window] {
                    std::printf("%lld %ld\n", monotonicNs(), residentKiB());
                    std::fflush(stdout);
                    const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
                    if (!folder.isEmpty() && window) {
                        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
                        window->grab().save(QDir(folder).filePath(QStringLiteral("startup-%1.png").arg(name)));
                    }
                    QCoreApplication::exit(0);
                });
            }
        }
        return false;
    }

private:
    bool m_seen = false;
};

void installFirstPaintProbe()
{
    qApp->installEventFilter(new FirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFirstPaintProbe)
