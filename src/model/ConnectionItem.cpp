/*
 * Converts the saved-connections tree to and from JSON and keeps it in the settings. Each entry is
 * an object with exactly one key, "config" or "folder", whose value wraps the content under "_0":
 * a connection id or a folder object. Decoding goes from list to item to folder, passing along the
 * path of the current element so that an error names its place, and the first error ends it. The
 * order of entries and of ids within folders is kept both ways.
 */
#include "model/ConnectionItem.h"

#include "platform/SettingsStore.h"

namespace dravo {

Json ConnectionFolder::toJson() const {
    Json ids = Json::array();
    for (const QString& id : configs) ids.push_back(json::toStd(id));
    return Json{{"id", json::toStd(id)}, {"name", json::toStd(name)}, {"configs", ids}};
}

// An absent, a null and a wrongly typed "configs" are reported as three different errors; an empty
// array is a valid empty folder.
Decoded<ConnectionFolderPtr> ConnectionFolder::fromJson(const Json& value, const std::string& path) {
    auto id = json::requiredString(value, "id", path);
    if (!id) return id.error();
    auto name = json::requiredString(value, "name", path);
    if (!name) return name.error();
    if (!value.contains("configs")) return json::keyNotFound(path, "configs");
    const Json& ids = value.at("configs");
    const std::string idsPath = json::join(path, "configs");
    if (ids.is_null()) return json::valueNotFound(idsPath);
    if (!ids.is_array())
        return json::typeMismatch(idsPath, "Expected to decode Array but found another type instead.");
    QStringList configs;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The index becomes part of the path, so the error points at the one id that is not a
        // string.
        auto text = json::asString(ids[i], json::join(idsPath, std::to_string(i)));
        if (!text) return text.error();
        configs.append(text.value());
    }
    return std::make_shared<ConnectionFolder>(id.value(), name.value(), configs);
}

// Null for a connection entry. Otherwise the pointer is shared: a change made through it shows in
// the other copies of this item as well.
ConnectionFolderPtr ConnectionItem::folder() const {
    if (const auto* f = std::get_if<ConnectionFolderPtr>(&value_)) return *f;
    return nullptr;
}

Json ConnectionItem::toJson() const {
    // An id "a1" becomes {"config": {"_0": "a1"}}. What is not a connection must hold a non-null
    // folder, since the pointer is followed unchecked below.
    if (const QString* id = configId()) return Json{{"config", Json{{"_0", json::toStd(*id)}}}};
    return Json{{"folder", Json{{"_0", folder()->toJson()}}}};
}

Decoded<ConnectionItem> ConnectionItem::fromJson(const Json& value, const std::string& path) {
    if (!value.is_object())
        return json::typeMismatch(path, "Expected to decode Dictionary but found another type instead.");
    const bool isConfig = value.contains("config");
    const bool isFolder = value.contains("folder");
    // The two are equal when both keys are present or neither is; either way the kind of entry is
    // undecided.
    if (isConfig == isFolder) return json::typeMismatch(path, json::invalidUnionKeysText);
    const char* name = isConfig ? "config" : "folder";
    const Json& inner = value.at(name);
    const std::string innerPath = json::join(path, name);
    if (!inner.is_object())
        return json::typeMismatch(innerPath, "Expected to decode Dictionary but found another type instead.");
    if (isConfig) {
        auto id = json::requiredString(inner, "_0", innerPath);
        if (!id) return id.error();
        return ConnectionItem::config(id.value());
    }
    if (!inner.contains("_0")) return json::keyNotFound(innerPath, "_0");
    auto folder = ConnectionFolder::fromJson(inner.at("_0"), json::join(innerPath, "_0"));
    if (!folder) return folder.error();
    return ConnectionItem::folder(folder.value());
}

QByteArray ConnectionItem::encodeList(const std::vector<ConnectionItem>& items) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(item.toJson());
    return json::serialize(array);
}

// All or nothing: one bad entry fails the whole list, so a partly read tree is never returned.
Decoded<std::vector<ConnectionItem>> ConnectionItem::decodeList(const QByteArray& data) {
    auto parsed = json::parse(data);
    if (!parsed) return parsed.error();
    if (!parsed.value().is_array())
        return json::typeMismatch("", "Expected to decode Array but found another type instead.");
    std::vector<ConnectionItem> items;
    for (std::size_t i = 0; i < parsed.value().size(); ++i) {
        auto item = fromJson(parsed.value()[i], std::to_string(i));
        if (!item) return item.error();
        items.push_back(item.value());
    }
    return items;
}

std::vector<ConnectionItem> ConnectionItem::load(SettingsStore& settings) {
    return settings.decoded<std::vector<ConnectionItem>>(
        SettingsKeys::connectionItems,
        [](const QByteArray& data) -> std::optional<std::vector<ConnectionItem>> {
            auto items = decodeList(data);
            // Returning none tells the settings store that the bytes did not decode; the empty
            // list passed last is then the result.
            if (!items) return std::nullopt;
            return items.value();
        },
        {});
}

bool ConnectionItem::store(SettingsStore& settings, const std::vector<ConnectionItem>& items) {
    const QByteArray encoded = encodeList(items);
    // The list is stored again at every start; an unchanged list is not rewritten.
    const auto stored = settings.storedValue(SettingsKeys::connectionItems);
    // The type is compared first because toByteArray also converts other types: a string with the
    // same text would otherwise count as already stored. The byte comparison relies on encodeList
    // giving the same bytes for the same list.
    if (stored && stored->typeId() == QMetaType::QByteArray && stored->toByteArray() == encoded) return true;
    return settings.setData(SettingsKeys::connectionItems, encoded);
}

}  // namespace dravo
