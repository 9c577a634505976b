/*
 * Opens real edit and add-row sheets, types into them and checks when Save is on, which bytes
 * reach the callback, what the Redis server holds afterwards and which alerts appear. A save goes
 * from the button or a shortcut to the sheet's callback, and the future it returns decides the
 * end. Success deletes the sheet, so its QPointer turns null; failure leaves it open with Save on
 * again, and the test then dismisses it. Replies arrive through the event loop, so outcomes are
 * awaited, not read at once.
 */
#include "SheetTestSupport.h"

#include "values/ValuesTestSupport.h"

#include "dialogs/AddRowViewControllers.h"
#include "dialogs/StreamAddRowViewController.h"
#include "model/SmallRecords.h"
#include "platform/MainThreadExecutor.h"
#include "values/FormatterSelector.h"
#include "values/RedisContentField.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include "support/Patience.h"

namespace dravo {
namespace {

using vantor::Future;

// The alert recorder replaces the sheets' presenter for as long as the fixture lives, so a failed
// save leaves an entry in `alerts`.
class ContentSheet : public test::SharedServerTest {
protected:
    // Opens a sheet the way the collection views do.
    template <class Sheet = SingleContentEditViewController>
    QPointer<Sheet> open(std::optional<QByteArray> value = std::nullopt)
    {
        // The sheet has no parent and is not deleted here; the QPointer just watches it and turns
        // null once it is gone.
        QPointer<Sheet> sheet = new Sheet(prompts.prompts());
        sheet->configure(QStringLiteral("Content"), QStringLiteral("config-1"), nullptr, value);
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        // The editor may be built after the window is shown, so a test could otherwise type into
        // nothing.
        EXPECT_TRUE(test::waitUntil([&] { return sheet->contentField()->formatterSelector()->editor() != nullptr; }));
        return sheet;
    }
    Future<void> hset(const QByteArray& key, const QByteArray& field, const QByteArray& value)
    {
        // Drops the reply so that the future fits a sheet's callback. A server error is not
        // handled here and travels on to the sheet.
        return redis->send(QStringLiteral("HSET"), {key, field, value}).map([](const vantor::RESPValue&) {});
    }
    test::RecordingPrompts prompts;
    test::RecordedSheetAlerts alerts;
};

TEST_F(ContentSheet, SaveIsEnabledByAChangeAndSendsTheEditedBytes)
{
    auto sheet = open(QByteArray("old"));
    EXPECT_EQ(sheet->contentField()->label()->text(), "Content:");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    ASSERT_TRUE(test::typeInto(*sheet, QStringLiteral("er")));
    ASSERT_TRUE(test::waitUntil([&] { return sheet->saveButton()->isEnabled(); }));
    QByteArray sent;
    // The callback captures locals by reference, so they must live until the save has ended.
    sheet->callback = [&](const QByteArray& value) -> SheetFuture {
        sent = value;
        return hset("h", "f", value);
    };
    // Ctrl+S saves; Return stays a line break in the editor.
    QTest::keyClick(sheet, Qt::Key_S, Qt::ControlModifier);
    // typeInto appends at the end of the text, so "old" and "er" have made "older" by now.
    ASSERT_TRUE(test::waitUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(sent, "older");
    EXPECT_EQ(cli({"HGET", "h", "f"}), "older\n");
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(ContentSheet, AFailingCallbackKeepsTheTextAndEnablesSaveAgain)
{
    // The key holds a string, so the server refuses HSET on it and the callback's future fails.
    cli({"SET", "s", "x"});
    auto sheet = open();
    ASSERT_TRUE(test::typeInto(*sheet, QStringLiteral("value")));
    ASSERT_TRUE(test::waitUntil([&] { return sheet->saveButton()->isEnabled(); }));
    int calls = 0;
    sheet->callback = [&](const QByteArray& value) -> SheetFuture {
        ++calls;
        return hset("s", "f", value);
    };
    sheet->triggerSave();
    // Read before the event loop runs again: the button goes off inside triggerSave, not when the
    // reply comes.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !alerts.shown.empty(); }));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // The server's WRONGTYPE, in words.
    EXPECT_TRUE(alerts.shown.front().messageText.contains("another type of value"))
        << alerts.shown.front().messageText.toStdString();
    EXPECT_TRUE(alerts.onSheet.front());
    EXPECT_EQ(sheet->findChild<CotTextView*>()->toPlainText(), "value");
    sheet->triggerSave(); // pressing Save again sends again
    ASSERT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 2; }));
    EXPECT_EQ(calls, 2);
    sheet->dismiss();
}

// Typing while a save waits for its reply does not enable Save again, so
// neither a press nor Ctrl+S sends the command a second time; the reply
// decides what comes next.
TEST_F(ContentSheet, SaveStaysOffWhileTheSaveIsInFlight)
{
    // One pass succeeds and one fails. The list is deleted first, so LLEN counts the current pass
    // alone: 1 after success, 0 after failure.
    for (const bool fail : {false, true}) {
        cli({"DEL", "l"});
        auto sheet = open<ListAddRowViewController>();
        ASSERT_TRUE(test::typeInto(*sheet, QStringLiteral("a")));
        ASSERT_TRUE(test::waitUntil([&] { return sheet->saveButton()->isEnabled(); }));
        int calls = 0;
        // The test keeps the promises, so a save stays in flight until it resolves
        // replies.front().
        std::vector<vantor::Promise<void>> replies;
        sheet->callback = [&](const QByteArray& value) -> SheetFuture {
            ++calls;
            replies.emplace_back(redis->eventLoop());
            // The continuation runs after the callback has returned, so it takes copies of the
            // connection and the value. If the promise fails it is skipped, and nothing is pushed.
            auto redisCopy = redis;
            return replies.back().futureResult().flatMap([redisCopy, value] {
                return redisCopy->send(QStringLiteral("RPUSH"), {QByteArray("l"), value}).map([](const vantor::RESPValue&) {});
            });
        };
        sheet->triggerSave();
        // The promise resolved below exists only once the callback has run.
        ASSERT_TRUE(test::waitUntil([&] { return calls == 1; }));
        ASSERT_TRUE(test::typeInto(*sheet, QStringLiteral("b")));
        // Lets pending change notifications run, since one of them could still turn Save on after
        // the check.
        QCoreApplication::processEvents();
        EXPECT_FALSE(sheet->saveButton()->isEnabled());
        QTest::keyClick(sheet, Qt::Key_S, Qt::ControlModifier);
        sheet->saveButton()->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        if (fail)
            replies.front().fail(DravoError::operationFailed(QStringLiteral("Unable"), QStringLiteral("No")));
        else
            replies.front().succeed();
        if (fail) {
            ASSERT_TRUE(test::waitUntil([&] { return sheet && sheet->saveButton()->isEnabled(); }));
            sheet->dismiss();
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return sheet.isNull(); }));
        }
        EXPECT_EQ(cli({"LLEN", "l"}), fail ? "0\n" : "1\n");
    }

    // The stream sheet has a callback of another shape, so the same rule is checked on it
    // separately.
    QPointer<StreamAddRowViewController> stream = new StreamAddRowViewController;
    stream->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stream));
    stream->contentField()->setPlainText(QStringLiteral("f\nv"));
    ASSERT_TRUE(stream->saveButton()->isEnabled());
    int calls = 0;
    vantor::Promise<void> reply(redis->eventLoop());
    stream->callback = [&](const QString&, const QStringList&) -> SheetFuture {
        ++calls;
        return reply.futureResult();
    };
    stream->saveButton()->click();
    QTest::keyClicks(stream->contentField(), QStringLiteral("2"));
    EXPECT_FALSE(stream->saveButton()->isEnabled());
    QTest::keyClick(stream, Qt::Key_S, Qt::ControlModifier);
    stream->saveButton()->click();
    EXPECT_EQ(calls, 1);
    reply.fail(DravoError::operationFailed(QStringLiteral("Unable"), QStringLiteral("No")));
    ASSERT_TRUE(test::waitUntil([&] { return stream && stream->saveButton()->isEnabled(); }));
    stream->dismiss();
}

// A userCanceled failure leaves the sheet open with Save on, like other failures, but brings no
// alert.
TEST_F(ContentSheet, ARefusedConfirmationShowsNothing)
{
    auto sheet = open();
    ASSERT_TRUE(test::typeInto(*sheet, QStringLiteral("v")));
    ASSERT_TRUE(test::waitUntil([&] { return sheet->saveButton()->isEnabled(); }));
    sheet->callback = [&](const QByteArray&) -> SheetFuture {
        return vantor::makeFailedFuture<void>(redis->eventLoop(), DravoError::userCanceled());
    };
    sheet->triggerSave();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->saveButton()->isEnabled(); }));
    EXPECT_TRUE(alerts.shown.empty());
    sheet->dismiss();
}

TEST_F(ContentSheet, SizeIsRememberedAcrossSheetsAboveTheMinimum)
{
    // Nothing stored: each sheet opens 50 points taller than its minimum.
    {
        auto add = open<ZSetAddRowViewController>();
        EXPECT_EQ(add->size(), QSize(500, 350));
        add->dismiss();
    }
    {
        auto sheet = open();
        EXPECT_EQ(sheet->size(), QSize(500, 250));
        // Opening a sheet stores no size, and neither did dismissing the one above.
        EXPECT_FALSE(singleContentEditWindowSize(settings.store()));
        sheet->resize(450, 600); // below the minimum width: kept to it, or not stored
        QCoreApplication::processEvents();
        const auto stored = singleContentEditWindowSize(settings.store());
        EXPECT_TRUE(!stored || (stored->width >= 500 && stored->height >= 200));
        sheet->dismiss();
    }
    // A stored size is fitted side by side on opening: the width of 800 is kept, the height of 150
    // is raised to the minimum of 200.
    ASSERT_TRUE(setSingleContentEditWindowSize(settings.store(), WindowSize{800, 150}));
    auto sheet = open();
    EXPECT_EQ(sheet->size(), QSize(800, 200));
    sheet->resize(820, 420);
    QCoreApplication::processEvents();
    EXPECT_EQ(singleContentEditWindowSize(settings.store()), (WindowSize{820, 420}));
    sheet->dismiss();
}

TEST_F(ContentSheet, AddRowSheetsHandOverTheirInputAsTyped)
{
    auto hash = open<HashAddRowViewController>();
    std::optional<AddRowInput> got;
    // The text field and the editor's value arrive apart. Spaces count in Redis, where " f " and
    // "f" are different hash fields.
    hash->setAddCallback([&](const AddRowInput& input) -> SheetFuture {
        got = input;
        return hset("h", input.text.toUtf8(), input.value);
    });
    hash->fieldTextField()->setText(QStringLiteral(" f "));
    ASSERT_TRUE(test::typeInto(*hash, QStringLiteral("v")));
    ASSERT_TRUE(test::waitUntil([&] { return hash->saveButton()->isEnabled(); }));
    hash->triggerSave();
    ASSERT_TRUE(test::waitUntil([&] { return hash.isNull(); }));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, " f "); // not trimmed
    EXPECT_EQ(cli({"HGET", "h", " f "}), "v\n");

    auto list = open<ListAddRowViewController>();
    EXPECT_EQ(list->selector()->count(), 2);
    EXPECT_EQ(list->selector()->itemText(0), "List tail (RPUSH)");
    EXPECT_EQ(list->selector()->itemText(1), "List head (LPUSH)");
    EXPECT_EQ(list->selector()->currentIndex(), 0);
    // input() reads the selector without saving, so index 1 comes back as choice 1.
    list->selector()->setCurrentIndex(1);
    EXPECT_EQ(list->input("x").choice, 1);
    list->dismiss();
}

TEST(StreamEntrySheet, LinesAreSplitAtEveryBreakAndEmptyOnesDropped)
{
    struct Case {
        QString text;
        QStringList lines;
    };
    const std::vector<Case> cases = {
        {"a\n1\nb\n2", {"a", "1", "b", "2"}},
        {"a\n\n1\n\n\nb\r\n2\r\n", {"a", "1", "b", "2"}},
        {QString::fromUtf8("a\r1\vb\f2\u0085c\u20283\u2029d"), {"a", "1", "b", "2", "c", "3", "d"}},
        {"  \nx", {"  ", "x"}},
        {"\n\r\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamAddRowViewController::splitLines(c.text), c.lines) << c.text.toStdString();
}

TEST(StreamEntrySheet, IdAndSaveEnabling)
{
    test::RecordedSheetAlerts alerts;
    QPointer<StreamAddRowViewController> sheet = new StreamAddRowViewController;
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // An empty id field gives "*", which lets Redis choose the entry's id; a typed id is handed on
    // untrimmed.
    EXPECT_EQ(sheet->entryID(), "*");
    sheet->fieldTextField()->setText(QStringLiteral(" 1-1"));
    EXPECT_EQ(sheet->entryID(), " 1-1");
    EXPECT_FALSE(sheet->saveButton()->isEnabled()); // an id alone enables nothing
    sheet->contentField()->setFocus();
    QTest::keyClicks(sheet->contentField(), QStringLiteral("a"));
    QTest::keyClick(sheet->contentField(), Qt::Key_Return); // a line break, not Save
    QTest::keyClicks(sheet->contentField(), QStringLiteral("1"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->contentField()->toPlainText(), "a\n1");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QStringList sent;
    sheet->callback = [&](const QString&, const QStringList& lines) -> SheetFuture {
        sent = lines;
        // This test has no Redis connection, so the finished future uses the main thread's
        // executor instead of an event loop of the client.
        return vantor::makeSucceededFuture(MainThreadExecutor::shared());
    };
    QTest::keyClick(sheet, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, vantor::test::patienceMs));
    EXPECT_EQ(sent, (QStringList{"a", "1"}));
}

} // namespace
} // namespace dravo
