// The command documentation: the resource covers the catalogue, lookups and
// link decisions follow their rules, the view keeps its page when nothing is
// found, and the generator reproduces the committed resource.

#include "QueryTestSupport.h"

#include "model/CommandCatalogue.h"
#include "query/QueryDocumentationViewController.h"
#include "support/RedisServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBrowser>

using namespace dravo;

namespace {

QString titleOf(const std::optional<QString>& page)
{
    if (!page)
        return QStringLiteral("<none>");
    // The 4 skips the opening tag itself. For <h1>GET</h1> the text starts at 4 and the closing
    // tag at 7, so three characters are taken.
    const qsizetype from = page->indexOf(QLatin1String("<h1>")) + 4;
    return page->mid(from, page->indexOf(QLatin1String("</h1>")) - from);
}

} // namespace

// Walks both levels of the catalogue and then compares totals, so a missing page and a surplus
// page both fail.
TEST(CommandDocumentation, EveryCommandAndSubcommandOfTheCatalogueHasAnEntry)
{
    CommandDocumentation documentation;
    int entries = 0;
    for (const auto& [name, info] : CommandCatalogue::shared().commands()) {
        EXPECT_EQ(titleOf(documentation.entry(name)), name.toUpper()) << name.toStdString();
        ++entries;
        for (const Subcommand& sub : info.secondArgumentType.subcommands()) {
            // Subcommand pages are keyed by both words with one space between them, the form that
            // lookup has to arrive at as well.
            const QString key = name + QLatin1Char(' ') + sub.name;
            EXPECT_EQ(titleOf(documentation.entry(key)), key.toUpper()) << key.toStdString();
            ++entries;
        }
    }
    // The total is written out, so adding or removing a catalogue command or subcommand means
    // changing it here too, even if its page exists.
    EXPECT_EQ(entries, 240 + 126);
    // The loop has found a page for each catalogue name, so an equal number of keys leaves no room
    // for pages that the catalogue does not know.
    EXPECT_EQ(documentation.keys().size(), entries);
}

TEST(CommandDocumentation, LookupRules)
{
    CommandDocumentation documentation;
    // Lookup ignores case and prefers the first two words, then falls back to the first alone.
    // That is why client nosuch and get user:1 still find a page. An unknown first word ends the
    // search, even when the second is the name of a subcommand, and an empty list finds nothing.
    const std::vector<std::pair<QStringList, QString>> table = {
        {{"GET"}, "GET"},
        {{"get", "user:1"}, "GET"},
        {{"client", "list"}, "CLIENT LIST"},   // the subcommand's own page first
        {{"CLIENT", "LIST", "TYPE"}, "CLIENT LIST"},
        {{"client"}, "CLIENT"},
        {{"client", "nosuch"}, "CLIENT"},
        {{"Straße"}, "<none>"},
        {{"nosuch", "list"}, "<none>"},
        {{}, "<none>"},
    };
    for (const auto& [words, title] : table)
        EXPECT_EQ(titleOf(documentation.lookup(words)), title) << words.join(' ').toStdString();
}

// Links to documented commands stay in the view, and those without a page go to the outside
// opener.
TEST(CommandDocumentation, NavigationDecisions)
{
    CommandDocumentation documentation;
    using K = DocumentationNavigation::Kind;
    // The last field is a heading for showEntry and an address for openExternally; the other kinds
    // leave it empty.
    struct Case {
        QUrl url;
        K kind;
        QString titleOrUrl;
    };
    // The hyphen in client-list stands for the space in the key, and path parts after the command
    // are ignored. Full redis.io links to a known command are shown as local pages too. Relative
    // links without a page are completed with the redis.io host before they are handed out,
    // whereas a bare fragment is allowed as a jump within the page.
    const std::vector<Case> cases = {
        {QUrl(), K::cancel, {}},
        {QUrl("#history"), K::allow, {}},
        {QUrl("/commands/client-list"), K::showEntry, "CLIENT LIST"},
        {QUrl("/commands/GET/extra"), K::showEntry, "GET"},
        {QUrl("https://redis.io/commands/set"), K::showEntry, "SET"},
        {QUrl("/commands/nosuch"), K::openExternally, "https://redis.io/commands/nosuch"},
        {QUrl("/docs/data-types/"), K::openExternally, "https://redis.io/docs/data-types/"},
        {QUrl("https://github.com/redis/redis-doc"), K::openExternally, "https://github.com/redis/redis-doc"},
    };
    for (const Case& c : cases) {
        // Names the link in failure messages, which would otherwise not tell which case of the
        // loop went wrong.
        SCOPED_TRACE(c.url.toString().toStdString());
        const DocumentationNavigation decision = decideNavigation(c.url, documentation);
        EXPECT_EQ(decision.kind, c.kind);
        if (c.kind == K::showEntry) {
            EXPECT_EQ(titleOf(decision.page), c.titleOrUrl);
        }
        if (c.kind == K::openExternally) {
            EXPECT_EQ(decision.url.toString(), c.titleOrUrl);
        }
    }
}

// Covers three kinds of bad input: a missing resource, content that is not a JSON object, and an
// object with one unusable value.
TEST(CommandDocumentation, BadResourcesShowNothingAndAreNotReadAgain)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.json");
    CommandDocumentation documentation(missing);
    EXPECT_FALSE(documentation.lookup({"get"}));
    EXPECT_EQ(documentation.state(), CommandDocumentation::State::unusable);
    // A valid resource now appears at the same path, so an object that tried again would find get
    // and fail the next lookup check.
    QFile file(missing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"get": "<h1>GET</h1>"})");
    file.close();
    EXPECT_FALSE(documentation.lookup({"get"})); // never retried

    // The second sample is valid JSON, but an array at the top level is as unusable as text that
    // does not parse.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1, 2]")}) {
        const QString path = dir.filePath("bad.json");
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bad);
        // Closing writes out buffered bytes, so the object created next reads the complete
        // content.
        out.close();
        // A new object per round is needed, because the failed state of an earlier one would stay
        // and hide how this content is handled.
        CommandDocumentation broken(path);
        EXPECT_FALSE(broken.lookup({"get"}));
        EXPECT_EQ(broken.state(), CommandDocumentation::State::unusable);
    }

    // One bad value costs only its own entry; the rest of the object remains usable.
    const QString odd = dir.filePath("odd.json");
    QFile out(odd);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"({"client": 5, "client list": "<h1>CLIENT LIST</h1>"})");
    out.close();
    CommandDocumentation partial(odd);
    EXPECT_FALSE(partial.lookup({"client"})); // a value that is no string is no entry
    EXPECT_EQ(titleOf(partial.lookup({"client", "list"})), "CLIENT LIST");
}

TEST(QueryDocumentationView, ShowsPagesAndDecidesLinks)
{
    QueryDocumentationViewController view;
    QList<QUrl> opened;
    // Outside links are recorded here instead of starting a browser, which also lets the test
    // count them.
    view.setUrlOpener([&](const QUrl& url) { opened.append(url); });
    view.resize(400, 500);
    view.show();

    // Without words there is nothing to look up, and a fresh view stays empty.
    view.showDocumentation({});
    EXPECT_TRUE(view.currentFragment().isEmpty());
    view.showDocumentation({"HGETALL", "h"});
    EXPECT_EQ(titleOf(view.currentFragment()), "HGETALL");
    EXPECT_TRUE(view.webView()->toPlainText().contains("Data source: redis-doc"));
    view.showDocumentation({"nosuch"});
    EXPECT_EQ(titleOf(view.currentFragment()), "HGETALL"); // the page stays

    // A known command replaces the page inside the view and must not reach the opener.
    view.followLink(QUrl("/commands/client-kill"));
    EXPECT_EQ(titleOf(view.currentFragment()), "CLIENT KILL");
    view.followLink(QUrl("/commands/nosuch"));
    view.followLink(QUrl("https://github.com/redis/redis-doc"));
    // Comparing the whole list checks order and number as well: the client-kill link must be
    // absent.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://redis.io/commands/nosuch"), QUrl("https://github.com/redis/redis-doc")}));
    EXPECT_EQ(titleOf(view.currentFragment()), "CLIENT KILL");

    // A click in the page reaches the same decision.
    emit view.webView()->anchorClicked(QUrl("/commands/get"));
    EXPECT_EQ(titleOf(view.currentFragment()), "GET");
    // Still two, so the click on a documented command was answered inside the view.
    EXPECT_EQ(opened.size(), 2);
}

// Runs the generator script against a live server and compares its output with the committed
// resource. Without redis-server the test is skipped, not failed.
TEST(CommandDocumentation, GeneratorReproducesTheResource)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    // Declared before the process, so it is destroyed after it and outlives the script that talks
    // to its port.
    vantor::test::RedisServer server;
    QProcess generator;
    generator.start(QStringLiteral("python3"), {QStringLiteral(DRAVO_SOURCE_DIR "/tools/gen_command_docs.py"),
                                                QStringLiteral("--port"), QString::number(server.port())});
    // Waits up to two minutes, and also fails if the script could not be started. The exit code
    // means something only after this has succeeded.
    ASSERT_TRUE(generator.waitForFinished(120000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    QFile committed(QStringLiteral(DRAVO_SOURCE_DIR "/data/commands.json"));
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
    // The comparison is byte for byte, so key order and spacing count too. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing both documents in full.
    EXPECT_TRUE(generator.readAllStandardOutput() == committed.readAll());
}
