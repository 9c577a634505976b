#pragma once

#include <QList>

#include "model/JsonCoding.h"
#include "platform/Bookmark.h"

namespace dravo {

// {"data": Base64 of the bookmark bytes}
Json bookmarkToJson(const Bookmark& bookmark);
Decoded<Bookmark> bookmarkFromJson(const Json& json, const std::string& path = {});

// Settings that hold bookmarks: the custom ssh configuration file and the
// files granted to the ssh process (absent or undecodable read as none).
class SettingsStore;
std::optional<Bookmark> sshConfigFileBookmark(SettingsStore& settings);
void setSshConfigFileBookmark(SettingsStore& settings, const std::optional<Bookmark>& bookmark);
QList<Bookmark> accessibleFileBookmarks(SettingsStore& settings);
void setAccessibleFileBookmarks(SettingsStore& settings, const QList<Bookmark>& bookmarks);

}  // namespace dravo
