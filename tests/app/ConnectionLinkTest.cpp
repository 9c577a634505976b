#include <gtest/gtest.h>

#include "app/ConnectionLink.h"

namespace dravo {
namespace {

using Outcome = ConnectionLink::Parsed::Outcome;

struct LinkCase {
    const char* text;
    Outcome outcome;
    const char* host = "";
    qint64 port = 6379;
    const char* user = "";
    std::optional<QString> password = std::nullopt;
    std::optional<qint64> database = std::nullopt;
    bool tls = false;
};

TEST(ConnectionLink, ParsesTheLinkTable) {
    const LinkCase cases[] = {
        {"dravo://", Outcome::accepted, "localhost"},
        {"dravo://h", Outcome::accepted, "h"},
        {"dravos://ann:s3cret@example.com:7000/3", Outcome::accepted, "example.com", 7000, "ann",
         QStringLiteral("s3cret"), 3, true},
        {"dravo://h/?database=2", Outcome::accepted, "h", 6379, "", std::nullopt, 2},
        {"dravo://h/5?db=2", Outcome::accepted, "h", 6379, "", std::nullopt, 5},
        {"dravo://h/?db=x&database=2", Outcome::accepted, "h"},
        {"dravo://h/?db=&database=2", Outcome::accepted, "h"},
        {"dravo://h/?db=4&db=6", Outcome::accepted, "h", 6379, "", std::nullopt, 4},
        {"dravo://h/x?database=7", Outcome::accepted, "h", 6379, "", std::nullopt, 7},
        {"dravo://h/+8", Outcome::accepted, "h", 6379, "", std::nullopt, 8},
        {"dravo://h/99999999999999999999", Outcome::accepted, "h"},
        {"dravo://u%40x:p%3Aw@h", Outcome::accepted, "h", 6379, "u@x", QStringLiteral("p:w")},
        {"dravo://user:@h", Outcome::accepted, "h", 6379, "user"},
        {"dravo://[::1]:6380", Outcome::accepted, "::1", 6380},
        {"dravo://h:65535", Outcome::accepted, "h", 65535},
        // Refused with a message.
        {"dravo://h/-1", Outcome::refused},
        {"dravo://h/?db=-3", Outcome::refused},
        {"dravo://h:0", Outcome::refused},
        {"dravo://h:65536", Outcome::refused},
        {"dravo://h:70000", Outcome::refused},
        // Not ours: ignored without a word.
        {"DRAVO://h", Outcome::ignored},
        {"Dravos://h", Outcome::ignored},
        {"redis://h", Outcome::ignored},
        {"dravo", Outcome::ignored},
        {"", Outcome::ignored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = ConnectionLink::parse(QString::fromUtf8(c.text));
        ASSERT_EQ(parsed.outcome, c.outcome);
        if (c.outcome == Outcome::refused) {
            EXPECT_FALSE(parsed.reason.isEmpty());
        }
        if (c.outcome != Outcome::accepted) continue;
        const ConnectionLink& link = *parsed.link;
        EXPECT_EQ(link.host, QString::fromUtf8(c.host));
        EXPECT_EQ(link.port, c.port);
        EXPECT_EQ(link.username, QString::fromUtf8(c.user));
        EXPECT_EQ(link.password, c.password);
        EXPECT_EQ(link.database, c.database);
        EXPECT_EQ(link.tls, c.tls);
    }
}

TEST(ConnectionLink, RefusalsNeverRepeatThePassword) {
    for (const char* text : {"dravo://ann:Hunter2@h:70000", "dravo://ann:Hunter2@h/-1",
                             "dravo://ann:Hunter2@h:0", "dravo://ann:Hunter2@h:x"}) {
        auto parsed = ConnectionLink::parse(QString::fromUtf8(text));
        EXPECT_EQ(parsed.outcome, ConnectionLink::Parsed::Outcome::refused) << text;
        EXPECT_FALSE(parsed.reason.contains(QStringLiteral("Hunter2"))) << text;
    }
}

TEST(ConnectionLink, MakesATemporaryConnectionEachTime) {
    auto link = *ConnectionLink::parse(QStringLiteral("dravos://ann:pw@h:7000/3")).link;
    ConfigPtr first = link.makeConfig();
    ConfigPtr second = link.makeConfig();
    EXPECT_TRUE(first->id.startsWith(QStringLiteral("$temp-")));
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->name, QStringLiteral("Dravo Scheme"));
    EXPECT_EQ(first->displayName(), QStringLiteral("h:7000"));
    EXPECT_EQ(first->sslMode, SSLMode::insecure);
    EXPECT_EQ(first->passwordInMemory, QStringLiteral("pw"));
    EXPECT_TRUE(first->storePassword);
    EXPECT_TRUE(first->passwordKeychainId.isEmpty());
    EXPECT_EQ(first->defaultDB, 3);
    EXPECT_EQ(first->protectionLevel, ProtectionLevel::normal);
    EXPECT_FALSE(first->overSSH);

    auto plain = ConnectionLink::parse(QStringLiteral("dravo://")).link->makeConfig();
    EXPECT_EQ(plain->displayName(), QStringLiteral("localhost:6379"));
    EXPECT_EQ(plain->sslMode, SSLMode::disabled);
    EXPECT_FALSE(plain->passwordInMemory.has_value());
    EXPECT_FALSE(plain->defaultDB.has_value());
}

TEST(ConnectionLink, ConfirmationShowsTheAddressButNeverThePassword) {
    auto link = *ConnectionLink::parse(QStringLiteral("dravos://ann:Hunter2@db.example:7000/3")).link;
    Confirmation question = link.confirmation();
    const QString all = question.messageText + question.informativeText;
    for (const char* part : {"db.example", "7000", "ann", "TLS: yes"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(part))) << part;
    EXPECT_FALSE(all.contains(QStringLiteral("Hunter2")));
    EXPECT_EQ(question.buttons.value(0), QStringLiteral("Connect"));
}

}  // namespace
}  // namespace dravo
