/*
 * Checks the view helpers by the widgets and clipboard they leave behind: echo modes for text
 * fields, clipboard text after a valid and an invalid copy, and the title, visibility and position
 * of a child window over its shown parent.
 */
#include "app/ViewHelpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

namespace dravo {
namespace {

TEST(ViewHelpers, TextFields)
{
    std::unique_ptr<QLineEdit> plain(makeSingleLineTextField("Host", false));
    std::unique_ptr<QLineEdit> secure(makeSingleLineTextField("", true));
    EXPECT_EQ(plain->placeholderText(), "Host");
    EXPECT_EQ(plain->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(secure->echoMode(), QLineEdit::Password);
}

TEST(ViewHelpers, ClipboardTakesOnlyUtf8)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    copyToPasteboard("first");
    EXPECT_EQ(clipboard->text(), "first");
    // Neither 0xff nor 0xfe can occur in UTF-8, so this copy must leave the earlier text in place.
    copyToPasteboard(QByteArray("\xff\xfe", 2));
    EXPECT_EQ(clipboard->text(), "first");
}

TEST(ViewHelpers, ChildWindowCentredOnItsParent)
{
    QWidget parent;
    parent.setGeometry(100, 100, 600, 400);
    parent.show();
    auto* label = new QLabel("content");
    QWidget* window = presentChildWindow(&parent, "Details", label);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Details");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(label->window(), window);
    const QRect frame = parent.frameGeometry();
    // The centre is that of the parent's frame, title bar included: a frame of (100, 100, 600,
    // 400) and a 200 by 100 window give (300, 250).
    EXPECT_EQ(window->pos(), QPoint(frame.x() + frame.width() / 2 - window->width() / 2,
                                    frame.y() + frame.height() / 2 - window->height() / 2));
    window->close();
}

} // namespace
} // namespace dravo
