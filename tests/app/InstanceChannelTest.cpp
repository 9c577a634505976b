#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/InstanceChannel.h"

namespace dravo {
namespace {

// Starts this test binary as a second program start that forwards `link`.
int forwardFromSecondProcess(const QString& socketPath, const QString& link,
                             InstanceChannel* primary = nullptr, QString* received = nullptr) {
    QProcess second;
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--forward-link"), socketPath, link});
    EXPECT_TRUE(second.waitForStarted(10000));
    std::optional<QSignalSpy> spy;
    if (primary) spy.emplace(primary, &InstanceChannel::linkReceived);
    // The primary answers from this event loop while the second process waits.
    while (second.state() != QProcess::NotRunning) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (spy && received && !spy->isEmpty()) *received = spy->first().first().toString();
    return second.exitCode();
}

TEST(InstanceChannel, SecondProcessHandsItsLinkToTheRunningOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dravo-instance"));
    InstanceChannel primary(path);
    ASSERT_TRUE(primary.listen());

    // Only the user may open the socket.
    QFile::Permissions perms = QFileInfo(path).permissions();
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    // A later start without a link leaves the running program's socket alone.
    InstanceChannel later(path);
    EXPECT_FALSE(later.listen());

    QString received;
    const QString link = QStringLiteral("dravos://ann@h:7000/3?db=1");
    EXPECT_EQ(forwardFromSecondProcess(path, link, &primary, &received), 0);
    EXPECT_EQ(received, link);
}

TEST(InstanceChannel, NobodyListeningMeansTheSecondStartCarriesOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dravo-instance"));
    EXPECT_NE(forwardFromSecondProcess(path, QStringLiteral("dravo://h")), 0);

    // A socket file left behind by an ended program is taken over.
    {
        InstanceChannel ended(path);
        ASSERT_TRUE(ended.listen());
    }
    QFile leftover(path);
    if (!leftover.exists()) {
        // Qt removed it on close; make a stale file to take over.
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
        leftover.close();
    }
    InstanceChannel next(path);
    EXPECT_TRUE(next.listen());
}

}  // namespace
}  // namespace dravo
