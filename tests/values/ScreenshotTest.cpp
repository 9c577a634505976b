/*
 * Renders string value views against a live Redis server and saves them as PNG files. One test
 * seeds three keys of different content and hands each to a shared helper, which opens a view,
 * waits for it to fill and grabs it. The other drives a single view into a save conflict, grabs
 * the question and the view behind it, then cancels and checks that the server still holds the
 * other client's value.
 */
#include "ValuesTestSupport.h"

#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/StringKeyView.h"

#include "editor/CotTextView.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Not a check: renders the string view with its metadata bar for the
// documentation when DRAVO_SCREENSHOT_DIR names a folder (run under Xvfb).
class ValueScreenshots : public test::SharedServerTest {
protected:
    // The folder is checked before the base set-up because GTEST_SKIP returns at once: without a
    // folder, neither the base set-up nor the test body runs.
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (folder.isEmpty())
            GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        test::SharedServerTest::SetUp();
    }
    // A negative `viewer` keeps the viewer that the view selected for the value. A failed ASSERT
    // leaves only this helper, so the caller goes on to its next picture.
    void shoot(const QByteArray& name, const char* file, int viewer = -1)
    {
        KeyContentView view(context(name, RedisKeyType::string), prompts.prompts());
        view.resize(720, 420);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto* string = qobject_cast<StringKeyView*>(view.valueView());
        ASSERT_TRUE(string);
        // Waits for the metadata as well as the decoded editor, since the picture includes the
        // encoding and memory use.
        ASSERT_TRUE(test::waitUntil([&] {
            return string->selector()->editor() && !string->selector()->isDecoding() &&
                   view.metadata()->value().encoding && view.metadata()->value().memory;
        }));
        if (viewer >= 0)
            string->selector()->userSwitchViewer(viewer);
        QTest::qWait(400);
        EXPECT_TRUE(view.grab().save(QDir(folder).filePath(QString::fromLatin1(file))));
    }
    QString folder;
    test::RecordingPrompts prompts;
};

TEST_F(ValueScreenshots, StringViewTextJSONAndHex)
{
    cli({"SET", "greeting", "Hello from Dravo.\nA second line of plain text.", "EX", "86400"});
    cli({"SET", "user:1042",
         R"({"id":1042,"name":"Ada Lovelace","active":true,"tags":["admin","ops"],"address":{"city":"London"}})"});
    static const char blob[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\xff\x10 binary";
    // The length is passed explicitly because the blob contains NUL bytes: read as a C string it
    // would end after 8 bytes. The `- 1` drops the literal's own terminator.
    ASSERT_TRUE(
        test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("blob"), QByteArray(blob, sizeof blob - 1)}).ok());
    shoot("greeting", "string-view-text.png");
    shoot("user:1042", "string-view-json.png");
    shoot("blob", "string-view-hex.png");
}

// The question a save asks when another client changed the key meanwhile,
// as the program's message box shows it on the view's window.
TEST_F(ValueScreenshots, SaveConflictQuestion)
{
    cli({"SET", "greeting", "Hello from Dravo.", "EX", "86400"});
    // Real message boxes, not the recording prompts, so that there is a box to grab.
    ValuePrompts boxes = ValuePrompts::messageBoxes();
    StringKeyView view(context("greeting", RedisKeyType::string), nullptr, boxes);
    view.resize(720, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.loadValue();
    ASSERT_TRUE(test::waitUntil([&] { return view.selector()->editor() && !view.selector()->isDecoding(); }));
    // Must come after the load, so that the view's value is out of date when it saves. KEEPTTL
    // leaves the expiry in place, which a plain SET would remove.
    cli({"SET", "greeting", "Changed by someone else.", "KEEPTTL"});
    CotTextView* text = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (text = view.findChild<CotTextView*>()) != nullptr; }, vantor::test::patienceMs));
    text->moveCursor(QTextCursor::End);
    text->insertPlainText(QStringLiteral(" Mine."));
    ASSERT_TRUE(test::waitUntil([&] { return view.findChild<QPushButton*>("saveChangeButton")->isEnabled(); }));
    view.saveValue();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (box = view.findChild<QMessageBox*>()) && box->isVisible(); }));
    QTest::qWait(400);
    EXPECT_TRUE(box->grab().save(QDir(folder).filePath(QStringLiteral("string-save-conflict.png"))));
    EXPECT_TRUE(view.grab().save(QDir(folder).filePath(QStringLiteral("string-save-conflict-view.png"))));
    // Cancel: the box goes, nothing was written.
    box->reject();
    EXPECT_EQ(cli({"GET", "greeting"}), "Changed by someone else.\n");
}

} // namespace
} // namespace dravo
