// The console reads a command line as redis-cli does: redis-cli sends each
// line of the table to a test server, which keeps the arguments it received
// in a list; the console's own grouping of the same line must give the same
// bytes.

#include "QueryTestSupport.h"

#include "support/RedisServer.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace dravo;

namespace {

// Every element of the list as hexadecimal, each with an "h" in front, so
// that empty and binary elements survive redis-cli's output.
const char* hexListScript =
    "local out = {} "
    "for _, v in ipairs(redis.call('lrange', KEYS[1], 0, -1)) do "
    "  out[#out + 1] = 'h' .. (v:gsub('.', function(c) return string.format('%02x', c:byte()) end)) "
    "end "
    "return table.concat(out, ',')";

QList<QByteArray> listOnServer(const vantor::test::RedisServer& server, const std::string& key)
{
    std::string out = server.cli({"--raw", "eval", hexListScript, "1", key});
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    QList<QByteArray> elements;
    if (out.empty())
        return elements;
    for (const QByteArray& part : QByteArray::fromStdString(out).split(','))
        elements.append(QByteArray::fromHex(part.mid(1)));
    return elements;
}

} // namespace

TEST(RedisCliParity, ArgumentsEqualWhatRedisCliSends)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    // Argument parts of "rpush <key> ..." lines, with quotes, escapes, empty
    // texts and bytes that are no UTF-8.
    const QStringList table = {
        QStringLiteral("plain words"),
        QStringLiteral(R"("a\x41b" "\x4" "\xzz")"),
        QStringLiteral(R"("\xff\x00\x7F" "\xc3\xa9")"),
        QStringLiteral(R"("line\nbreak" "tab\there" "cr\r" "\b\a")"),
        QStringLiteral(R"("say \"hi\"" "back\\slash" "\q")"),
        QStringLiteral(R"("" '' x "")"),
        QStringLiteral(R"('it\'s' 'a\nb' 'single "double" inside')"),
        QStringLiteral(R"(a"b c" a"" c'd')"),
        QStringLiteral(R"(x\y tail\)"),
        QStringLiteral("\"\u00fcn\u00efc\u00f6d\u00e9\" \U0001F44D"),
        // Only space, tab and CR end a word; the blanks between words are
        // also the vertical tab and the form feed; other spaces are text.
        QStringLiteral("a\u00a0b c\u00a0 \u3000d\u2003e i\u0085j"),
        QStringLiteral("a\vb c\fd \ve \f f g\v"),
        QStringLiteral("a\rb \r c\t\rd"),
        QStringLiteral("\"q\"\vd 'l'\f m \"n\"\r"),
    };
    vantor::test::RedisServer server;
    QByteArray input;
    for (int i = 0; i < table.size(); ++i)
        input += "rpush parity:" + QByteArray::number(i) + " " + table[i].toUtf8() + "\n";

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("REDISCLI_HISTFILE"), QStringLiteral("/dev/null"));
    cli.setProcessEnvironment(env);
    cli.start(QStringLiteral("redis-cli"),
              {QStringLiteral("-h"), QString::fromStdString(server.host()), QStringLiteral("-p"),
               QString::number(server.port())});
    ASSERT_TRUE(cli.waitForStarted(30000));
    cli.write(input);
    cli.closeWriteChannel();
    ASSERT_TRUE(cli.waitForFinished(60000));
    const QByteArray output = cli.readAllStandardOutput();
    ASSERT_FALSE(output.contains("Invalid argument")) << output.toStdString();

    for (int i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].toStdString());
        const QString line = QStringLiteral("rpush parity:%1 ").arg(i) + table[i];
        const TokenizeResult result = tokenizeQuery(line, false);
        ASSERT_TRUE(result.ok()) << result.error->debugText().toStdString();
        const auto commands = groupCommands(result.nodes);
        ASSERT_EQ(commands.size(), 1u);
        const QList<QByteArray> ours = commands[0].arguments.mid(2);
        EXPECT_EQ(ours, listOnServer(server, "parity:" + std::to_string(i)));
    }
}

TEST(RedisCliParity, LinesRedisCliRefusesAreErrors)
{
    // redis-cli answers "Invalid argument(s)" for these; so does the console.
    for (const char* text : {R"(rpush k "open)", R"(rpush k "a"b)", R"(rpush k 'a'b)", "rpush k 'open",
                             "rpush k \"a\"\u00a0b"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(tokenizeQuery(QString::fromUtf8(text), false).ok());
    }
}
