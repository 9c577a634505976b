#pragma once

#include "browser/BrowserTestSupport.h"

#include "browser/KeyContentHost.h"
#include "values/ValuePrompts.h"

#include <gtest/gtest.h>

#include <deque>

namespace dravo::test {

// Answers the views' questions from a queue (no answer left: refuse) and
// records every question and alert. With `hold` set, questions stay open
// (as a message box does) until answerHeld().
struct RecordingPrompts {
    struct Asked {
        QString title, text, button;
    };
    std::deque<bool> answers;
    std::vector<Asked> asked;
    std::vector<Alert> alerts;
    bool hold = false;
    std::vector<ValuePrompts::Answer> held;
    // Answers to questions with several buttons, by index (none left: the
    // last button); what they asked, with the buttons joined by "|".
    std::deque<int> choices;
    std::vector<Asked> chosen;

    ValuePrompts prompts()
    {
        ValuePrompts p;
        p.ask = [this](QWidget*, const QString& title, const QString& text, const QString& button,
                       ValuePrompts::Answer answer) {
            asked.push_back({title, text, button});
            if (hold) {
                held.push_back(std::move(answer));
                return;
            }
            bool yes = false;
            if (!answers.empty()) {
                yes = answers.front();
                answers.pop_front();
            }
            answer(yes);
        };
        p.alert = [this](QWidget*, const Alert& alert) { alerts.push_back(alert); };
        p.choose = [this](QWidget*, const QString& title, const QString& text, const QStringList& buttons,
                          std::function<void(int)> answered) {
            chosen.push_back({title, text, buttons.join(QLatin1Char('|'))});
            int answer = int(buttons.size()) - 1;
            if (!choices.empty()) {
                answer = choices.front();
                choices.pop_front();
            }
            answered(answer);
        };
        return p;
    }
    // Answers the oldest open question.
    void answerHeld(bool yes)
    {
        ASSERT_FALSE(held.empty());
        auto answer = std::move(held.front());
        held.erase(held.begin());
        answer(yes);
    }
};

// One redis-server for all tests of a suite.
class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (vantor::test::redisServerAvailable() && !server)
            server = std::make_unique<vantor::test::RedisServer>();
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override
    {
        if (!server)
            GTEST_SKIP() << "redis-server is not installed";
        redis = connectTo(*server);
        ASSERT_TRUE(redis);
        server->cli({"FLUSHALL"});
    }
    KeyContentContext context(const QByteArray& name, std::optional<RedisKeyType> type)
    {
        return KeyContentContext{redis, name, type, QStringLiteral("config-1"), 0};
    }
    std::string cli(const std::vector<std::string>& args) { return server->cli(args); }

    static inline std::unique_ptr<vantor::test::RedisServer> server;
    std::shared_ptr<RecordingRedis> redis;
    ScopedBrowserSettings settings;
};

} // namespace dravo::test

namespace dravo::test {

// Sends one command and waits for its reply (seeding binary values).
inline vantor::Result<vantor::RESPValue> sendNow(AuditableRedis& redis, const QString& command, RedisArgs args)
{
    return redis.send(command, std::move(args), std::nullopt, true).wait();
}


// `piece` again and again, until at least `size` bytes.
inline QByteArray repeated(const QByteArray& piece, qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + piece.size());
    while (bytes.size() < size)
        bytes += piece;
    return bytes;
}

} // namespace dravo::test
