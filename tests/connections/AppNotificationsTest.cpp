/*
 * Posts through the notification helpers and reads the recorded notifications back by key, to pin
 * down what observers receive when optional arguments are absent. The local NotificationCenter
 * keeps these posts to this test.
 */
#include <gtest/gtest.h>

#include "connections/AppNotifications.h"

namespace dravo {
namespace {

using namespace AppNotifications;

TEST(AppNotifications, HelpersFillMissingIdsAndKeepAnAbsentWindowId) {
    NotificationCenter center;
    std::vector<Notification> seen;
    // The empty name subscribes to every name, so seen holds the posts in call order, whatever
    // their kind.
    center.addObserver({}, [&](const Notification& n) { seen.push_back(n); });

    RedisKey key;
    // The byte 0xff never occurs in valid UTF-8, so the name comes back equal only if it is not
    // decoded as text on the way.
    key.name = QByteArrayLiteral("user:\xff");
    postKeyCreated(key, std::nullopt, std::nullopt, std::nullopt, center);
    postKeyCreated(key, QStringLiteral("c1"), 2, 42, center);
    postFavoriteChanged(QStringLiteral("c1"), std::nullopt, center);
    auto config = std::make_shared<Config>(QStringLiteral("id"), QString(), QStringLiteral("h"), 1, QString(),
                                           false, QString(), SSLMode::disabled);
    postNewConfigAppended(config, center);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].name, keyCreated);
    EXPECT_EQ(seen[0].userInfo.text(Keys::configId), QString());
    EXPECT_EQ(seen[0].userInfo.integer(Keys::db), 0);
    // The entry exists even without a window and then holds a default-constructed WindowId.
    ASSERT_TRUE(seen[0].userInfo.contains(Keys::windowId));
    EXPECT_EQ(seen[0].userInfo.get<WindowId>(Keys::windowId), std::optional<WindowId>(WindowId()));
    EXPECT_EQ(seen[0].userInfo.get<RedisKey>(Keys::key)->name, key.name);
    EXPECT_EQ(seen[1].userInfo.get<WindowId>(Keys::windowId), std::optional<WindowId>(WindowId(42)));
    EXPECT_EQ(seen[1].userInfo.integer(Keys::db), 2);
    EXPECT_EQ(seen[2].name, favoriteChanged);
    EXPECT_EQ(seen[2].userInfo.integer(Keys::db), 0);
    EXPECT_EQ(seen[3].userInfo.get<ConfigPtr>(Keys::config), config);
    for (const auto& n : seen) EXPECT_EQ(n.object, nullptr);
}

}  // namespace
}  // namespace dravo
