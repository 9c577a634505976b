/*
 * Tests the audit record of a single connection with no server running: a shared int plays the
 * connection, as the registry takes its address for a key and follows its lifetime.
 * AuditRedis::make enters a record, lookup finds it by that raw address, and appendHistory trims
 * and masks on the way in. Alert mode is switched from outside, by notifications posted to the
 * default center. The tests that append set up ScopedSettings first, because the history limit is
 * read from the settings.
 */
#include <gtest/gtest.h>

#include "ConnectTestSupport.h"
#include "connect/AuditRedis.h"
#include "platform/NotificationCenter.h"

#include <QThread>
#include <atomic>
#include "support/Patience.h"

namespace dravo {
namespace {

std::shared_ptr<AuditRedis> makeAudit(const std::shared_ptr<int>& connection, bool alertMode = false,
                                      QString configId = QStringLiteral("A")) {
    return AuditRedis::make(std::move(configId), connection, alertMode);
}

TEST(AuditRedis, HistoryTrimsBeforeAppending) {
    test::ScopedSettings settings;
    auto connection = std::make_shared<int>(0);
    auto audit = makeAudit(connection);

    // Trimming comes before the append, so a history may hold one entry more than its limit. With
    // the starting limit of 200, the 201 appends all stay; the next one drops entry "0" and adds
    // "last", which leaves "1" in front.
    for (int i = 0; i < 201; ++i) audit->appendHistory(QStringLiteral("get"), {QString::number(i)});
    ASSERT_EQ(audit->history().size(), 201u);
    audit->appendHistory(QStringLiteral("get"), {QStringLiteral("last")});
    EXPECT_EQ(audit->history().size(), 201u);
    EXPECT_EQ(audit->history().front().args, RedisArgs{QStringLiteral("1")});
    EXPECT_EQ(audit->history().back().args, RedisArgs{QStringLiteral("last")});

    // A lower limit applies at the next append, which cuts as many entries as needed: 201 go down
    // to 10, then the new one makes 11.
    settings.store().setValue(SettingsKeys::historyLimit, 10);
    audit->appendHistory(QStringLiteral("get"), {});
    EXPECT_EQ(audit->history().size(), 11u);
}

TEST(AuditRedis, NegativeLimitStopsAtAnEmptyHistory) {
    test::ScopedSettings settings;
    // A limit below zero counts as zero: the second append empties the history and adds itself, so
    // one entry is left.
    settings.store().setValue(SettingsKeys::historyLimit, -5);
    auto connection = std::make_shared<int>(0);
    auto audit = makeAudit(connection);
    audit->appendHistory(QStringLiteral("get"), {});
    audit->appendHistory(QStringLiteral("get"), {});
    EXPECT_EQ(audit->history().size(), 1u);
}

TEST(AuditRedis, AuthArgumentsAreMasked) {
    test::ScopedSettings settings;
    const RedisArg mask = QStringLiteral("********");
    // The command name is matched in any case but recorded as typed. One or two arguments give as
    // many masks; three, which is no valid AUTH form, collapse into a single mask.
    const struct {
        QString command;
        RedisArgs args;
        RedisArgs recorded;
    } cases[] = {
        {QStringLiteral("auth"), {QStringLiteral("secret")}, {mask}},
        {QStringLiteral("AUTH"), {QStringLiteral("user"), QStringLiteral("secret")}, {mask, mask}},
        {QStringLiteral("Auth"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, {mask}},
        {QStringLiteral("set"),
         {QStringLiteral("k"), QStringLiteral("v")},
         {QStringLiteral("k"), QStringLiteral("v")}},
    };
    auto connection = std::make_shared<int>(0);
    auto audit = makeAudit(connection);
    for (const auto& c : cases) {
        audit->appendHistory(c.command, c.args);
        EXPECT_EQ(audit->history().back().command, c.command);
        EXPECT_EQ(audit->history().back().args, c.recorded) << c.command.toStdString();
    }
}

// The history shares the list it is given; a long one that leaves it (trimmed
// away, or with the whole history) is freed on a pool thread, never on the
// main thread, and a short one is freed too.
TEST(AuditRedis, LongArgumentListsAreFreedOffTheMainThread) {
    test::ScopedSettings settings;
    settings.store().setValue(SettingsKeys::historyLimit, 1);
    const struct {
        const char* name;
        int arguments;
        bool historyGoes;
    } cases[] = {
        {"short, trimmed", 3, false},
        {"long, trimmed", 100000, false},
        {"long, with the history", 100000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<int>(0);
        auto audit = makeAudit(connection);
        // The deleter may run on another thread, hence the atomics. It sets freed last, so once
        // the wait below sees it, freedOnMain is final and these locals are no longer used.
        std::atomic<bool> freed{false};
        std::atomic<bool> freedOnMain{false};
        auto* list = new RedisArgs(std::size_t(c.arguments), RedisArg::data(QByteArray("name")));
        {
            // This inner scope ends the test's own share of the list, which leaves the history as
            // the last holder and makes its release run the deleter.
            std::shared_ptr<const RedisArgs> args(list, [&](const RedisArgs* doomed) {
                freedOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
                delete doomed;
                freed = true;
            });
            audit->appendHistory(QStringLiteral("del"), args);
            ASSERT_EQ(audit->history().back().args.size(), std::size_t(c.arguments));
            EXPECT_EQ(&audit->history().back().args.list(), list) << "shared, not copied";
        }
        if (c.historyGoes) {
            // The registry lets the history go once its connection is gone.
            audit.reset();
            connection.reset();
            (void)AuditRedis::lookup(nullptr);
        } else {
            // Two appends are needed at limit 1: the first finds one entry and trims nothing, the
            // second finds two and drops the "del" entry.
            audit->appendHistory(QStringLiteral("ping"), {});
            audit->appendHistory(QStringLiteral("ping"), {});
            EXPECT_EQ(audit->history().front().command, QStringLiteral("ping"));
        }
        EXPECT_TRUE(test::waitUntil([&] { return freed.load(); }, vantor::test::patienceMs));
        // The thread is checked for the 100000 argument lists; the list of 3 may be freed on
        // either thread.
        if (c.arguments > 4096) EXPECT_FALSE(freedOnMain.load());
    }
}

TEST(AuditRedis, FollowsTheProtectionLevelOfItsOwnConnection) {
    auto connection = std::make_shared<int>(0);
    auto audit = makeAudit(connection, false, QStringLiteral("A"));
    auto& center = NotificationCenter::defaultCenter();
    const QString name = QStringLiteral("protectionLevelChanged");

    // The three posts that must be ignored come first, while alert mode is still off: another
    // configId, a number in place of a bool, and no configId. The last one matches in both and
    // takes effect before post returns.
    center.post(name, nullptr, UserInfo().set("alertMode", true).set("configId", "B"));
    EXPECT_FALSE(audit->alertMode());
    center.post(name, nullptr, UserInfo().set("alertMode", qint64(1)).set("configId", "A"));
    EXPECT_FALSE(audit->alertMode());
    center.post(name, nullptr, UserInfo().set("alertMode", true));
    EXPECT_FALSE(audit->alertMode());
    center.post(name, nullptr, UserInfo().set("alertMode", true).set("configId", "A"));
    EXPECT_TRUE(audit->alertMode());
}

TEST(AuditRedis, RegistryEntryGoesWithItsConnection) {
    auto first = std::make_shared<int>(0);
    auto audit = makeAudit(first);
    EXPECT_EQ(AuditRedis::lookup(first.get()), audit);
    // A second make for the same connection replaces the entry, even while the older record is
    // still held.
    auto replacement = makeAudit(first);
    EXPECT_EQ(AuditRedis::lookup(first.get()), replacement);

    // The address is kept as a plain key for the lookup after the connection has gone; it is not
    // dereferenced here.
    const void* key = first.get();
    first.reset();
    // The weak pointer shows whether the registry still holds the record once both shared pointers
    // here are released.
    std::weak_ptr<AuditRedis> weak = replacement;
    replacement.reset();
    audit.reset();
    EXPECT_EQ(AuditRedis::lookup(key), nullptr);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace dravo
