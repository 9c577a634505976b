#include "app/ContainerViewController.h"
#include "app/MessageBoxConfirmer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

// The key menu asks with a message box that waits in a nested loop, its
// owner (the key's content view) on the stack; meanwhile the key is deleted
// elsewhere and the key list replaces the content. The owner lives until the
// question has returned, then goes.
TEST(NestedQuestion, ContentReplacedUnderAWaitingQuestionGoesOnlyAfterIt)
{
    ContainerViewController container;
    container.resize(400, 300);
    container.show();
    auto* content = new QWidget;
    container.setContentViewController(content);
    QPointer<QWidget> asking = content;
    bool aliveWhenAnswered = false;

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        // The server event, inside the question's loop.
        container.setContentViewController(new QWidget);
        // Let deferred deletes run inside the nested loop before answering.
        QTimer::singleShot(50, box, [box, &asking, &aliveWhenAnswered] {
            aliveWhenAnswered = !asking.isNull();
            box->buttons().constFirst()->click();
        });
    });
    poll.start(20);
    Confirmation question;
    question.messageText = QStringLiteral("Are you sure you want to delete the key?");
    question.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    const bool yes = MessageBoxConfirmer().confirm(question, asking.data());
    EXPECT_TRUE(yes);
    EXPECT_TRUE(aliveWhenAnswered);
    ASSERT_FALSE(asking.isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return asking.isNull(); }, vantor::test::patienceMs));
}

} // namespace
} // namespace dravo
