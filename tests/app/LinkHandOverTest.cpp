/*
 * Hands a link from a second process of this same program to the running one and follows it to a
 * connected window. The second process gets the path of the InstanceChannel socket; the link it
 * forwards arrives as linkReceived and goes to AppDelegate::openUrls. The question is put in a
 * real modal box, which is answered from a timer after the second process has ended.
 */
#include "ManagerFixture.h"

#include "app/AppDelegate.h"
#include "app/InstanceChannel.h"
#include "app/MessageBoxConfirmer.h"
#include "app/ManagerWindow.h"
#include "app/TopLevelSplitViewController.h"
#include "app/MainToolbar.h"
#include "connect/ConnectionStatus.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "connections/ScriptedConfirmer.h"
#include "support/RedisServer.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include "support/Patience.h"

namespace dravo {
namespace {

using test::manager::waitFor;

// The program's own confirmation, a modal message box, answered "Connect"
// once the second start has ended, so the hand-over socket is closed
// underneath it.
class ModalConfirmer : public Confirmer {
public:
    // The message box blocks in its own event loop until it is answered, so the poll timer has to
    // be running before the box opens. The timer is local and ends with the call.
    bool confirm(const Confirmation& question, QObject* window) override
    {
        asked.append(question);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !secondEnded || !secondEnded())
                return;
            // Stopped before the click is scheduled; at 20 ms a tick, the 200 ms wait would
            // otherwise queue about ten clicks.
            poll.stop();
            // A moment for the closed socket to be noticed first.
            QTimer::singleShot(200, box, [box] { box->buttons().constFirst()->click(); });
        });
        poll.start(20);
        return MessageBoxConfirmer().confirm(question, window);
    }

    // Read on each tick, so it can be set after construction; while it is empty, the box stays
    // unanswered.
    std::function<bool()> secondEnded;
    QList<Confirmation> asked;
};

class LinkHandOverTest : public test::manager::ManagerFixture {
protected:
    void SetUp() override
    {
        if (!vantor::test::redisServerAvailable())
            GTEST_SKIP() << "redis-server is not installed";
    }
};

TEST_F(LinkHandOverTest, ALinkFromASecondStartIsConfirmedAndConnects)
{
    vantor::test::RedisServer server;
    ModalConfirmer confirmer;
    test::RecordingAlerts favoriteAlerts;
    AppDelegate delegate(*settings, configs, FavoriteServices{opener, sheets, confirmer, favoriteAlerts, keychain},
                         QStringLiteral("1"));

    const QString path = dir.filePath(QStringLiteral("dravo-instance"));
    InstanceChannel channel(path);
    // The channel has to listen before the second process starts, or that process finds nothing to
    // connect to.
    ASSERT_TRUE(channel.listen());
    QPointer<QWidget> opened;
    QObject::connect(&channel, &InstanceChannel::linkReceived, &delegate,
                     [&](const QString& link) { opened = delegate.openUrls({link}); });

    QProcess second;
    confirmer.secondEnded = [&] { return second.state() == QProcess::NotRunning; };
    second.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--forward-link"), path,
                  QStringLiteral("dravo://127.0.0.1:%1/0").arg(server.port())});
    // A process that failed to start also counts as NotRunning, so the start is checked by itself
    // before the wait for the end.
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning && !confirmer.asked.isEmpty(); }, vantor::test::patienceMs));
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(waitFor([&] { return !opened.isNull(); }, vantor::test::patienceMs));
    auto* page = qobject_cast<ManagerWindow*>(opened.data());
    ASSERT_NE(page, nullptr);
    // The window can open before its connection is up, so the status is polled rather than read
    // once.
    EXPECT_TRUE(waitFor([&] {
        return page->contentViewController()->toolbar()->statusView()->status().kind()
            == ConnectionStatus::Kind::connected;
    }));
}

} // namespace
} // namespace dravo
