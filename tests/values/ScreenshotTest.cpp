#include "ValuesTestSupport.h"

#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/StringKeyView.h"

#include <QDir>
#include <QPixmap>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Not a check: renders the string view with its metadata bar for the
// documentation when DRAVO_SCREENSHOT_DIR names a folder (run under Xvfb).
class ValueScreenshots : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        if (folder.isEmpty())
            GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        test::SharedServerTest::SetUp();
    }
    void shoot(const QByteArray& name, const char* file, int viewer = -1)
    {
        KeyContentView view(context(name, RedisKeyType::string), prompts.prompts());
        view.resize(720, 420);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        auto* string = qobject_cast<StringKeyView*>(view.valueView());
        ASSERT_TRUE(string);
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
    ASSERT_TRUE(
        test::sendNow(*redis, QStringLiteral("SET"), {QByteArray("blob"), QByteArray(blob, sizeof blob - 1)}).ok());
    shoot("greeting", "string-view-text.png");
    shoot("user:1042", "string-view-json.png");
    shoot("blob", "string-view-hex.png");
}

} // namespace
} // namespace dravo
