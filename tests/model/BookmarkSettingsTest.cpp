/*
 * Checks how file bookmarks are kept in the settings store: one optional bookmark for the SSH
 * config file and a list of accessible files, both written as JSON with the path in base64.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "model/BookmarkJson.h"
#include "platform/SettingsStore.h"

namespace dravo {
namespace {

TEST(BookmarkSettings, StoredBookmarksRoundTrip) {
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath("settings.ini"));
    EXPECT_FALSE(sshConfigFileBookmark(settings));
    EXPECT_TRUE(accessibleFileBookmarks(settings).isEmpty());
    // A stored empty array must read the same as a key that was never written.
    settings.setData(SettingsKeys::accessibleFiles, "[]");
    EXPECT_TRUE(accessibleFileBookmarks(settings).isEmpty());

    const Bookmark config("/home/u/.ssh/config");
    setSshConfigFileBookmark(settings, config);
    EXPECT_EQ(settings.data(SettingsKeys::sshConfigFile), R"({"data":"L2hvbWUvdS8uc3NoL2NvbmZpZw=="})");
    EXPECT_EQ(sshConfigFileBookmark(settings), config);
    // Setting no bookmark removes the key itself instead of storing a null or an empty object.
    setSshConfigFileBookmark(settings, std::nullopt);
    EXPECT_FALSE(settings.contains(SettingsKeys::sshConfigFile));

    setAccessibleFileBookmarks(settings, {Bookmark("/a"), Bookmark("/b")});
    EXPECT_EQ(accessibleFileBookmarks(settings), (QList<Bookmark>{Bookmark("/a"), Bookmark("/b")}));
    // One entry without "data" empties the whole list.
    settings.setData(SettingsKeys::accessibleFiles, R"([{"data":"L2E="},{}])");
    EXPECT_TRUE(accessibleFileBookmarks(settings).isEmpty());
}

}  // namespace
}  // namespace dravo
