/*
 * Checks how errors become message boxes. With a widget, the box is a sheet on that widget's
 * window and the call returns at once, so the test inspects it afterwards. Without one, showError
 * blocks in the box's own loop and must be answered from inside it by a timer. presentWithAction
 * returns while its box is still open, and runs its action later from the event loop.
 */
#include "app/ErrorAlertPresenter.h"
#include "model/DravoError.h"

#include <QAbstractButton>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

TEST(ErrorAlertPresenter, SheetOnTheWindowWithoutBlocking)
{
    QWidget window;
    window.show();
    QWidget child(&window);
    ErrorAlertPresenter presenter;
    showError(presenter, &child, DravoError::operationFailed("Title", "Detail"));

    auto* box = window.findChild<QMessageBox*>("errorAlert");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), "Title");
    EXPECT_EQ(box->informativeText(), "Detail");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), vantor::test::patienceMs);
    box->close();
}

TEST(ErrorAlertPresenter, ModalWithoutAWindowAndNothingForCancellations)
{
    ErrorAlertPresenter presenter;
    // The answering timer does not exist yet, so a box here would keep the call waiting with
    // nobody to close it. Getting past this line is the check.
    showError(presenter, nullptr, DravoError::userCanceled());

    QString seenText;
    Qt::WindowModality seenModality = Qt::NonModal;
    // Answers the box from inside its modal loop.
    QTimer answer;
    // The timer repeats because a tick may come before the box is up; such a tick finds no modal
    // box and returns.
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        // Text and modality are copied while the box is open, since the checks run only after
        // showError has returned.
        seenText = box->text();
        seenModality = box->windowModality();
        box->close();
    });
    answer.start();
    showError(presenter, nullptr, DravoError::generalError("Shown modally"));
    EXPECT_EQ(seenText, "Shown modally");
    EXPECT_EQ(seenModality, Qt::ApplicationModal);
}

// The action button comes first; choosing it runs the action after the box
// has closed; OK runs nothing. Without a window nothing waits for the box.
TEST(ErrorAlertPresenter, ActionButtonRunsItsActionOnceClosed)
{
    ErrorAlertPresenter presenter;
    // Both choices go through the same presenter: the action button must give one run, OK none.
    for (const bool chooseAction : {true, false}) {
        int ran = 0;
        presenter.presentWithAction(Alert{QStringLiteral("Failed to read x."), QStringLiteral("Detail")}, nullptr,
                                    QStringLiteral("View SSH Settings"), [&] { ++ran; });
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be active straight after the call, so the lookup is repeated until it
        // succeeds.
        QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr, vantor::test::patienceMs);
        EXPECT_NE(box->windowModality(), Qt::NonModal);
        ASSERT_EQ(box->buttons().size(), 2);
        auto* action = box->findChild<QAbstractButton*>(QStringLiteral("alertActionButton"));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QStringLiteral("View SSH Settings"));
        if (chooseAction)
            action->click();
        else
            box->button(QMessageBox::Ok)->click();
        EXPECT_EQ(ran, 0);  // not while the box closes
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), vantor::test::patienceMs);
        if (chooseAction)
            EXPECT_TRUE(QTest::qWaitFor([&] { return ran == 1; }, vantor::test::patienceMs));
        QTest::qWait(20);  // nothing more runs
        EXPECT_EQ(ran, chooseAction ? 1 : 0);
    }
}

} // namespace
} // namespace dravo
