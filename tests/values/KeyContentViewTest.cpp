/*
 * Runs the key content container, the unknown-type view and the metadata model against a live
 * Redis server. Container tests seed keys with cli, open a view with or without a type, and let
 * the event loop run until replies have changed it; the commands recorded by the connection show
 * how often the type was asked. Metadata tests give the model a clock variable, so a countdown
 * moves without real waiting. Observers on the default notification center check what views and
 * models announce to others.
 */
#include "ValuesTestSupport.h"

#include "model/ConfigManager.h"
#include "model/DisplayHelpers.h"
#include "values/KeyContentView.h"
#include "values/KeyMetadataModel.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"
#include "values/StringKeyView.h"
#include "values/UnknownKeyView.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// A notification that carries no context counts as no match, because the pointer is tested before
// the name is read.
bool contextMatchesName(const Notification& n, const QByteArray& name)
{
    const auto context = n.userInfo.get<KeyContentContext>(QStringLiteral("context"));
    return context && context->name == name;
}

// The views hold handlers taken from prompts. As a fixture member it outlives the views, which are
// locals of the test bodies.
class Container : public test::SharedServerTest {
protected:
    // Returns without waiting for the server. Passing no type makes the view ask for it, so its
    // value view appears only after the caller has let the event loop run.
    std::unique_ptr<KeyContentView> open(const QByteArray& name, std::optional<RedisKeyType> type)
    {
        auto view = std::make_unique<KeyContentView>(context(name, type), prompts.prompts());
        view->resize(700, 400);
        view->show();
        return view;
    }
    test::RecordingPrompts prompts;
};

// The type handed in picks the child, not what the key really holds: the hash h opened as unknown
// gets the unknown-type view, and a key that does not exist still gets the string view.
TEST_F(Container, ChildIsChosenByType)
{
    cli({"SET", "s", "v"});
    cli({"HSET", "h", "f", "v"});
    struct Case {
        QByteArray name;
        RedisKeyType type;
        const char* child;
    } cases[] = {
        {"s", RedisKeyType::string, "stringKeyView"},
        {"missing", RedisKeyType::notfound, "stringKeyView"},
        {"h", RedisKeyType::hash, "pagedKeyContentSplit"},
        {"h", RedisKeyType::unknown, "unknownKeyView"},
    };
    for (const auto& c : cases) {
        auto view = open(c.name, c.type);
        // No wait comes first: with a type given, the child must exist as soon as the container is
        // built.
        ASSERT_TRUE(view->valueView()) << c.child;
        EXPECT_EQ(view->valueView()->objectName(), c.child);
    }
    EXPECT_EQ(redis->sentNamed("TYPE").size(), 1u);  // only the unknown-type view asks
}

// Having no type and having the type loading are the two ways of not knowing it yet; both must
// lead to a single TYPE request, a single announcement and the right view.
TEST_F(Container, MissingTypeIsAskedOnceThenTheViewIsBuilt)
{
    cli({"SET", "s", "v"});
    std::vector<QByteArray> typeChanges;
    auto& center = NotificationCenter::defaultCenter();
    // The handle is declared after the vector its handler writes to, so it is destroyed before
    // that vector.
    ObserverHandle observer(center, center.addObserver(QStringLiteral("keyTypeChanged"), [&](const Notification& n) {
        // A notification without a type is recorded as "?", which makes the comparison below fail
        // instead of letting the notification pass unseen.
        typeChanges.push_back(n.userInfo.bytes(QStringLiteral("type")).value_or("?"));
    }));
    for (const auto type : {std::optional<RedisKeyType>(), std::optional(RedisKeyType::loading)}) {
        // Both records start empty in each round, so the counts below belong to this round only.
        redis->clear();
        typeChanges.clear();
        auto view = open("s", type);
        EXPECT_FALSE(view->valueView());
        ASSERT_TRUE(test::waitUntil([&] { return view->valueView() != nullptr; }));
        EXPECT_EQ(view->valueView()->objectName(), "stringKeyView");
        EXPECT_EQ(view->context().type, RedisKeyType::string);
        // Comparing the whole vector checks the value and also that the announcement came once.
        EXPECT_EQ(typeChanges, std::vector<QByteArray>{"string"});
        EXPECT_EQ(redis->sentNamed("TYPE").size(), 1u);
    }
}

// The key is a hash but is opened as a string, so the view must learn of the mismatch from its own
// read, ask for the type once and replace its child.
TEST_F(Container, WrongTypeRebuildsOnceForTheNewType)
{
    cli({"HSET", "k", "f", "v"});
    auto view = open("k", RedisKeyType::string);
    ASSERT_TRUE(test::waitUntil([&] { return view->context().type == RedisKeyType::hash; }));
    ASSERT_TRUE(view->valueView());
    EXPECT_EQ(view->valueView()->objectName(), "pagedKeyContentSplit");
    // The view of the new type loads its rows; nothing asks the type again.
    auto* paged = dynamic_cast<PagedCollectionView*>(view->keyValueView());
    ASSERT_TRUE(paged);
    // An idle model alone could be one that has not begun loading, so the expected row count is
    // awaited too.
    ASSERT_TRUE(test::waitUntil([&] { return !paged->model()->busy() && paged->model()->rows().size() == 1; }));
    EXPECT_EQ(redis->sentNamed("TYPE").size(), 1u);  // the detection only
    // Read again with nothing changed: the view stays.
    QPointer<QWidget> built = view->valueView();
    view->redetectKeyType();
    ASSERT_TRUE(test::waitUntil([&] { return redis->sentNamed("TYPE").size() == 2u; }));
    // The wait above ends when the command is recorded, not when its reply is handled. The pause
    // gives a needless rebuild or a third request time to show up.
    QTest::qWait(100);
    EXPECT_EQ(view->valueView(), built.data());
    EXPECT_EQ(redis->sentNamed("TYPE").size(), 2u);
}

// A user who may not run TYPE, in database 4: the collection shown met
// WRONGTYPE on F5 (its key replaced by another client), the type cannot be
// read, and the view leaves its busy state saying why.
TEST_F(Container, AFailedFetchLeavesTheViewIdleSayingWhy)
{
    // ACL rules apply from left to right, so -type must follow +@all; the other way round TYPE
    // would be allowed again.
    cli({"ACL", "SETUSER", "notype", "on", ">pw", "~*", "+@all", "-type"});
    auto limited = test::connectTo(*server, nullptr, "notype", "pw");
    ASSERT_TRUE(limited);
    // The database is chosen per connection. This SELECT, the -n 4 of the cli calls and the 4 in
    // the context must agree, or the view would read another h.
    ASSERT_TRUE(test::sendNow(*limited, QStringLiteral("SELECT"), {QStringLiteral("4")}).ok());
    cli({"-n", "4", "HSET", "h", "f", "v"});
    KeyContentView view(KeyContentContext{limited, "h", RedisKeyType::hash, QStringLiteral("config-1"), 4},
                        prompts.prompts());
    view.resize(800, 400);
    view.show();
    auto* paged = dynamic_cast<PagedCollectionView*>(view.keyValueView());
    ASSERT_TRUE(paged);
    ASSERT_TRUE(test::waitUntil([&] { return !paged->model()->busy() && paged->model()->rows().size() == 1; }));
    // Swaps the hash for a string of the same name while the view still shows the old row, so the
    // next hash read meets the wrong type.
    cli({"-n", "4", "DEL", "h"});
    cli({"-n", "4", "SET", "h", "text"});
    paged->tableView()->setFocus();
    QTest::keyClick(paged->tableView(), Qt::Key_F5);
    // Requires both the single refused TYPE request and an idle model; a view left busy after the
    // refusal would time out here.
    ASSERT_TRUE(test::waitUntil([&] { return limited->sentNamed("TYPE").size() == 1u && !paged->model()->busy(); }));
    auto* count = paged->findChild<QLabel*>(QStringLiteral("countLabel"));
    EXPECT_TRUE(test::waitUntil([&] { return count->text().contains("WRONGTYPE"); })) << count->text().toStdString();
    // With no new type to build for, the old view stays in place and carries the message.
    EXPECT_EQ(view.keyValueView(), paged);
}

// The title starts without a type and gains the server's word when the reply arrives, even if that
// word is a type the program knows, such as string. For a key that does not exist the word is
// none.
TEST_F(Container, UnknownTypeViewNamesTheTypeAsTheServerSpellsIt)
{
    cli({"SET", "s", "v"});
    UnknownKeyView view(context("s", RedisKeyType::unknown));
    auto* label = view.findChild<QLabel*>(QStringLiteral("titleLabel"));
    EXPECT_EQ(label->text(), "Unsupported key type");
    ASSERT_TRUE(test::waitUntil([&] { return label->text() == "Unsupported key type: string"; }));
    UnknownKeyView gone(context("nothing", RedisKeyType::unknown));
    ASSERT_TRUE(test::waitUntil([&] {
        return gone.findChild<QLabel*>(QStringLiteral("titleLabel"))->text() == "Unsupported key type: none";
    }));
    // Without a context there is no key to ask about, so the title is the bare one.
    UnknownKeyView without(std::nullopt);
    EXPECT_EQ(without.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), "Unsupported key type");
}

// "Request Support" leads where the application says (its feedback window)
// and is hidden while it says nothing.
TEST_F(Container, UnknownTypeViewRequestsSupportWhereTheApplicationSays)
{
    cli({"SET", "s", "v"});
    {
        UnknownKeyView view(context("s", RedisKeyType::unknown));
        // Waiting for the full title proves the reply was handled, so the button is hidden for
        // lack of an opener and not because the type is still pending.
        ASSERT_TRUE(test::waitUntil([&] { return view.titleLabel()->text() == "Unsupported key type: string"; }));
        // The view is never shown, so isVisible would be false in any case; isHidden reflects the
        // state of the button itself.
        EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("featureRequestButton"))->isHidden());
    }
    QWidget* openedFrom = nullptr;
    // The opener is shared by all views of the class, so it has to be set before the view under
    // test receives its reply.
    UnknownKeyView::featureRequestOpener() = [&](QWidget* from) { openedFrom = from; };
    // Offered once the server named the type.
    UnknownKeyView view(context("s", RedisKeyType::unknown));
    auto* button = view.findChild<QPushButton*>(QStringLiteral("featureRequestButton"));
    EXPECT_TRUE(button->isHidden());
    ASSERT_TRUE(test::waitUntil([&] { return !button->isHidden(); }));
    EXPECT_EQ(button->text(), QStringLiteral("Request Support"));
    button->click();
    EXPECT_EQ(openedFrom, &view);
    // The opener refers to a local variable of this test and is kept beyond it, so it is cleared
    // before that variable goes away.
    UnknownKeyView::featureRequestOpener() = nullptr;
}

// The container must compare the key in the notification with its own: a refresh for b leaves it
// alone, one for a rebuilds it. The checks follow each post without a wait, so the reaction has to
// happen within the call.
TEST_F(Container, RefreshOfItsOwnKeyRebuildsTheView)
{
    cli({"SET", "a", "1"});
    cli({"SET", "b", "1"});
    auto view = open("a", RedisKeyType::string);
    QPointer<QWidget> first = view->valueView();
    NotificationCenter::defaultCenter().post(QStringLiteral("refreshKey"), nullptr,
                                             UserInfo().setObject(QStringLiteral("context"),
                                                                  context("b", RedisKeyType::string)));
    EXPECT_EQ(view->valueView(), first.data());
    NotificationCenter::defaultCenter().post(QStringLiteral("refreshKey"), nullptr,
                                             UserInfo().setObject(QStringLiteral("context"),
                                                                  context("a", RedisKeyType::string)));
    // The pointer is null if the old view is already deleted and keeps the old address if deletion
    // is deferred; a new view differs from both.
    EXPECT_NE(view->valueView(), first.data());
}

TEST_F(Container, FavoriteToggleSavesAndTellsOtherViews)
{
    auto config = std::make_shared<Config>(QStringLiteral("config-1"), QStringLiteral("Saved"),
                                           QStringLiteral("127.0.0.1"), server->port(), QString(), false, QString(),
                                           SSLMode::disabled);
    // The repeated a is deliberate: a single click must leave no copy of it behind.
    config->setFavorites(0, {"a", "x", "a"});
    ASSERT_TRUE(ConfigManager::shared().update(config));
    cli({"SET", "a", "1"});
    auto view = open("a", RedisKeyType::string);
    auto* button = view->findChild<QToolButton*>(QStringLiteral("favoriteButton"));
    EXPECT_TRUE(button->isChecked());
    int posted = 0;
    auto& center = NotificationCenter::defaultCenter();
    ObserverHandle observer(center, center.addObserver(QStringLiteral("favoriteChanged"), [&](const Notification&) {
        ++posted;
    }));
    button->click();
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(ConfigManager::shared().find("config-1")->favoritesPerDB->at(0), (QList<QByteArray>{"x"}));
    button->click();
    // Favoriting again appends at the end, so the order changes from a, x to x, a.
    EXPECT_EQ(ConfigManager::shared().find("config-1")->favoritesPerDB->at(0), (QList<QByteArray>{"x", "a"}));
    EXPECT_EQ(posted, 2);
}

// These views have no connection, so the label has to come from the name alone.
TEST(KeyNameLabel, LineFeedsBecomeBlanksAndBinaryNamesShowTheirDisplayText)
{
    test::ScopedBrowserSettings settings;
    KeyContentView text(KeyContentContext{nullptr, "a\nb", RedisKeyType::string, {}, 0}, {});
    EXPECT_EQ(text.findChild<QLabel*>(QStringLiteral("keyNameLabel"))->text(), "a b");
    // The length is passed because the second byte is zero and would otherwise end the string.
    KeyContentView binary(KeyContentContext{nullptr, QByteArray("\xff\x00", 2), RedisKeyType::string, {}, 0}, {});
    EXPECT_TRUE(binary.findChild<QLabel*>(QStringLiteral("keyNameLabel"))->text().startsWith("BINARY HEX"));
}

// Metadata bar
class Metadata : public test::SharedServerTest {
protected:
    // The models' clock in seconds, read through a lambda at each use. Tests raise it by hand, so
    // expiry can be reached without waiting.
    qint64 now = 1'000'000;
    std::unique_ptr<KeyMetadataModel> model(const QByteArray& name)
    {
        auto m = std::make_unique<KeyMetadataModel>(context(name, RedisKeyType::string), [this] { return now; });
        m->load();
        return m;
    }
    // The three fields are filled by separate replies and stay empty until then, so all of them
    // are awaited. A timeout returns false, which callers have to assert.
    static bool complete(KeyMetadataModel& m)
    {
        return test::waitUntil([&] { return m.value().ttl && m.value().memory && m.value().encoding; });
    }
};

TEST_F(Metadata, TtlTextsAndExpiry)
{
    cli({"SET", "forever", "v"});
    // Started before the SET, so the measured time covers all of the time the server has been
    // counting down.
    QElapsedTimer sinceSet;
    sinceSet.start();
    cli({"SET", "timed", "v", "EX", "3725"});
    auto noExpiry = model("forever");
    auto missing = model("missing");
    auto timed = model("timed");
    ASSERT_TRUE(complete(*noExpiry) && complete(*missing) && complete(*timed));
    // The server counts the expiry down meanwhile: the TTL read is 3725
    // less the whole seconds that passed since the SET (a loaded machine
    // can take more than one).
    ASSERT_TRUE(timed->expiredAt());
    // The model stores the expiry as a point on the test clock. That clock has not moved since the
    // load, so subtracting it gives back the TTL the server sent.
    const qint64 read = *timed->expiredAt() - now;
    EXPECT_LE(read, 3725);
    // With 1400 ms elapsed the bound is 3725 - 1 - 1 = 3723; the extra second allows for rounding
    // on both sides.
    EXPECT_GE(read, 3725 - sinceSet.elapsed() / 1000 - 1);
    EXPECT_EQ(noExpiry->value().ttl, "Forever");
    // The special TTL replies, -1 for no expiry and -2 for no key, are kept as they are instead of
    // being added to the clock. Negative values must be told apart before a remaining time is
    // computed.
    EXPECT_EQ(noExpiry->expiredAt(), -1);
    EXPECT_FALSE(noExpiry->countdownRunning());
    EXPECT_EQ(noExpiry->value().encoding, "embstr");
    EXPECT_EQ(missing->value().ttl, "Not Exist");
    EXPECT_EQ(missing->expiredAt(), -2);
    EXPECT_FALSE(missing->countdownRunning());
    EXPECT_EQ(missing->value().memory, "Unknown");
    EXPECT_EQ(timed->value().ttl, formatDuration(read));
    EXPECT_TRUE(timed->countdownRunning());
    // Leaves exactly 3600 seconds whatever was read: from 3725 the clock moves on by 125. The tick
    // is called by hand to recompute the text at once.
    now += read - 3600;
    timed->tick();
    EXPECT_EQ(timed->value().ttl, formatDuration(3600));
}

TEST_F(Metadata, ReachingZeroPostsRefreshForItsKey)
{
    cli({"SET", "timed", "v", "EX", "100"});
    auto timed = model("timed");
    ASSERT_TRUE(complete(*timed));
    int refreshes = 0;
    auto& center = NotificationCenter::defaultCenter();
    ObserverHandle observer(center, center.addObserver(QStringLiteral("refreshKey"), [&](const Notification& n) {
        if (contextMatchesName(n, "timed"))
            ++refreshes;
    }));
    // Deleted before the clock reaches the expiry, since the server's own countdown has hardly
    // begun and a new TTL read would otherwise find the key alive.
    cli({"DEL", "timed"});
    now += 100;
    timed->tick();
    // Checked straight after the tick, so the notification must be posted inside it, and only
    // once.
    EXPECT_EQ(refreshes, 1);
    // The refresh reads the TTL again: the key is gone and the countdown stops.
    ASSERT_TRUE(test::waitUntil([&] { return timed->value().ttl == "Not Exist"; }));
    EXPECT_FALSE(timed->countdownRunning());
}

TEST_F(Metadata, PlaceholderUntilRepliesAndUnknownForFailedReads)
{
    cli({"SET", "k", "v"});
    KeyMetadataModel m(context("k", RedisKeyType::string));
    m.setPlaceholder({QStringLiteral("1h"), QStringLiteral("1 KB"), QStringLiteral("raw")});
    EXPECT_EQ(m.value().encoding, "raw");
    m.load();
    // The placeholder says raw, so this wait can end only on a value that came from the server.
    ASSERT_TRUE(test::waitUntil([&] { return m.value().encoding == "embstr"; }));
    EXPECT_EQ(m.value().ttl, "Forever");

    // A server that refuses the commands: each field says "Unknown" on its own.
    cli({"ACL", "SETUSER", "limited", "on", "nopass", "~*", "+get", "+auth", "+hello"});
    // A nopass user is accepted with whatever password is sent, so x need not match anything.
    auto limited = test::connectTo(*server, nullptr, "limited", "x");
    ASSERT_TRUE(limited);
    KeyMetadataModel refused(KeyContentContext{limited, "k", RedisKeyType::string, "config-1", 0});
    refused.load();
    ASSERT_TRUE(test::waitUntil([&] { return refused.value().ttl && refused.value().memory && refused.value().encoding; }));
    EXPECT_EQ(refused.value(), (MetadataValue{"Unknown", "Unknown", "Unknown"}));
}

} // namespace
} // namespace dravo
