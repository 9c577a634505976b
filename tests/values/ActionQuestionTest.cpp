#include "ValuesTestSupport.h"

#include "browser/ProtectionQuestions.h"
#include "editor/CotTextView.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/Patience.h"

namespace dravo {
namespace {

// A string saved on a connection in alert mode: the program's own question
// says in words what the save does and to which key, then lists the
// commands exactly as they go out. Cancel sends nothing; Send sends what
// was shown.
class ActionQuestion : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        test::SharedServerTest::SetUp();
        if (IsSkipped())
            return;
        std::shared_ptr<vantor::RedisConnection> connection;
        alerted = test::connectTo(*server, &connection);
        ASSERT_TRUE(alerted);
        ASSERT_TRUE(test::sendNow(*alerted, QStringLiteral("CLIENT"), {QStringLiteral("SETNAME"), "alerted"}).ok());
        audit = AuditRedis::make(QStringLiteral("alerted"), connection, true);
    }
    std::unique_ptr<StringKeyView> open(const QByteArray& name)
    {
        auto view = std::make_unique<StringKeyView>(
            KeyContentContext{alerted, name, RedisKeyType::string, QStringLiteral("alerted"), 0}, nullptr,
            prompts.prompts());
        view->resize(600, 400);
        view->show();
        view->loadValue();
        return view;
    }
    static CotTextView* shown(StringKeyView& view)
    {
        CotTextView* textView = nullptr;
        test::waitUntil([&] {
            return view.controller()->state() == StringValueController::State::loaded &&
                   (textView = view.findChild<CotTextView*>()) && !textView->isLoading();
        });
        return textView;
    }
    // Types at the end of the value and presses Save, as the user does;
    // true once the save has ended (sent or refused).
    static bool typeAndSave(StringKeyView& view, const QString& text)
    {
        CotTextView* textView = shown(view);
        if (!textView)
            return false;
        textView->moveCursor(QTextCursor::End);
        textView->insertPlainText(text);
        auto* save = view.findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
        if (!test::waitUntil([&] { return save->isEnabled(); }))
            return false;
        save->click();
        return test::waitUntil([&] { return !view.controller()->busy(); });
    }
    static QString screenshotFolder()
    {
        return qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    }

    std::shared_ptr<test::RecordingRedis> alerted;
    std::shared_ptr<AuditRedis> audit;
    test::RecordingPrompts prompts;
};

TEST_F(ActionQuestion, StringSaveNamesKeyAndActionThenTheCommands)
{
    cli({"SET", "mystr", "old"});
    test::ServerCommandLog log(*server);
    test::ProtectionQuestions questions;
    QString screenshot;
    if (!screenshotFolder().isEmpty()) {
        questions.onShown = [&](ProtectionAlert& alert) {
            QDir().mkpath(screenshotFolder());
            screenshot = screenshotFolder() + QStringLiteral("/protection-alert-string-save.png");
            alert.grab().save(screenshot);
        };
    }
    auto view = open("mystr");
    ASSERT_TRUE(shown(*view));
    const auto evals = [&] {
        std::vector<std::vector<QByteArray>> found;
        for (const auto& command : test::serverCommands(*redis, "alerted"))
            if (command.front().toUpper() == "EVAL")
                found.push_back(command);
        return found;
    };

    // Cancel: asked once, nothing reaches the server.
    log.reset();
    ASSERT_TRUE(typeAndSave(*view, QStringLiteral(" new")));
    ASSERT_EQ(questions.shown.size(), 1u);
    const auto asked = questions.shown[0];
    EXPECT_EQ(asked.description,
              QStringLiteral("Saves the value of “mystr”, written only if the key is unchanged on the server."));
    EXPECT_TRUE(asked.descriptionVisible);
    EXPECT_TRUE(asked.commands.startsWith(QStringLiteral("EVAL \"local t = redis.call('TYPE', KEYS[1])")))
        << asked.commands.toStdString();
    EXPECT_TRUE(asked.commands.contains(QStringLiteral(" 1 mystr string ")));
    EXPECT_TRUE(asked.commands.contains(QStringLiteral(" \"old new\" KEEPTTL"))) << asked.commands.toStdString();
    EXPECT_EQ(cli({"GET", "mystr"}), "old\n");
    EXPECT_TRUE(evals().empty());
    if (!screenshot.isEmpty())
        EXPECT_FALSE(QImage(screenshot).isNull());

    // Send: the same question, and the server runs exactly what it showed.
    questions.send = true;
    log.reset();
    const std::size_t recorded = audit->history().size();
    auto* save = view->findChild<QPushButton*>(QStringLiteral("saveChangeButton"));
    ASSERT_TRUE(save->isEnabled());
    save->click();
    ASSERT_TRUE(test::waitUntil([&] { return cli({"GET", "mystr"}) == "old new\n"; }));
    ASSERT_EQ(questions.shown.size(), 2u);
    EXPECT_EQ(questions.shown[1].description, asked.description);
    EXPECT_EQ(questions.shown[1].commands, asked.commands);
    ASSERT_TRUE(test::waitUntil([&] { return audit->history().size() > recorded; }));
    EXPECT_EQ(test::historyAsShown(*audit, recorded, 1), asked.commands);
    const auto ran = evals();
    ASSERT_EQ(ran.size(), 1u);
    const auto& sent = audit->history()[recorded];
    ASSERT_EQ(ran[0].size(), sent.args.size() + 1);
    for (std::size_t i = 1; i < ran[0].size(); ++i) {
        // The log keeps the first 128 bytes of a long word.
        const vantor::RESPValue word = sent.args[i - 1].toRESPValue();
        const QByteArray bytes(word.bytesView().data(), qsizetype(word.bytesView().size()));
        if (bytes.size() <= 128)
            EXPECT_EQ(ran[0][i], bytes) << i;
        else
            EXPECT_TRUE(ran[0][i].startsWith(bytes.left(128))) << i;
    }
}

} // namespace
} // namespace dravo
