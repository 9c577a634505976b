/*
 * Turns a window size and a connection's console text into JSON and back, and keeps them in the
 * settings store. Reads hand the store a lambda that parses the bytes and gives none for malformed
 * data; writes pass on what setData returns. storeQuery reads the whole list through
 * storedQueries, changes it and writes it back. The editor's font is put together from settings as
 * well.
 */
#include "model/SmallRecords.h"

#include "platform/SettingsStore.h"

namespace dravo {

Json WindowSize::toJson() const { return Json{{"width", width}, {"height", height}}; }

Decoded<WindowSize> WindowSize::fromJson(const Json& json) {
    // The first missing or unusable member ends the decoding with its error, so when both are bad
    // the error is the one for width.
    auto width = json::requiredDouble(json, "width", {});
    if (!width) return width.error();
    auto height = json::requiredDouble(json, "height", {});
    if (!height) return height.error();
    return WindowSize{width.value(), height.value()};
}

Json TextQuery::toJson() const { return Json{{"id", json::toStd(id)}, {"query", json::toStd(query)}}; }

Decoded<TextQuery> TextQuery::fromJson(const Json& json) {
    auto id = json::requiredString(json, "id", {});
    if (!id) return id.error();
    auto query = json::requiredString(json, "query", {});
    if (!query) return query.error();
    return TextQuery{id.value(), query.value()};
}

std::optional<WindowSize> singleContentEditWindowSize(SettingsStore& settings) {
    // Two optionals are nested here: an empty outer one tells the store that decoding failed, the
    // inner one is the value itself, whose fallback is none.
    return settings.decoded<std::optional<WindowSize>>(
        SettingsKeys::windowSizeSingleContentEdit,
        [](const QByteArray& data) -> std::optional<std::optional<WindowSize>> {
            auto parsed = json::parse(data);
            if (!parsed) return std::nullopt;
            auto size = WindowSize::fromJson(parsed.value());
            if (!size) return std::nullopt;
            return std::optional<WindowSize>(size.value());
        },
        std::nullopt);
}

bool setSingleContentEditWindowSize(SettingsStore& settings, const WindowSize& size) {
    return settings.setData(SettingsKeys::windowSizeSingleContentEdit, json::serialize(size.toJson()));
}

QList<TextQuery> storedQueries(SettingsStore& settings) {
    return settings.decoded<QList<TextQuery>>(SettingsKeys::queries,
                                              [](const QByteArray& data) -> std::optional<QList<TextQuery>> {
                                                  auto parsed = json::parse(data);
                                                  if (!parsed || !parsed.value().is_array())
                                                      return std::nullopt;
                                                  QList<TextQuery> list;
                                                  for (const auto& item : parsed.value()) {
                                                      auto query = TextQuery::fromJson(item);
                                                      // One bad element fails the whole decoding, so no
                                                      // partly read list is ever returned.
                                                      if (!query) return std::nullopt;
                                                      list.append(query.value());
                                                  }
                                                  return list;
                                              },
                                              {});
}

bool storeQuery(SettingsStore& settings, const TextQuery& query) {
    QList<TextQuery> list = storedQueries(settings);
    // Removing by id before prepending keeps one entry per connection: with a, b, c stored,
    // storing b again gives b, a, c.
    list.removeIf([&](const TextQuery& q) { return q.id == query.id; });
    list.prepend(query);
    Json array = Json::array();
    for (const auto& q : list) array.push_back(q.toJson());
    return settings.setData(SettingsKeys::queries, json::serialize(array));
}

const QList<int>& editorFontSizes() {
    static const QList<int> sizes{9, 10, 11, 12, 13, 14, 15, 16, 18, 24, 36};
    return sizes;
}

EditorFont editorFont(SettingsStore& settings, bool small,
                      const std::function<bool(const QString&)>& fontExists) {
    EditorFont font;
    font.pointSize = small ? 12.0 : double(settings.integer(SettingsKeys::editorFontSize));
    const auto name = settings.optionalText(SettingsKeys::editorFontName);
    // An empty fontExists is tested first because calling it would throw; the family then stays
    // unset, which means the system's monospaced font.
    if (name && !name->isEmpty() && fontExists && fontExists(*name)) font.family = *name;
    return font;
}

}  // namespace dravo
