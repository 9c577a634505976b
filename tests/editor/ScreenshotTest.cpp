#include "editor/BinaryEditorViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"
#include "editor/JSONEditorViewController.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTest>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Not a check: renders each editor for the documentation when
// DRAVO_SCREENSHOT_DIR names a folder (run under Xvfb for real fonts).
class EditorScreenshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (folder.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        SettingsStore::setStandard(store);
    }
    void TearDown() override { SettingsStore::setStandard(nullptr); }
    void save(QWidget& widget, const char* name)
    {
        QTest::qWait(200);
        EXPECT_TRUE(widget.grab().save(QDir(folder).filePath(QString::fromLatin1(name))));
    }

    QString folder;
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store;
};

const char* sampleJSON =
    R"({"id":1042,"name":"Ada Lovelace","active":true,"manager":null,"score":-12.5e-1,)"
    R"("tags":["admin","ops"],"address":{"city":"London","zip":"NW1 6XE"},)"
    R"("note":"a long note that runs past the edge of the editor so the gutter marks its continuation lines with a dash"})";

TEST_F(EditorScreenshots, JSONTextEditor)
{
    JSONEditorViewController editor;
    editor.setContent(QString::fromUtf8(sampleJSON), true, true);
    editor.resize(560, 420);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    QTRY_VERIFY(editor.isFormatted());
    auto* view = editor.controller()->textView();
    view->setFocus();
    QTextCursor cursor(view->document()->findBlockByNumber(3));
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 2);
    view->setTextCursor(cursor);
    save(editor, "json-text-editor.png");
}

TEST_F(EditorScreenshots, ReadOnlyNoticeForMixedLineEndings)
{
    CotViewController editor;
    editor.resize(560, 200);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.setString(QStringLiteral("first line ends in LF\nsecond in CR LF\r\nthird in CR\rlast"));
    save(editor, "code-editor-read-only-notice.png");
}

TEST_F(EditorScreenshots, HexEditor)
{
    BinaryEditorViewController editor;
    QByteArray bytes;
    for (int i = 0; i < 700; ++i) bytes.append(char((i * 37 + i / 7) & 0xFF));
    bytes.replace(16, 26, "binary values of a Redis k");
    editor.initialData = bytes;
    editor.setData(bytes);
    editor.resize(900, 360);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    editor.hexView()->setFocus();
    editor.model()->moveCursor(18);
    editor.model()->moveCursor(30, true);
    save(editor, "hex-editor.png");
}

}  // namespace
}  // namespace dravo
