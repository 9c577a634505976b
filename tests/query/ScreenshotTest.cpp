// Not a check: renders the console input with its completion pop-up beside
// the documentation view when DRAVO_SCREENSHOT_DIR names a folder (run under
// Xvfb for real fonts).

#include "editor/SoftBreaks.h"
#include "platform/SettingsStore.h"
#include "query/QueryCommands.h"
#include "query/QueryDocumentationViewController.h"
#include "query/QueryInputViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

using namespace dravo;

namespace {

class ConsoleScreenshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (folder.isEmpty())
            GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        SettingsStore::setStandard(std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini"))));
    }
    void TearDown() override { SettingsStore::setStandard(nullptr); }

    // The window with the pop-up, a window of its own, drawn where it stands.
    void save(QWidget& window, RedisAutoCompleteTextView* view, const char* name)
    {
        QTest::qWait(300);
        QPixmap shot = window.grab();
        if (view->isPopoverVisible()) {
            QWidget* popup = view->autocompletePopover();
            QPainter painter(&shot);
            const QPoint at = popup->pos() - window.mapToGlobal(QPoint(0, 0));
            painter.fillRect(QRect(at + QPoint(3, 3), popup->size()), QColor(0, 0, 0, 40));
            painter.drawPixmap(at, popup->grab());
        }
        EXPECT_TRUE(shot.save(QDir(folder).filePath(QString::fromLatin1(name))));
    }

    QString folder;
    QTemporaryDir dir;
};

} // namespace

TEST_F(ConsoleScreenshots, InputWithCompletionAndDocumentation)
{
    QSplitter window;
    auto* input = new QueryInputViewController(&window);
    auto* documentation = new QueryDocumentationViewController(&window);
    window.addWidget(input);
    window.addWidget(documentation);
    window.setSizes({520, 420});
    window.resize(940, 460);
    input->setSearchKey([](const QString&) {
        return QStringList{"user:1", "user:2", "session:9", consoleArgument(QByteArray("bin\xff\x00 a", 7))};
    });
    input->setCommandCallback([documentation](const QStringList& words) { documentation->showDocumentation(words); });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* view = input->textView();
    view->setFocus();
    view->setPlainText(QStringLiteral("hset user:1 name \"Ada \\\"the first\\\"\" city 'London'\n"
                                      "set greeting \"caf\\xc3\\xa9\\n\" EX 60\n"
                                      "get user:1\n"
                                      "zran"));
    view->moveCursor(QTextCursor::End);
    view->complete();
    ASSERT_TRUE(view->isPopoverVisible());
    QTest::keyClick(view, Qt::Key_Down);
    save(window, view, "console-completion-and-documentation.png");

    // The second word of a container: its subcommands.
    view->moveCursor(QTextCursor::End);
    QTest::keyClick(view, Qt::Key_Escape);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClicks(view, QStringLiteral("client "));
    ASSERT_TRUE(view->isPopoverVisible());
    save(window, view, "console-subcommand-completion.png");

    // Key names as the console reads them back: a binary name in quotes.
    QTest::keyClick(view, Qt::Key_Escape);
    view->moveCursor(QTextCursor::End);
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClicks(view, QStringLiteral("get "));
    view->complete();
    ASSERT_TRUE(view->isPopoverVisible());
    save(window, view, "console-key-completion.png");
}

TEST_F(ConsoleScreenshots, InputWithALongPastedLine)
{
    // A pasted line of some 100 KB below a short command: coloured where the
    // view shows it, the caret just past a place where the view cut the line
    // into pieces.
    QSplitter window;
    auto* input = new QueryInputViewController(&window);
    window.addWidget(input);
    window.resize(760, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* view = input->textView();
    view->setFocus();
    QString line = QStringLiteral("hset big");
    for (int i = 0; line.size() < 100 * 1024; ++i)
        line += QStringLiteral(" field:%1 \"value \\\"%1\\\" \\x41\\n\" 'x'").arg(i);
    view->setPlainText(QStringLiteral("get user:1\n"));
    view->moveCursor(QTextCursor::End);
    view->insertText(line);
    ASSERT_TRUE(view->hasSoftBreaks());
    // The caret a few characters after the tenth piece starts.
    int pieces = 0;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        if (SoftBreaks::startsAfterSoftBreak(block) && ++pieces == 10) {
            QTextCursor cursor = view->textCursor();
            cursor.setPosition(block.position() + 3);
            view->setTextCursor(cursor);
            break;
        }
    }
    view->centerCursor();
    save(window, view, "console-long-line.png");
}
