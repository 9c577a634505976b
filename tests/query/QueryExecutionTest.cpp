// Console runs against a real server: refusals and their messages, a lone
// SELECT, tokenizer errors with their excerpts, ordered outcomes of several
// commands, and one protection question for a whole run.

#include "QueryRunSupport.h"

#include "QueryTestSupport.h"
#include "query/QueryExecution.h"
#include "query/QueryInputViewController.h"
#include "query/RedisAutoCompleteTextView.h"

#include <QPushButton>
#include "support/Patience.h"

using namespace dravo;

namespace {

// Types text into the query pane, runs it against a live Redis server and checks what comes back.
// The fixture's callbacks append each response and each requested database number to vectors, and
// run() waits for the first vector to grow, so the tests read responses.back() after a run. Server
// state is then checked through cli() rather than through the pane. Two plain tests call the
// refusal check and the tokenizer directly, without the fixture.
class QueryExecution : public test::QueryServerTest {
protected:
    void SetUp() override
    {
        QueryServerTest::SetUp();
        // A skip raised in the base SetUp() only returns from that function, so it has to be
        // tested again here before the pane is built.
        if (IsSkipped())
            return;
        pane = std::make_unique<QueryInputViewController>();
        pane->setRedis(redis);
        pane->setResponseCallback([this](const QueryResponse& response) { responses.push_back(response); });
        pane->setSwitchDB([this](qint64 db) { switched.push_back(db); });
        pane->resize(500, 300);
        pane->show();
    }
    void TearDown() override
    {
        // The pane goes first because its callbacks write to this fixture's vectors. Left to
        // member destruction, which runs in reverse order of declaration, the vectors would die
        // before it. After a skip the pointer is null and reset() does nothing.
        pane.reset();
        QueryServerTest::TearDown();
    }

    // Types the text, selects all of it and presses the run button; waits for
    // the response when one is expected.
    void run(const QString& text, bool expectResponse = true)
    {
        // Counted before the run starts, so a response delivered inside executeSelectedCommands()
        // is noticed as well as a later one.
        const std::size_t before = responses.size();
        pane->textView()->setPlainText(text);
        pane->textView()->selectAll();
        // Lets pending events from the new text and selection be handled before the run.
        QTest::qWait(0);
        pane->executeSelectedCommands();
        if (expectResponse) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return responses.size() > before; }, vantor::test::patienceMs));
        }
    }
    // With no response yet this gives a null string, so a comparison with an expected message
    // fails instead of reading an empty vector.
    QString lastMessage() const { return responses.empty() ? QString() : responses.back().message; }
    std::string trimmed(std::string text) const
    {
        // Only trailing line ends go, so "0\r\n" becomes "0" while spaces stay. The empty check
        // must come before back().
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    std::unique_ptr<QueryInputViewController> pane;
    std::vector<QueryResponse> responses;
    std::vector<qint64> switched;
};

TEST(QueryRefusals, TheListAndBlockingStreamReads)
{
    // Pins the size of the list, so adding or removing a refused command fails here until the
    // number is changed too.
    EXPECT_EQ(refusedConsoleCommands().size(), 31);
    struct Case {
        QList<QByteArray> words;
        bool allowed;
    };
    // The lower-case rows show that case does not matter, for command names or for BLOCK. XREAD
    // and DEBUG depend on their arguments, while the XRANGE row shows that the word "block" counts
    // only for the stream reads.
    const Case cases[] = {
        {{"GET", "a"}, true},
        {{"monitor"}, false},
        {{"CLIENT", "LIST"}, false},
        {{"BRPOPLPUSH", "a", "b", "0"}, false},
        {{"BRPOP", "a", "0"}, false},
        {{"BLMPOP", "0", "1", "a", "LEFT"}, false},
        {{"BZMPOP", "0", "1", "a", "MIN"}, false},
        {{"HELLO", "3"}, false},
        {{"SSUBSCRIBE", "c"}, false},
        {{"SUNSUBSCRIBE"}, false},
        {{"SYNC"}, false},
        {{"PSYNC", "?", "-1"}, false},
        {{"XREAD", "COUNT", "1", "STREAMS", "s", "0"}, true},
        {{"XREAD", "block", "0", "STREAMS", "s", "0"}, false},
        {{"xreadgroup", "GROUP", "g", "c", "BLOCK", "0", "STREAMS", "s", ">"}, false},
        // A stream named "block" is refused too: the word is all that counts.
        {{"XREAD", "STREAMS", "block", "0"}, false},
        {{"XRANGE", "block", "-", "+"}, true},
        // They keep the shared connection from answering anything else.
        {{"WAIT", "1", "0"}, false},
        {{"waitaof", "1", "0", "0"}, false},
        {{"DEBUG", "sleep", "5"}, false},
        {{"DEBUG", "OBJECT", "k"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAllowedInConsole(c.words.front(), c.words), c.allowed) << c.words.join(' ').toStdString();
}

TEST(QueryRefusals, TokenizerMessagesAndExcerpts)
{
    struct Case {
        QString text;
        QString message;
    };
    // Positions count from 0. In the first row the text is 6 characters long and the missing quote
    // is reported at its end, 6; the excerpt starts three characters earlier, at the space. In the
    // last row 6 is the closing quote itself. A quoted first word is reported as a missing command
    // name at 0, even though its quote is never closed either.
    const Case cases[] = {
        {QStringLiteral("get \"a"), QStringLiteral("(Dravo) Unterminated \" (pos: 6, near: ... \"a...)")},
        {QStringLiteral("a\""), QStringLiteral("(Dravo) Unterminated \" (pos: 2, near: ...a\"...)")},
        {QStringLiteral("\"abcdefgh ij"), QStringLiteral("(Dravo) Expected a command name (pos: 0, near: ...\"abcde...)")},
        {QStringLiteral("get 'a'b"), QStringLiteral("(Dravo) Expect ' to be followed by a space or EOL (pos: 6, near: ... 'a'b...)")},
    };
    for (const Case& c : cases) {
        const QueryText text(c.text);
        const TokenizeResult result = tokenizeQuery(text, false);
        // Must stop the test on failure, since the next line dereferences the error.
        ASSERT_FALSE(result.ok()) << c.text.toStdString();
        EXPECT_EQ(tokenizerErrorMessage(*result.error, text).toStdString(), c.message.toStdString());
    }
}

TEST_F(QueryExecution, MessagesBeforeAnythingIsSent)
{
    struct Case {
        QString text;
        QString message;
    };
    // A refusal among several commands adds that none was executed; a single one does not. The
    // 20-digit number is all digits but exceeds the 64-bit maximum of 9223372036854775807, so it
    // is rejected like "x".
    const Case cases[] = {
        {QStringLiteral("subscribe ch"), QStringLiteral("(Dravo) SUBSCRIBE is not allowed in this window.")},
        {QStringLiteral("hello 3"), QStringLiteral("(Dravo) HELLO is not allowed in this window.")},
        {QStringLiteral("xread block 0 streams s 0"), QStringLiteral("(Dravo) XREAD is not allowed in this window.")},
        {QStringLiteral("set x 1\nselect 1\nget a"),
         QStringLiteral("(Dravo) SELECT is not allowed in this window. No commands have been executed.")},
        {QStringLiteral("set x 1\npsync ? -1"),
         QStringLiteral("(Dravo) PSYNC is not allowed in this window. No commands have been executed.")},
        {QStringLiteral("select"), QStringLiteral("(Dravo) SELECT accepts 1 argument.")},
        {QStringLiteral("select 1 2"), QStringLiteral("(Dravo) SELECT accepts 1 argument.")},
        {QStringLiteral("select x"), QStringLiteral("(Dravo) Expected x to be an integer.")},
        {QStringLiteral("select 99999999999999999999"),
         QStringLiteral("(Dravo) Expected 99999999999999999999 to be an integer.")},
        {QStringLiteral("get \"a"), QStringLiteral("(Dravo) Unterminated \" (pos: 6, near: ... \"a...)")},
    };
    for (const Case& c : cases) {
        run(c.text);
        EXPECT_EQ(responses.back().kind, QueryResponse::Kind::simpleError) << c.text.toStdString();
        EXPECT_EQ(lastMessage(), c.message);
    }
    // Gives a command sent by mistake time to reach the server. Two rows begin with "set x 1", so
    // a missing x proves that a later refusal stops the earlier commands too.
    QTest::qWait(50);
    EXPECT_EQ(trimmed(cli({"EXISTS", "x"})), "0");
    EXPECT_TRUE(switched.empty());
}

TEST_F(QueryExecution, ALoneSelectSwitchesTheDatabase)
{
    // A successful lone SELECT produces no response, so there is nothing to wait for; the switch
    // callback must have fired by the time both runs return.
    run(QStringLiteral("select 2"), false);
    run(QStringLiteral("SELECT +3"), false);
    EXPECT_EQ(switched, (std::vector<qint64>{2, 3}));
    EXPECT_TRUE(responses.empty());
}

TEST_F(QueryExecution, OneCommand)
{
    cli({"SET", "a", "hello"});
    run(QStringLiteral("get a"));
    ASSERT_EQ(responses.back().kind, QueryResponse::Kind::success);
    ASSERT_EQ(responses.back().results.size(), 1u);
    // Typed as "get", the name comes back in upper case while the argument is unchanged.
    EXPECT_EQ(responses.back().results[0].words, (QList<QByteArray>{"GET", "a"}));
    EXPECT_EQ(responses.back().results[0].reply()->string(), "hello");
    EXPECT_TRUE(pane->runCommandButton()->isEnabled());

    // A failing single command is one message.
    run(QStringLiteral("incr a"));
    ASSERT_EQ(responses.back().kind, QueryResponse::Kind::simpleError);
    EXPECT_TRUE(lastMessage().contains(QStringLiteral("not an integer"))) << lastMessage().toStdString();

    // Escapes reach the server as bytes.
    run(QStringLiteral("set b \"\\xff\\x00z\""));
    // The bytes are 0xff, 0x00 and "z". A length of 3 shows that the zero byte did not cut the
    // value short and that 0xff was not turned into two UTF-8 bytes.
    EXPECT_EQ(trimmed(cli({"STRLEN", "b"})), "3");
}

TEST_F(QueryExecution, SeveralCommandsKeepTheirOrderPastAFailure)
{
    run(QStringLiteral("set a 1\nlpush a x\nget a"));
    // This reference points into the vector, so no further run() may happen while it is in use.
    const QueryResponse& response = responses.back();
    // LPUSH fails because a holds a string, yet a run of several commands still counts as a
    // success and carries the failure in its own result.
    ASSERT_EQ(response.kind, QueryResponse::Kind::success);
    ASSERT_EQ(response.results.size(), 3u);
    EXPECT_EQ(response.results[0].words, (QList<QByteArray>{"SET", "a", "1"}));
    EXPECT_TRUE(response.results[0].succeeded());
    EXPECT_FALSE(response.results[1].succeeded());
    EXPECT_EQ(response.results[1].words.front(), "LPUSH");
    ASSERT_TRUE(response.results[2].reply());
    EXPECT_EQ(response.results[2].reply()->string(), "1");
}

TEST_F(QueryExecution, AlertModeAsksOnceForARun)
{
    setAlertMode(true);
    confirmer->answer = 0;
    run(QStringLiteral("get a\nset a 1\nset b 2"));
    EXPECT_EQ(responses.back().kind, QueryResponse::Kind::simpleError);
    EXPECT_EQ(lastMessage(), QStringLiteral("User canceled"));
    ASSERT_EQ(confirmer->asked.size(), 1u);
    // The question lists the whole run, including the GET, not just the two writes.
    ASSERT_EQ(confirmer->asked[0].size(), 3u);
    EXPECT_EQ(confirmer->asked[0][1].name, QStringLiteral("SET"));
    EXPECT_EQ(trimmed(cli({"EXISTS", "a", "b"})), "0");

    confirmer->answer = 1;
    run(QStringLiteral("set a 1\nset b 2\nget b"));
    // The list of questions is never cleared, so sizes are running totals: 1 after the refused
    // run, 2 here, 3 after the single write.
    EXPECT_EQ(confirmer->asked.size(), 2u);
    ASSERT_EQ(responses.back().results.size(), 3u);
    EXPECT_EQ(responses.back().results[2].reply()->string(), "2");

    // A single write is asked by the command path; refusing it is "User canceled".
    confirmer->answer = 0;
    run(QStringLiteral("set c 1"));
    EXPECT_EQ(confirmer->asked.size(), 3u);
    EXPECT_EQ(lastMessage(), QStringLiteral("User canceled"));

    // A run that only reads asks nothing.
    run(QStringLiteral("get a\nget b"));
    EXPECT_EQ(confirmer->asked.size(), 3u);
    // Every command sent is in the history, in order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() >= 5; }, vantor::test::patienceMs));
    // The five entries are SET, SET, GET from the accepted run and two GETs from the last one. The
    // first refused run began with GET, so SET in front shows that canceled commands leave no
    // entry there.
    EXPECT_EQ(audit->history()[0].command, QStringLiteral("SET"));
    EXPECT_EQ(audit->history()[2].command, QStringLiteral("GET"));
}

} // namespace
