// The metadata bar of a key after writes made in its view: each row of a
// collection added (through the add sheets), edited (the row sidebar's
// Save) or deleted (the Delete key), and each Save of a string, is followed
// by a fresh read of the key's memory usage and encoding, so the bar never
// shows the size the key had before.

#include "CollectionViewsTestSupport.h"

#include "editor/CotTextView.h"
#include "values/CollectionSheets.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/KeyMetadataModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Both tests open a real KeyContentView on a key and compare its metadata model with what the
// server answers through the command line client. The sheet openers are shared by the whole
// process, so a test that replaces them must have them put back in TearDown, or later tests would
// get callbacks whose captured locals are gone.
class MetadataAfterWrites : public test::SharedServerTest {
protected:
    void TearDown() override { CollectionSheets::shared() = saved; }

    // The server's figures for the key, as the bar writes them.
    QString memory(const std::string& key) { return KeyMetadataModel::memoryText(std::stoll(cli({"MEMORY", "USAGE", key}))); }
    // The client ends its output with a newline, which has to go before the text can equal the
    // model's encoding.
    QString encoding(const std::string& key)
    {
        std::string text = cli({"OBJECT", "ENCODING", key});
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return QString::fromStdString(text);
    }
    // Finds the first row whose content is over 1000 bytes (big) or not over it, and gives -1 when
    // there is none. The seeded "v" counts as small; once the big text is appended to it, the
    // search for a small row gives -1, which is how the edit step knows that its write is shown.
    static int rowWhere(PagedCollectionView& view, bool big)
    {
        const auto& rows = view.model()->rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if ((rows[i].content.size() > 1000) == big)
                return int(i);
        return -1;
    }

    // Copied while the fixture is constructed, so before a test body can replace an opener.
    CollectionSheets saved = CollectionSheets::shared();
    test::RecordingPrompts prompts;
};

TEST_F(MetadataAfterWrites, MemoryIsReadAgainAfterEachRowWrite)
{
    // Large enough that adding, growing or deleting a row visibly moves the figure of MEMORY
    // USAGE.
    const QByteArray big = test::repeated("0123456789", 40000);
    // The sheets, filled in and saved as the user would.
    CollectionSheets::shared().openAddRow = [&](AddRowSheetRequest r) {
        // The hash row needs a field other than the seeded "f", or the write would replace that
        // value and the row count would stay at 1. The other kinds get a text that is also a valid
        // number.
        const QString text = r.kind == AddRowSheetRequest::Kind::hash ? QStringLiteral("added") : QStringLiteral("2");
        ASSERT_TRUE(r.callback(AddRowInput{text, 0, big}));
    };
    CollectionSheets::shared().openSingleValue = [&](SingleValueSheetRequest r) { ASSERT_TRUE(r.callback(big)); };
    CollectionSheets::shared().openStreamEntry = [&](StreamEntrySheetRequest r) {
        ASSERT_TRUE(r.callback(QString(), {QStringLiteral("f"), QString::fromLatin1(big)}));
    };
    struct Case {
        const char* key;
        RedisKeyType type;
        std::vector<std::string> seed;
        // Where this is false the edit step is skipped, and the row deleted later is the one just
        // added.
        bool editable; // rows are edited in the sidebar
    } cases[] = {
        {"h", RedisKeyType::hash, {"HSET", "h", "f", "v"}, true},
        {"l", RedisKeyType::list, {"RPUSH", "l", "v"}, true},
        {"s", RedisKeyType::set, {"SADD", "s", "v"}, false},
        {"z", RedisKeyType::zset, {"ZADD", "z", "1", "v"}, false},
        {"x", RedisKeyType::stream, {"XADD", "x", "1-1", "f", "v"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        cli(c.seed);
        KeyContentView view(context(c.key, c.type), prompts.prompts());
        view.resize(1000, 500);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        auto* paged = view.findChild<PagedCollectionView*>();
        ASSERT_TRUE(paged);
        KeyMetadataModel* metadata = view.metadata();
        // The first read must be over before anything is written. Otherwise a slow first read
        // could arrive after the write, show the new size and let the test pass without a second
        // read.
        ASSERT_TRUE(test::waitUntil([&] {
            return !paged->model()->busy() && paged->model()->rows().size() == 1 &&
                   metadata->value().memory == memory(c.key);
        }));

        // A write changes what the server counts; the bar follows.
        const auto followsWrite = [&](const char* write, const std::function<void()>& act,
                                      const std::function<bool()>& written) {
            // An ASSERT in here leaves only this lambda, not the test, so the steps after it still
            // run.
            SCOPED_TRACE(write);
            const QString before = memory(c.key);
            act();
            ASSERT_TRUE(test::waitUntil([&] { return !paged->model()->busy() && written(); }));
            const QString after = memory(c.key);
            // If the size had not changed, a bar still showing the old figure would pass the check
            // below.
            ASSERT_NE(after, before);
            const QString stored = encoding(c.key);
            // The model is polled because its new read may finish later than the rows' own.
            EXPECT_TRUE(test::waitUntil([&] {
                return metadata->value().memory == after && metadata->value().encoding == stored;
            })) << "shows " << metadata->value().memory.value_or("nothing").toStdString() << " for " << after.toStdString();
        };

        followsWrite(
            "add", [&] { paged->findChild<QPushButton*>(QStringLiteral("addRowButton"))->click(); },
            [&] { return paged->model()->rows().size() == 2; });

        if (c.editable) {
            // The small row grows in the sidebar and is saved.
            const int row = rowWhere(*paged, false);
            ASSERT_GE(row, 0);
            paged->tableView()->selectRow(row);
            auto* sidebar = view.findChild<PagedKeyContentSidebarViewController*>();
            ASSERT_TRUE(sidebar);
            SidebarEditorViewController* editor = nullptr;
            // The editor is looked up again on each poll, since it appears only some time after
            // the row is selected, and its value must be decoded before text can be typed.
            ASSERT_TRUE(test::waitUntil([&] {
                editor = sidebar->editor();
                return editor && editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding();
            }));
            CotTextView* text = nullptr;
            ASSERT_TRUE(test::waitUntil([&] { return (text = editor->valueSelector()->findChild<CotTextView*>()); }));
            followsWrite(
                "edit",
                [&] {
                    // Typing at the end keeps the old value in front: "v" becomes "v" followed by
                    // the big text.
                    text->moveCursor(QTextCursor::End);
                    text->insertPlainText(QString::fromLatin1(big));
                    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
                    editor->saveButton()->click();
                },
                [&] { return rowWhere(*paged, false) < 0; });
        }

        followsWrite(
            "delete",
            [&] {
                // The edit left its row selected, so the selection is emptied first and the key
                // acts on one row. After an edit both rows are big and the first is taken; either
                // way a big row goes and the size drops.
                paged->tableView()->clearSelection();
                paged->tableView()->selectRow(rowWhere(*paged, true));
                paged->tableView()->setFocus();
                // The answer is queued before the key press, ready for the question that the
                // deletion asks.
                prompts.answers = {true};
                QTest::keyClick(paged->tableView(), Qt::Key_Delete);
            },
            [&] { return paged->model()->rows().size() == 1; });
        EXPECT_TRUE(prompts.alerts.empty());
    }
}

TEST_F(MetadataAfterWrites, MemoryAndEncodingAreReadAgainAfterAStringSave)
{
    cli({"SET", "str", "short"});
    KeyContentView view(context("str", RedisKeyType::string), prompts.prompts());
    view.resize(1000, 500);
    view.show();
    auto* string = qobject_cast<StringKeyView*>(view.valueView());
    ASSERT_TRUE(string);
    KeyMetadataModel* metadata = view.metadata();
    CotTextView* text = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        text = string->findChild<CotTextView*>();
        // Redis keeps strings of up to 44 bytes as embstr, so the 5 bytes of "short" start there.
        return text && string->controller()->state() == StringValueController::State::loaded &&
               metadata->value().memory == memory("str") && metadata->value().encoding == "embstr";
    }));
    const QString before = memory("str");

    // The user's typing, saved with the view's own button.
    text->moveCursor(QTextCursor::End);
    // These 49 bytes make 54 with the 5 already stored, past the limit of 44, so the encoding must
    // turn to raw as well as the size change.
    text->insertPlainText(QStringLiteral(" and now a good deal longer than forty-four bytes"));
    auto* save = string->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    ASSERT_TRUE(test::waitUntil([&] { return save->isEnabled(); }));
    save->click();
    // The stored text proves the write, and the loaded state that the controller has finished with
    // it. The newline is the client's.
    ASSERT_TRUE(test::waitUntil([&] {
        return cli({"GET", "str"}) == "short and now a good deal longer than forty-four bytes\n" &&
               string->controller()->state() == StringValueController::State::loaded;
    }));
    const QString after = memory("str");
    ASSERT_NE(after, before);
    EXPECT_TRUE(test::waitUntil([&] { return metadata->value().memory == after && metadata->value().encoding == "raw"; }))
        << "shows " << metadata->value().memory.value_or("nothing").toStdString() << ", "
        << metadata->value().encoding.value_or("nothing").toStdString() << " for " << after.toStdString() << ", raw";
    EXPECT_TRUE(prompts.alerts.empty());
    // The picture is taken only when the variable names a folder; an ordinary run skips this.
    if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty()) {
        // Once the editor shows the value read back and the bar is laid out.
        test::waitUntil([&] {
            // Looked up afresh, as the earlier pointer may not be the editor now on show. The
            // label must be at least as wide as its size hint, or the picture could show the
            // figure cut off.
            auto* shown = string->findChild<CotTextView*>();
            auto* label = view.findChild<QLabel*>(QStringLiteral("memoryValue"));
            return shown && shown->isVisible() && shown->text().startsWith(QLatin1String("short and now")) &&
                   label->width() >= label->sizeHint().width();
        });
        EXPECT_TRUE(view.grab().save(QDir(folder).filePath(QStringLiteral("string-saved-metadata.png"))));
    }
}

} // namespace
} // namespace dravo
