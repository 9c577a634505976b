#include "platform/NestedLoopGuard.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/WaitingKeyring.h"

namespace dravo {
namespace {

// A wait that spins a nested loop (a modal dialog, a keyring call) while a
// server event takes a view away: the view lives until the wait returned,
// however deeply the waits nest, and goes right after.
TEST(NestedLoopGuard, RetiredObjectOutlivesEveryNestedLoopThenGoes)
{
    QPointer<QObject> view = new QObject;
    bool aliveInInner = false, aliveInOuter = false;
    {
        NestedLoopScope outer;
        QEventLoop outerLoop;
        QTimer::singleShot(0, &outerLoop, [&] {
            NestedLoopScope inner;
            QEventLoop innerLoop;
            QTimer::singleShot(0, &innerLoop, [&] {
                retireWhenLoopsEnd(view);
                QTimer::singleShot(0, &innerLoop, &QEventLoop::quit);
            });
            innerLoop.exec();
            aliveInInner = !view.isNull();
            QTimer::singleShot(0, &outerLoop, &QEventLoop::quit);
        });
        EXPECT_TRUE(nestedLoopRunning());
        outerLoop.exec();
        aliveInOuter = !view.isNull();
    }
    EXPECT_FALSE(nestedLoopRunning());
    EXPECT_TRUE(aliveInInner);
    EXPECT_TRUE(aliveInOuter);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());

    // With no nested loop running it is an ordinary deferred delete.
    QPointer<QObject> other = new QObject;
    retireWhenLoopsEnd(other);
    EXPECT_FALSE(other.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(other.isNull());
}

// Whatever a keyring call's nested loop lets go of with deleteLater (the
// caller itself, its window) is still there when the call returns to its
// caller, whichever call it was, and goes once control is back in the loop.
TEST(NestedLoopGuard, AKeyringCallReturnsBeforeWhatItsLoopLetGoOfGoes)
{
    using Call = test::WaitingKeyring::Call;
    for (const Call call : {Call::read, Call::write, Call::removal}) {
        SCOPED_TRACE(int(call));
        test::WaitingKeyring keyring;
        QPointer<QObject> caller = new QObject;
        keyring.during(call, [&] { caller->deleteLater(); });
        switch (call) {
            case Call::read:
                keyring.get(QStringLiteral("item"));
                break;
            case Call::write:
                keyring.set(QStringLiteral("item"), QStringLiteral("text"));
                break;
            case Call::removal:
                keyring.remove(QStringLiteral("item"));
                break;
        }
        ASSERT_TRUE(keyring.acted());
        EXPECT_FALSE(caller.isNull()) << "deleted under the keyring call";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(caller.isNull());
    }
}

} // namespace
} // namespace dravo
