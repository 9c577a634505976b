/*
 * Checks that posted notifications reach observers by name, in the order they were added, and on
 * the main thread. A post from the main thread calls them before it returns; one from another
 * thread waits until the main event loop runs. UserInfo carries typed values along, and
 * ObserverHandle ties an observer to a scope. postToMainThread, tested last, queues its work even
 * when called on the main thread.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <memory>
#include <thread>

#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "support/Patience.h"

namespace dravo {
namespace {

TEST(NotificationCenter, DeliversToObserversOfTheNameInOrder) {
    NotificationCenter center;
    std::vector<QString> calls;
    auto a = center.addObserver("keyRenamed", [&](const Notification& n) { calls.push_back("a:" + n.name); });
    center.addObserver("keyDeleted", [&](const Notification& n) { calls.push_back("b:" + n.name); });
    // An empty name observes every notification, so this one is called for both posts of
    // keyRenamed.
    center.addObserver("", [&](const Notification& n) { calls.push_back("all:" + n.name); });
    center.post("keyRenamed");
    center.removeObserver(a);
    center.post("keyRenamed");
    EXPECT_EQ(calls, (std::vector<QString>{"a:keyRenamed", "all:keyRenamed", "all:keyRenamed"}));
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalled) {
    NotificationCenter center;
    int second = 0;
    // The first observer captures this by reference and reads it only during the post, by which
    // time it holds the second observer's token. The remover must be added first: the other way
    // round, second would already be 1.
    NotificationCenter::Token secondToken = 0;
    center.addObserver("n", [&](const Notification&) { center.removeObserver(secondToken); });
    secondToken = center.addObserver("n", [&](const Notification&) { ++second; });
    center.post("n");
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, HandleRemovesItsObserver) {
    NotificationCenter center;
    int calls = 0;
    {
        ObserverHandle handle(center, center.addObserver("n", [&](const Notification&) { ++calls; }));
        center.post("n");
    }
    center.post("n");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, UserInfoValuesKeepTheirType) {
    UserInfo info;
    info.set("configId", "A").set("db", 3).set("alertMode", true).set("name", QByteArray("\xff", 1));
    info.setObject("names", QList<QByteArray>{"k1", "k2"});
    EXPECT_EQ(info.text("configId"), "A");
    EXPECT_EQ(info.integer("db"), 3);
    EXPECT_EQ(info.boolean("alertMode"), true);
    EXPECT_EQ(info.bytes("name"), QByteArray("\xff", 1));
    EXPECT_EQ(info.get<QList<QByteArray>>("names")->size(), 2);
    // Wrong types read as none, so an observer can ignore the notification.
    EXPECT_FALSE(info.integer("configId"));
    // Nothing is converted: the number 3 does not read as the text "3", nor the text "A" as bytes.
    EXPECT_FALSE(info.text("db"));
    EXPECT_FALSE(info.bytes("configId"));
    EXPECT_FALSE(info.text("missing"));
}

TEST(NotificationCenter, PostFromAnotherThreadArrivesOnTheMainThread) {
    NotificationCenter center;
    bool onMain = false;
    int calls = 0;
    center.addObserver("n", [&](const Notification& n) {
        onMain = isMainThread();
        // A missing or mistyped db becomes -1 and is not counted, so calls reaches 1 only if the 5
        // came across with the notification.
        calls += n.userInfo.integer("db").value_or(-1) == 5 ? 1 : 0;
    });
    std::thread worker([&] { center.post("n", nullptr, UserInfo().set("db", 5)); });
    // Joining first means the post has returned while the main event loop has not yet run, so a
    // count other than 0 can only come from the worker.
    worker.join();
    EXPECT_EQ(calls, 0) << "delivered on the worker thread";
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, vantor::test::patienceMs));
    EXPECT_TRUE(onMain);
}

TEST(MainThread, PostedWorkRunsLaterOnTheMainThread) {
    EXPECT_TRUE(isMainThread());
    std::vector<int> order;
    postToMainThread([&] { order.push_back(2); });
    // Pushed after 2 was posted, yet expected in front of it. The vector needs no lock because
    // each push happens on the main thread.
    order.push_back(1);
    bool ranOnMain = false;
    std::thread worker([&] {
        postToMainThread([&] {
            ranOnMain = isMainThread();
            order.push_back(3);
        });
    });
    worker.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, vantor::test::patienceMs));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(ranOnMain);
}

}  // namespace
}  // namespace dravo
