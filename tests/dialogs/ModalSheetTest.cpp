/*
 * Exercises the behaviour that sheets share through ModalSheet, using a small subclass with one
 * line edit and another that also counts saves. The tests show real windows and drive them with
 * clicks and key presses, then check closing, focus and button layout. A closed sheet deletes
 * itself later, so tests wait for a QPointer to turn null.
 */
#include "SheetTestSupport.h"

#include "dialogs/ModalSheet.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include "support/Patience.h"

namespace dravo {
namespace {

class PlainSheet : public ModalSheet {
public:
    explicit PlainSheet(QString title = {}) : title_(std::move(title))
    {
        edit = new QLineEdit(this);
        contentLayout()->addWidget(edit);
        finishButtons();
    }
    QLineEdit* edit;

protected:
    // An empty title falls back to the base class's own, so a default PlainSheet shows the
    // standard button.
    QString saveButtonTitle() const override { return title_.isEmpty() ? ModalSheet::saveButtonTitle() : title_; }

private:
    QString title_;
};

class CountingSheet : public PlainSheet {
public:
    int saves = 0;

protected:
    // Leaves the sheet open, so that the same test can go on to press Escape.
    void save() override { ++saves; }
};

TEST(ModalSheet, WithoutOverridesSaveDoesNothingAndCancelCloses)
{
    QPointer<PlainSheet> sheet = new PlainSheet;
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->saveButton()->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    sheet->cancelButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, vantor::test::patienceMs)); // deleted once closed
}

TEST(ModalSheet, ReturnSavesAndEscapeCancels)
{
    QPointer<CountingSheet> sheet = new CountingSheet;
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    sheet->edit->setFocus();
    QTest::keyClick(sheet->edit, Qt::Key_Return);
    EXPECT_EQ(sheet->saves, 1);
    QTest::keyClick(sheet->edit, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, vantor::test::patienceMs));
}

TEST(ModalSheet, OpensWithTheFocusInItsFirstField)
{
    QPointer<PlainSheet> sheet = new PlainSheet;
    sheet->present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->focusWidget(), sheet->edit);
    sheet->dismiss();
}

TEST(ModalSheet, ButtonsShareOneWidthOfAtLeast64)
{
    // On the stack, so neither sheet may be closed here: closing deletes a sheet.
    PlainSheet shortSheet(QStringLiteral("OK"));
    PlainSheet longSheet(QStringLiteral("Create and Open in a New Window"));
    for (PlainSheet* sheet : {&shortSheet, &longSheet}) {
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
        EXPECT_GE(sheet->saveButton()->width(), 64);
        EXPECT_EQ(sheet->saveButton()->width(), sheet->cancelButton()->width());
        // Save in the lower right corner, Cancel 8 to its left.
        EXPECT_EQ(sheet->width() - sheet->saveButton()->geometry().right() - 1, 20);
        // QRect::bottom() is y + height - 1, hence the extra 1: in a sheet 200 high, a button at y
        // 150 and 30 high has bottom 179, and 200 - 179 - 1 = 20.
        EXPECT_EQ(sheet->height() - sheet->saveButton()->geometry().bottom() - 1, 20);
        EXPECT_EQ(sheet->saveButton()->x() - sheet->cancelButton()->geometry().right() - 1, 8);
    }
    EXPECT_GT(longSheet.saveButton()->width(), shortSheet.saveButton()->width());
    EXPECT_EQ(longSheet.saveButton()->text(), "Create and Open in a New Window");
}

} // namespace
} // namespace dravo
