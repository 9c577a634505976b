/*
 * Converts bookmarks to and from a one-member JSON object and stores two settings in that form, a
 * single optional bookmark and a list. The setters serialize through bookmarkToJson. The getters
 * parse the stored bytes and decode them through bookmarkFromJson; their lambdas answer nullopt
 * when either step fails, which leaves the fallback passed last to settings.decoded.
 */
#include "model/BookmarkJson.h"

#include "platform/SettingsStore.h"

namespace dravo {

Json bookmarkToJson(const Bookmark& bookmark) { return Json{{"data", json::toBase64(bookmark.data())}}; }

Decoded<Bookmark> bookmarkFromJson(const Json& value, const std::string& path) {
    if (!value.is_object())
        return json::typeMismatch(path, "Expected to decode Dictionary but found another type instead.");
    const Json* data = json::member(value, "data");
    if (!data) {
        // A key that exists but yields no member is told apart from an absent key: the first
        // reports a missing value at the path of data, the second a missing key at the enclosing
        // path.
        if (value.contains("data")) return json::valueNotFound(json::join(path, "data"));
        return json::keyNotFound(path, "data");
    }
    auto bytes = json::asBytes(*data, json::join(path, "data"));
    if (!bytes) return bytes.error();
    return Bookmark(bytes.value());
}

std::optional<Bookmark> sshConfigFileBookmark(SettingsStore& settings) {
    // The outer optional of the lambda says whether decoding worked; the inner one is the setting
    // itself.
    return settings.decoded<std::optional<Bookmark>>(
        SettingsKeys::sshConfigFile,
        [](const QByteArray& data) -> std::optional<std::optional<Bookmark>> {
            auto parsed = json::parse(data);
            if (!parsed) return std::nullopt;
            auto bookmark = bookmarkFromJson(parsed.value());
            if (!bookmark) return std::nullopt;
            return std::optional<Bookmark>(bookmark.value());
        },
        std::nullopt);
}

void setSshConfigFileBookmark(SettingsStore& settings, const std::optional<Bookmark>& bookmark) {
    // No bookmark removes the key; a stored JSON null would not decode, since bookmarkFromJson
    // demands an object.
    if (bookmark)
        settings.setData(SettingsKeys::sshConfigFile, json::serialize(bookmarkToJson(*bookmark)));
    else
        settings.remove(SettingsKeys::sshConfigFile);
}

QList<Bookmark> accessibleFileBookmarks(SettingsStore& settings) {
    return settings.decoded<QList<Bookmark>>(SettingsKeys::accessibleFiles,
                                             [](const QByteArray& data) -> std::optional<QList<Bookmark>> {
                                                 auto parsed = json::parse(data);
                                                 if (!parsed || !parsed.value().is_array())
                                                     return std::nullopt;
                                                 QList<Bookmark> list;
                                                 for (const auto& item : parsed.value()) {
                                                     auto bookmark = bookmarkFromJson(item);
                                                     // One bad item rejects the whole list, so a partial
                                                     // list is not returned.
                                                     if (!bookmark) return std::nullopt;
                                                     list.append(bookmark.value());
                                                 }
                                                 return list;
                                             },
                                             {});
}

void setAccessibleFileBookmarks(SettingsStore& settings, const QList<Bookmark>& bookmarks) {
    // Starting from an array makes an empty list serialize as [], which passes the reader's
    // is_array test.
    Json array = Json::array();
    for (const auto& bookmark : bookmarks) array.push_back(bookmarkToJson(bookmark));
    settings.setData(SettingsKeys::accessibleFiles, json::serialize(array));
}

}  // namespace dravo
