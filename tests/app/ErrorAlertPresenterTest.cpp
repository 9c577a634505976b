#include "app/ErrorAlertPresenter.h"
#include "model/DravoError.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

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
    QTRY_VERIFY(box->isVisible());
    box->close();
}

TEST(ErrorAlertPresenter, ModalWithoutAWindowAndNothingForCancellations)
{
    ErrorAlertPresenter presenter;
    showError(presenter, nullptr, DravoError::userCanceled());

    QString seenText;
    Qt::WindowModality seenModality = Qt::NonModal;
    // Answers the box from inside its modal loop.
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        seenText = box->text();
        seenModality = box->windowModality();
        box->close();
    });
    answer.start();
    showError(presenter, nullptr, DravoError::generalError("Shown modally"));
    EXPECT_EQ(seenText, "Shown modally");
    EXPECT_EQ(seenModality, Qt::ApplicationModal);
}

} // namespace
} // namespace dravo
