#include "EditorTestSupport.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/JSONEditorViewController.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>

namespace dravo {
namespace {

struct RecordingDelegate : EditorDelegate {
    void onContentChange(bool changed) override { reports.push_back(changed); }
    std::vector<bool> reports;
};

class JSONEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
        SettingsStore::setStandard(store);
        editor = std::make_unique<JSONEditorViewController>();
        editor->setDelegate(&delegate);
    }
    void TearDown() override
    {
        editor.reset();
        SettingsStore::setStandard(nullptr);
    }
    void open(const QString& text, bool json = true)
    {
        editor->setContent(text, json, true);
        editor->resize(400, 300);
        editor->show();
        QTRY_VERIFY(!editor->isFormatting());
    }
    CotTextView* view() { return editor->controller()->textView(); }
    QByteArray content()
    {
        std::optional<QByteArray> out;
        editor->getContent([&](std::optional<QByteArray> bytes) { out = std::move(bytes); });
        [&] { QTRY_VERIFY(out.has_value()); }();
        return out.value_or(QByteArray("<none>"));
    }
    void typeAtEnd(const QString& keys)
    {
        QTextCursor cursor = view()->textCursor();
        cursor.movePosition(QTextCursor::End);
        view()->setTextCursor(cursor);
        for (QChar c : keys) {
            if (c == u'\n')
                QTest::keyClick(view(), Qt::Key_Return);
            else
                QTest::keyClicks(view(), QString(c));
        }
    }

    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> store;
    RecordingDelegate delegate;
    std::unique_ptr<JSONEditorViewController> editor;
};

TEST_F(JSONEditor, AnObjectIsShownPrettyPrintedAndUnchangedUntilEdited)
{
    open(QStringLiteral("{\"a\":1}"));
    EXPECT_TRUE(editor->isFormatted());
    EXPECT_EQ(view()->text(), QStringLiteral("{\n  \"a\": 1\n}"));
    EXPECT_TRUE(delegate.reports.empty());
    // Read back unedited: the value exactly as given.
    EXPECT_EQ(content(), QByteArray("{\"a\":1}"));

    typeAtEnd(QStringLiteral(" "));
    EXPECT_EQ(delegate.reports, std::vector<bool>{true});
    QTest::keyClick(view(), Qt::Key_Backspace);
    EXPECT_EQ(delegate.reports, (std::vector<bool>{true, false}));
    QTest::keyClicks(view(), QStringLiteral("x"));
    QTest::keySequence(view(), QKeySequence::Undo);
    EXPECT_EQ(delegate.reports.back(), false);

    // The same length with another character in place of one: changed.
    QTextCursor cursor = view()->textCursor();
    cursor.setPosition(5);
    cursor.setPosition(6, QTextCursor::KeepAnchor);  // the a of the key
    view()->setTextCursor(cursor);
    QTest::keyClicks(view(), QStringLiteral("b"));
    EXPECT_EQ(view()->text(), QStringLiteral("{\n  \"b\": 1\n}"));
    EXPECT_EQ(delegate.reports.back(), true);
}

TEST_F(JSONEditor, AnEditedFormattedValueIsReadBackMinified)
{
    open(QStringLiteral("[1, \"a  b\"]"));
    ASSERT_TRUE(editor->isFormatted());
    typeAtEnd(QStringLiteral("\n\n"));
    EXPECT_EQ(content(), QByteArray("[1,\"a  b\"]"));
}

struct AsWritten {
    const char* name;
    QString text;
    bool json;
};

TEST_F(JSONEditor, TextThatIsNotAJSONContainerStaysAsWritten)
{
    const AsWritten cases[] = {
        {"lone string", QStringLiteral("\"just a string\""), true},
        {"number", QStringLiteral("42"), true},
        {"true", QStringLiteral("true"), true},
        {"invalid", QStringLiteral("{\"a\": }"), true},
        {"plain mode", QStringLiteral("{\"a\":1}"), false},
        {"crlf text", QStringLiteral("line 1\r\nline\u00A02\r\n"), false},
    };
    for (const auto& c : cases) {
        SetUp();
        open(c.text, c.json);
        EXPECT_FALSE(editor->isFormatted()) << c.name;
        EXPECT_EQ(view()->text(), c.text) << c.name;
        EXPECT_EQ(content(), c.text.toUtf8()) << c.name;
        TearDown();
    }
}

TEST_F(JSONEditor, AutoFormatOffShowsJSONAsWritten)
{
    store->setValue(QString::fromLatin1(SettingsKeys::autoFormatJSON), false);
    open(QStringLiteral("{\"a\":1}"));
    EXPECT_FALSE(editor->isFormatted());
    EXPECT_EQ(view()->text(), QStringLiteral("{\"a\":1}"));
}

TEST_F(JSONEditor, ReadOnlyStillGivesItsContent)
{
    open(QStringLiteral("plain"), false);
    editor->setEditable(false);
    typeAtEnd(QStringLiteral("x"));
    EXPECT_EQ(content(), QByteArray("plain"));
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(JSONEditor, OutsideAScrollViewTheHeightFollowsTheContent)
{
    editor->embeddedInScrollView = false;
    open(QStringLiteral("one"), false);
    const int oneLine = view()->height();
    EXPECT_EQ(oneLine, int(*view()->contentHeight()));
    typeAtEnd(QStringLiteral("\n2\n3"));
    EXPECT_EQ(view()->height(), int(*view()->contentHeight()));
    EXPECT_GT(view()->height(), oneLine);
}

TEST_F(JSONEditor, AReleasedEditorDoesNotAnswerAPendingRead)
{
    open(QStringLiteral("{\"a\":1}"));
    typeAtEnd(QStringLiteral(" "));
    bool called = false;
    editor->getContent([&](std::optional<QByteArray>) { called = true; });
    editor.reset();
    QTest::qWait(50);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace dravo
