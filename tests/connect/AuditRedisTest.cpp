#include <gtest/gtest.h>

#include "ConnectTestSupport.h"
#include "connect/AuditRedis.h"
#include "platform/NotificationCenter.h"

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

    for (int i = 0; i < 201; ++i) audit->appendHistory(QStringLiteral("get"), {QString::number(i)});
    ASSERT_EQ(audit->history().size(), 201u);
    audit->appendHistory(QStringLiteral("get"), {QStringLiteral("last")});
    EXPECT_EQ(audit->history().size(), 201u);
    EXPECT_EQ(audit->history().front().args, RedisArgs{QStringLiteral("1")});
    EXPECT_EQ(audit->history().back().args, RedisArgs{QStringLiteral("last")});

    settings.store().setValue(SettingsKeys::historyLimit, 10);
    audit->appendHistory(QStringLiteral("get"), {});
    EXPECT_EQ(audit->history().size(), 11u);
}

TEST(AuditRedis, NegativeLimitStopsAtAnEmptyHistory) {
    test::ScopedSettings settings;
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

TEST(AuditRedis, FollowsTheProtectionLevelOfItsOwnConnection) {
    auto connection = std::make_shared<int>(0);
    auto audit = makeAudit(connection, false, QStringLiteral("A"));
    auto& center = NotificationCenter::defaultCenter();
    const QString name = QStringLiteral("protectionLevelChanged");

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
    auto replacement = makeAudit(first);
    EXPECT_EQ(AuditRedis::lookup(first.get()), replacement);

    const void* key = first.get();
    first.reset();
    std::weak_ptr<AuditRedis> weak = replacement;
    replacement.reset();
    audit.reset();
    EXPECT_EQ(AuditRedis::lookup(key), nullptr);
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace dravo
