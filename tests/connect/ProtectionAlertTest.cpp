/*
 * Checks how Redis commands waiting for the user's consent are turned into text and shown in a
 * modal alert. The format tests build ProtectedCommand values, pass them to
 * formatProtectedCommands and join the returned runs, so that whole texts can be compared. The
 * window tests either show a ProtectionAlert without blocking or run its modal loop. That loop
 * does not return until the alert is answered, so the click, key press or inspection is queued
 * with a zero timer before the loop starts. A result of 0 means refused, and another value means
 * send.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include "ConnectTestSupport.h"
#include "connect/ProtectionConfirmer.h"
#include "connect/widgets/ProtectionAlert.h"
#include "connect/widgets/ProtectionAlertConfirmer.h"
#include "model/CommandText.h"
#include "model/RedisCommandManager.h"

namespace dravo {
namespace {

using vantor::RESPValue;

// Wraps the arguments as bulk text, so cases with raw bytes or an array build their
// ProtectedCommand by hand. The name is kept as given: "del" stays in lower case, which lets the
// formatter's upper-casing show.
ProtectedCommand command(const QString& name, std::vector<std::string> args) {
    ProtectedCommand c{name, {}};
    for (const auto& a : args) c.arguments.push_back(RESPValue::bulkText(a));
    return c;
}

// Adds nothing between the runs and drops their colours. The spaces and line breaks in the
// expected texts must therefore come from the runs themselves.
QString joined(const std::vector<ProtectedTextRun>& runs) {
    QString text;
    for (const auto& run : runs) text += run.text;
    return text;
}

// The cases fix the display rules: names in upper case, a space after the name even without
// arguments ("FLUSHDB "), quotes around an argument that is empty or holds white space, quotes or
// bytes that are not text, and a placeholder for an array.
TEST(ProtectionFormat, Lines) {
    // The two lengths lie on either side of the cut. 180 letters pass unchanged, while 1000
    // letters become 180 and an ellipsis, 181 characters in all.
    const std::string letters1000(1000, 'a');
    const std::string letters180(180, 'b');
    const struct {
        std::vector<ProtectedCommand> commands;
        QString text;
    } cases[] = {
        {{command("SET", {"k", "v"})}, QStringLiteral("SET k v")},
        {{command("ZADD", {"z", "1", "m"}), command("ZREM", {"z", "old"})},
         QStringLiteral("ZADD z 1 m\nZREM z old")},
        {{command("del", {"k"})}, QStringLiteral("DEL k")},
        {{command("FLUSHDB", {})}, QStringLiteral("FLUSHDB ")},
        {{command("SET", {"k", letters1000})},
         QStringLiteral("SET k ") + QString(180, QLatin1Char('a')) + QChar(0x2026)},
        {{command("SET", {"k", letters180})}, QStringLiteral("SET k ") + QString(180, QLatin1Char('b'))},
        {{command("SET", {"k", "a\nb\tc"})}, QStringLiteral("SET k \"a\\nb\\tc\"")},
        {{command("SET", {"user:1", "two words"})}, QStringLiteral("SET user:1 \"two words\"")},
        {{command("SET", {"k", "say \"hi\""})}, QStringLiteral("SET k \"say \\\"hi\\\"\"")},
        {{command("SET", {"k", ""})}, QStringLiteral("SET k \"\"")},
        {{ProtectedCommand{QStringLiteral("SET"), {RESPValue::bulkBytes("\xfe\xffk"), RESPValue::bulkBytes("a\x01")}}},
         QStringLiteral("SET \"\\xfe\\xffk\" \"a\\x01\"")},
        {{ProtectedCommand{QStringLiteral("SET"), {RESPValue::bulkText("k"), RESPValue::array({})}}},
         QStringLiteral("SET k {BINARY DATA}")},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(formatProtectedCommands(c.commands)), c.text);
}

// Long arguments are read from their first bytes only; they must show as
// the whole argument would. A command's arguments and the whole text are cut
// (a deletion of millions of names, one per cluster slot); shorter texts show
// whole.
TEST(ProtectionFormat, LongCommandsAreCutAsTheirWholeTextWouldBe) {
    // The slow reference: it writes out the whole argument and cuts afterwards.
    // protectedArgumentText, which reads a part of a long argument, has to give the same result.
    const auto wholeArgument = [](const RESPValue& argument) {
        QString shown;
        if (argument.kind() == RESPValue::Kind::bulkString) {
            const std::string_view bytes = argument.bytesView();
            // A long argument shows quoted, whatever its first bytes.
            shown = consoleArgumentText(QByteArray(bytes.data(), qsizetype(bytes.size())), bytes.size() > 1200);
        } else if (const auto text = argument.string()) {
            shown = consoleArgumentText(QByteArray::fromStdString(*text));
        } else {
            // Returned before the cut, as the placeholder is fixed and short.
            return QStringLiteral("{BINARY DATA}");
        }
        if (shown.size() <= 180) return shown;
        // Sizes count UTF-16 units, and an emoji takes two. If index 179 holds the first half of a
        // pair, a cut at 180 would leave that half alone, so the cut moves back to 179.
        const qsizetype cut = shown[179].isHighSurrogate() ? 179 : 180;
        return shown.left(cut) + QChar(0x2026);
    };
    // 500 emoji make 1000 UTF-16 units but 2000 bytes of UTF-8, so a limit in bytes and a limit in
    // shown characters fall at different places.
    QString emoji;
    for (int i = 0; i < 500; ++i) emoji += QString::fromUcs4(U"\U0001F600");
    const std::string accents = QString(5000, QChar(0xE9)).toStdString();
    // In "cut inside a character" the two-byte character takes bytes 1199 and 1200, so a prefix of
    // 1200 bytes ends in its middle. In "white space" each tab is shown as two characters: after
    // the opening quote, 180 characters hold 89 whole escapes and the backslash of the ninetieth.
    const struct {
        const char* name;
        RESPValue argument;
    } arguments[] = {
        {"long text", RESPValue::bulkText(std::string(100000, 'v'))},
        {"two-byte characters", RESPValue::bulkText(accents)},
        {"three-byte characters", RESPValue::bulkText(QString(5000, QChar(0x20AC)).toStdString())},
        {"four-byte characters", RESPValue::bulkText("ab" + emoji.toStdString())},
        {"invalid bytes", RESPValue::bulkBytes(std::string(700, 'a') + "\xff\xfe" + std::string(5000, 'b'))},
        {"cut inside a character", RESPValue::bulkBytes(std::string(1199, 'a') + "\xc3\xa9" + std::string(50, 'b'))},
        {"white space", RESPValue::bulkText(std::string(400, '\t'))},
        {"integer", RESPValue::integer(-42)},
        {"array", RESPValue::array({})},
    };
    for (const auto& a : arguments) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(protectedArgumentText(a.argument), wholeArgument(a.argument));
    }

    const auto names = [](const char* prefix, int count) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) args.push_back(std::string(prefix).append(std::to_string(i)));
        return args;
    };
    const auto cut = [](const QString& text, qsizetype length) {
        return text.size() > length ? text.left(length) + QChar(0x2026) : text;
    };
    // Joins the arguments without quoting, which matches the formatter only for names that need no
    // quotes, such as those names() makes.
    const auto line = [](const QString& name, const std::vector<std::string>& args) {
        QStringList shown;
        for (const auto& a : args) shown << QString::fromStdString(a);
        return name + QLatin1Char(' ') + shown.join(QLatin1Char(' '));
    };
    const auto many = names("gone:", 200000);
    // 2340 names, k0 to k2339, with their spaces come to 12929 characters.
    const auto fits = names("k", 16384 / 7);  // "k0 k1 …": just under the cut
    std::vector<ProtectedCommand> perSlot;
    QString perSlotText;
    // Slots 0 to 9 give lines of 2693 characters and the others 3093, each far below the cut for
    // one command. Together with the line breaks they make 119759, so only the cut of the whole
    // text applies. The first five lines, 13469 characters, escape both cuts.
    for (int slot = 0; slot < 40; ++slot) {
        // The temporary std::string behind c_str() lives until the end of this statement, so the
        // pointer stays valid while names() runs.
        const auto slotNames = names(QStringLiteral("s%1:").arg(slot).toStdString().c_str(), 400);
        perSlot.push_back(command("DEL", slotNames));
        perSlotText += (slot ? QStringLiteral("\n") : QString()) + line("DEL", slotNames);
    }
    // The cut of one command counts its arguments without the name. line("", many) begins with the
    // separating space, which mid(1) removes, and "DEL " is put in front after cutting: 4 + 16384
    // + 1 characters.
    const struct {
        const char* name;
        std::vector<ProtectedCommand> commands;
        QString text;
    } cases[] = {
        {"many names", {command("DEL", many)}, QStringLiteral("DEL ") + cut(line("", many).mid(1), 16384)},
        {"a line under the cut", {command("DEL", fits)}, line("DEL", fits)},
        {"many lines", perSlot, cut(perSlotText, 65536)},
        {"many lines under the cut", {perSlot.begin(), perSlot.begin() + 5}, perSlotText.section(QLatin1Char('\n'), 0, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = joined(formatProtectedCommands(c.commands));
        // 65536 characters and the ellipsis.
        EXPECT_LE(text.size(), 65537);
        // A plain truth check with the two sizes keeps a failure readable; EXPECT_EQ would print
        // both texts, tens of thousands of characters long.
        EXPECT_TRUE(text == c.text) << text.size() << " characters against " << c.text.size();
    }
}

// Two commands give five runs: name and arguments, the line break, then name and arguments again.
// A name without a known colour leaves the optional empty, as arguments do.
TEST(ProtectionFormat, CommandNameTakesItsCommandColour) {
    const auto runs = formatProtectedCommands({command("set", {"k", "v"}), command("JSON.SET", {"k"})});
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(runs[0].text, QStringLiteral("SET"));
    EXPECT_EQ(runs[0].color, RedisCommandManager::shared().colorForCommand(u"set"));
    EXPECT_TRUE(runs[0].color.has_value());
    EXPECT_FALSE(runs[1].color.has_value());
    EXPECT_EQ(runs[2].text, QStringLiteral("\n"));
    EXPECT_EQ(runs[3].text, QStringLiteral("JSON.SET"));
    EXPECT_FALSE(runs[3].color.has_value());
}

// Names inside the question's sentence: quoted, bytes that are not text
// escaped as the console writes them, long ones cut in the middle.
TEST(ProtectionFormat, NamesInTheDescription) {
    const QString e = QString(QChar(0xE9));
    // Up to 120 shown characters stay whole. Longer names keep the first 80 and the last 39 around
    // an ellipsis, again 120. The count is taken after escaping: "\x01" shows as four characters,
    // so the head holds 20 escapes and the tail starts inside one, with its backslash cut off.
    const struct {
        const char* name;
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"plain", "mystr", QStringLiteral("“mystr”")},
        {"white space", "two words", QStringLiteral("“two words”")},
        {"not text", QByteArray("\xff\x01k"), QStringLiteral("“\\xff\\x01k”")},
        {"bytes", QByteArray("\xff\x01k\n", 4), QStringLiteral("“\\xff\\x01k\\n”")},
        {"quotes", "say \"hi\"", QStringLiteral("“say \\\"hi\\\"”")},
        {"empty", "", QStringLiteral("“”")},
        {"just short enough", QByteArray(120, 'a'), QStringLiteral("“") + QString(120, 'a') + QStringLiteral("”")},
        {"long", QByteArray(100, 'a') + QByteArray(900, 'b'),
         QStringLiteral("“") + QString(80, 'a') + QChar(0x2026) + QString(39, 'b') + QStringLiteral("”")},
        {"long, two-byte characters", QString(1000, QChar(0xE9)).toUtf8(),
         QStringLiteral("“") + e.repeated(80) + QChar(0x2026) + e.repeated(39) + QStringLiteral("”")},
        {"long, escapes at the ends", QByteArray(500, '\x01'),
         QStringLiteral("“") + QStringLiteral("\\x01").repeated(20) + QChar(0x2026) +
             QStringLiteral("\\x01").repeated(10).right(39) + QStringLiteral("”")},
        {"very long", QByteArray(8 << 20, 'v'),
         QStringLiteral("“") + QString(80, 'v') + QChar(0x2026) + QString(39, 'v') + QStringLiteral("”")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quotedName(c.bytes), c.shown);
    }
}

// The action in words comes first, above the question and the commands;
// an alert without one shows no empty line for it.
TEST(ProtectionAlertWindow, DescriptionComesFirst) {
    ProtectionAlert alert;
    alert.setCommands({command("SET", {"k", "v"})});
    // A child widget counts as visible only while its window is shown. Without this call the check
    // below would pass whatever the label's own state.
    alert.show();
    EXPECT_FALSE(alert.descriptionLabel()->isVisible());
    alert.setDescription(QStringLiteral("Saves the value of “k”."));
    EXPECT_TRUE(alert.descriptionLabel()->isVisible());
    EXPECT_EQ(alert.descriptionLabel()->text(), QStringLiteral("Saves the value of “k”."));
    // geometry() is relative to a widget's parent, so these comparisons mean something only while
    // the three widgets share one parent.
    EXPECT_LT(alert.descriptionLabel()->geometry().bottom(), alert.findChild<QLabel*>("messageLabel")->geometry().top());
    EXPECT_LT(alert.descriptionLabel()->geometry().bottom(), alert.textView()->geometry().top());
    alert.setDescription(QString());
    EXPECT_FALSE(alert.descriptionLabel()->isVisible());
}

// Answers the alert once it runs its modal loop.
int answerAlert(const std::function<void(ProtectionAlert&)>& answer) {
    ProtectionAlert alert;
    alert.setCommands({command("SET", {"k", "v"})});
    // Queued before exec(), which blocks until the alert is answered; the timer fires once that
    // loop runs. Capturing by reference works because alert and answer both outlive the loop.
    QTimer::singleShot(0, &alert, [&] { answer(alert); });
    return alert.exec();
}

// The buttons are found by object name. Renaming one makes findChild return null, and the click
// would then crash the test.
TEST(ProtectionAlertWindow, SendAgreesAndEverythingElseRefuses) {
    EXPECT_NE(answerAlert([](ProtectionAlert& a) { a.findChild<QPushButton*>("sendButton")->click(); }), 0);
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { a.findChild<QPushButton*>("cancelButton")->click(); }), 0);
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { a.close(); }), 0);
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { QTest::keyClick(&a, Qt::Key_Escape); }), 0);
    // Return presses the default button, which is Cancel.
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { QTest::keyClick(&a, Qt::Key_Return); }), 0);
}

// A long command (a value's save script, a duplicate's RESTORE) opens with
// the start of the text in view: the command's name, not the end of its line.
TEST(ProtectionAlertWindow, ALongCommandOpensAtItsName) {
    // The formatter shows 180 characters of the script and an ellipsis, still enough for a line
    // wider than the view.
    const std::string script = "local v = redis.call('GET', KEYS[1]) " + std::string(1500, 'x');
    std::vector<ProtectedCommand> many;
    for (int i = 0; i < 40; ++i) many.push_back(command("EVAL", {script, "1", "k" + std::to_string(i)}));
    const struct {
        const char* name;
        std::vector<ProtectedCommand> commands;
    } cases[] = {
        {"a value save", {command("EVAL", {script, "1", "k", std::string(900, 'v')})}},
        {"a duplicate", {command("RESTORE", {"copy of k", "0", std::string(2000, '\x01'), "REPLACE"})}},
        {"many lines", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting values that fail the checks below, so a case in which no alert was found cannot
        // pass by accident.
        int horizontal = -1, widest = -1;
        bool nameInView = false;
        // Looked at once the alert runs its modal loop, as the user sees it.
        QTimer::singleShot(0, [&] {
            ProtectionAlert* alert = nullptr;
            // The confirmer makes its own alert and hands out no pointer to it, so it is looked
            // for among the visible top-level windows.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<ProtectionAlert*>(widget); shown && shown->isVisible()) alert = shown;
            // Without an alert to cancel, another modal window may be holding confirm(). Closing
            // it lets the case end with a failure instead of hanging.
            if (!alert) {
                ADD_FAILURE() << "no alert shown";
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                return;
            }
            QTextEdit* text = alert->textView();
            horizontal = text->horizontalScrollBar()->value();
            widest = text->horizontalScrollBar()->maximum();
            // A cursor made from the document stands at position 0, so its rectangle, in viewport
            // coordinates, marks the first letter of the command's name.
            nameInView = text->viewport()->rect().contains(text->cursorRect(QTextCursor(text->document())));
            // Ends the modal loop; until then confirm() does not return.
            alert->cancel();
        });
        ProtectionAlertConfirmer confirmer;
        EXPECT_EQ(confirmer.confirm(c.commands), 0);
        // With nothing to scroll, a horizontal value of 0 would prove nothing.
        EXPECT_GT(widest, 0) << "the line is wider than the view";
        EXPECT_EQ(horizontal, 0);
        EXPECT_TRUE(nameInView) << "the first line is out of view";
    }
}

TEST(ProtectionAlertWindow, ShowsTheCommandsAndTakesAScreenshot) {
    ProtectionAlert alert;
    alert.setCommands({command("ZADD", {"scores", "42", "alice"}), command("zrem", {"scores", "bob"})});
    EXPECT_EQ(alert.textView()->toPlainText(), QStringLiteral("ZADD scores 42 alice\nZREM scores bob"));
    alert.show();
    const QString path = test::saveScreenshot(alert, QStringLiteral("protection-alert"));
    // Loads the written file again: a missing or broken image gives a null QImage.
    EXPECT_FALSE(QImage(path).isNull());
}

}  // namespace
}  // namespace dravo
