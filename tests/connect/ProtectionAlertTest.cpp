#include <gtest/gtest.h>

#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include "ConnectTestSupport.h"
#include "connect/ProtectionConfirmer.h"
#include "connect/widgets/ProtectionAlert.h"
#include "model/RedisCommandManager.h"

namespace dravo {
namespace {

using vantor::RESPValue;

ProtectedCommand command(const QString& name, std::vector<std::string> args) {
    ProtectedCommand c{name, {}};
    for (const auto& a : args) c.arguments.push_back(RESPValue::bulkText(a));
    return c;
}

QString joined(const std::vector<ProtectedTextRun>& runs) {
    QString text;
    for (const auto& run : runs) text += run.text;
    return text;
}

TEST(ProtectionFormat, Lines) {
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
        {{command("SET", {"k", "a\nb\tc"})}, QStringLiteral("SET k a b c")},
        {{ProtectedCommand{QStringLiteral("SET"), {RESPValue::bulkText("k"), RESPValue::array({})}}},
         QStringLiteral("SET k {BINARY DATA}")},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(formatProtectedCommands(c.commands)), c.text);
}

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

// Answers the alert once it runs its modal loop.
int answerAlert(const std::function<void(ProtectionAlert&)>& answer) {
    ProtectionAlert alert;
    alert.setCommands({command("SET", {"k", "v"})});
    QTimer::singleShot(0, &alert, [&] { answer(alert); });
    return alert.exec();
}

TEST(ProtectionAlertWindow, SendAgreesAndEverythingElseRefuses) {
    EXPECT_NE(answerAlert([](ProtectionAlert& a) { a.findChild<QPushButton*>("sendButton")->click(); }), 0);
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { a.findChild<QPushButton*>("cancelButton")->click(); }), 0);
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { a.close(); }), 0);
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { QTest::keyClick(&a, Qt::Key_Escape); }), 0);
    // Return presses the default button, which is Cancel.
    EXPECT_EQ(answerAlert([](ProtectionAlert& a) { QTest::keyClick(&a, Qt::Key_Return); }), 0);
}

TEST(ProtectionAlertWindow, ShowsTheCommandsAndTakesAScreenshot) {
    ProtectionAlert alert;
    alert.setCommands({command("ZADD", {"scores", "42", "alice"}), command("zrem", {"scores", "bob"})});
    EXPECT_EQ(alert.textView()->toPlainText(), QStringLiteral("ZADD scores 42 alice\nZREM scores bob"));
    alert.show();
    const QString path = test::saveScreenshot(alert, QStringLiteral("protection-alert"));
    EXPECT_FALSE(QImage(path).isNull());
}

}  // namespace
}  // namespace dravo
