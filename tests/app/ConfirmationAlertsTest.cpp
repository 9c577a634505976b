#include <gtest/gtest.h>

#include "app/ConfirmationAlerts.h"
#include "connections/ScriptedConfirmer.h"

namespace dravo {
namespace {

TEST(ConfirmationAlerts, DeleteQuestionsPickSingularOnlyForOne) {
    struct Case {
        qint64 count;
        const char* keys;
        const char* rows;
    } cases[] = {
        {0, "Are you sure you want to delete 0 keys?", "Are you sure you want to delete 0 rows?"},
        {1, "Are you sure you want to delete the key?", "Are you sure you want to delete 1 row?"},
        {3, "Are you sure you want to delete 3 keys?", "Are you sure you want to delete 3 rows?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deleteKeysQuestion(c.count).messageText, QString::fromUtf8(c.keys));
        EXPECT_EQ(deleteRowsQuestion(c.count).messageText, QString::fromUtf8(c.rows));
    }
    Confirmation q = deleteKeysQuestion(2);
    EXPECT_TRUE(q.firstIsDestructive);
    EXPECT_TRUE(q.returnAndEscape);
    EXPECT_EQ(q.buttons, QStringList({QStringLiteral("Delete"), QStringLiteral("Cancel")}));
    // What goes is named under the question.
    const Confirmation named = deleteKeysQuestion(1, QStringLiteral("cl:item:3"));
    EXPECT_EQ(named.messageText, QStringLiteral("Are you sure you want to delete the key?"));
    EXPECT_EQ(named.informativeText, QStringLiteral("cl:item:3"));
}

TEST(ConfirmationAlerts, EncodeFailureAppendsTheHintAfterTheFullStop) {
    EXPECT_EQ(encodeFailureNotice(QStringLiteral("gzip"), std::nullopt).informativeText,
              QStringLiteral("gzip failed to encode the value."));
    EXPECT_EQ(encodeFailureNotice(QStringLiteral("gzip"), QStringLiteral("Too big.")).informativeText,
              QStringLiteral("gzip failed to encode the value. Too big."));
}

TEST(ConfirmationAlerts, DiscardChangesMovesTheBodyUnderATitle) {
    const QString body = QStringLiteral("You have unsaved changes. Are you sure you want to discard them?");
    Confirmation untitled = discardChangesQuestion(std::nullopt);
    EXPECT_EQ(untitled.messageText, body);
    EXPECT_TRUE(untitled.informativeText.isEmpty());
    Confirmation titled = discardChangesQuestion(QStringLiteral("Refresh Content"));
    EXPECT_EQ(titled.messageText, QStringLiteral("Refresh Content"));
    EXPECT_EQ(titled.informativeText, body);
}

TEST(ConfirmationAlerts, TheKillQuestionNamesTheClient) {
    const struct {
        const char* line;
        const char* question;
    } cases[] = {
        {"id=12 addr=127.0.0.1:50312 name=worker", "Are you sure you want to kill client 12 \"worker\" at 127.0.0.1:50312?"},
        {"id=12 addr=127.0.0.1:50312 name=", "Are you sure you want to kill client 12 at 127.0.0.1:50312?"},
        {"id=3 addr=/tmp/redis.sock:0 name=%1", "Are you sure you want to kill client 3 \"%1\" at /tmp/redis.sock:0?"},
    };
    for (const auto& c : cases) {
        const Confirmation question = killClientQuestion(parseClientLine(QString::fromUtf8(c.line)));
        EXPECT_EQ(question.messageText, QString::fromUtf8(c.question));
        EXPECT_EQ(question.buttons.value(0), QStringLiteral("Kill"));
    }
}

TEST(ConfirmationAlerts, AnswerIsTrueOnlyForTheFirstButton) {
    test::ScriptedConfirmer confirmer;
    confirmer.answers = {true, false};
    EXPECT_TRUE(confirmKillClient(confirmer, parseClientLine(QStringLiteral("id=7 addr=127.0.0.1:5000"))));
    EXPECT_FALSE(confirmSwitchAnyway(confirmer, QStringLiteral("PHP")));
    ASSERT_EQ(confirmer.asked.size(), 2);
    EXPECT_EQ(confirmer.asked[1].informativeText,
              QStringLiteral(
                  "PHP cannot decode the value, but you can switch anyway and keep the text in the editor."));
}

}  // namespace
}  // namespace dravo
