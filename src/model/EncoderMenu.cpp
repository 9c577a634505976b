/*
 * Reads and writes the list of enabled encoder scripts and builds the encoder pop-up's items from
 * it. encoderMenu() combines the fixed entries with those scripts whose files exist at that
 * moment. The two functions at the end map between items and encoders, with an unset encoder
 * standing for a separator or no choice.
 */
#include "model/EncoderMenu.h"

#include <QFileInfo>

#include "model/JsonCoding.h"
#include "platform/SettingsStore.h"

namespace dravo {

QList<QUrl> enabledEncoderScripts(SettingsStore& settings) {
    return settings.decoded<QList<QUrl>>(SettingsKeys::enabledEncoders,
                                         [](const QByteArray& data) -> std::optional<QList<QUrl>> {
                                             auto parsed = json::parse(data);
                                             if (!parsed || !parsed.value().is_array()) return std::nullopt;
                                             QList<QUrl> urls;
                                             for (const auto& item : parsed.value()) {
                                                 auto text = json::asString(item, {});
                                                 // One bad element rejects the whole list, so no
                                                 // partly read setting is ever returned.
                                                 if (!text) return std::nullopt;
                                                 const QUrl url(text.value(), QUrl::StrictMode);
                                                 if (text.value().isEmpty() || !url.isValid())
                                                     return std::nullopt;
                                                 urls.append(url);
                                             }
                                             return urls;
                                         },
                                         {});
}

bool setEnabledEncoderScripts(SettingsStore& settings, const QList<QUrl>& scripts) {
    Json array = Json::array();
    // Written fully percent-encoded, a blank in a path becoming %20, because the reader above
    // parses in strict mode.
    for (const QUrl& url : scripts) array.push_back(url.toString(QUrl::FullyEncoded).toStdString());
    return settings.setData(SettingsKeys::enabledEncoders, json::serialize(array));
}

// Index 0 is "None", 1 a separator, 2 to 5 the built-in encoders; with a usable script, 6 is a
// separator and 7 the first script.
std::vector<EncoderMenuItem> encoderMenu(SettingsStore& settings) {
    std::vector<EncoderMenuItem> items;
    items.push_back({false, Encoder::none().displayName(), Encoder::none()});
    items.push_back(EncoderMenuItem::separator());
    for (const auto& info : builtInEncoders()) {
        const Encoder encoder = Encoder::builtIn(QString::fromLatin1(info.id));
        items.push_back({false, QString::fromLatin1(info.name), encoder});
    }
    bool first = true;
    for (const QUrl& url : enabledEncoderScripts(settings)) {
        // Scripts deleted since they were enabled are left out; the setting stays.
        if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile())) continue;
        // Added only when a script has passed the check above, so a list without usable scripts
        // does not end in a separator.
        if (first) items.push_back(EncoderMenuItem::separator());
        first = false;
        const Encoder encoder = Encoder::custom(url);
        items.push_back({false, encoder.displayName(), encoder});
    }
    return items;
}

std::optional<Encoder> encoderOfMenuItem(const std::vector<EncoderMenuItem>* items, qsizetype index) {
    // The sign is tested before the cast below, which would turn a negative index into a huge one.
    if (!items || index < 0 || index >= qsizetype(items->size())) return std::nullopt;
    return (*items)[std::size_t(index)].encoder;
}

bool menuItemHasEncoder(const EncoderMenuItem& item, const std::optional<Encoder>& encoder) {
    // With either side unset, the two match only if both are; past this line both can be
    // dereferenced.
    if (!item.encoder || !encoder) return !item.encoder && !encoder;
    return *item.encoder == *encoder;
}

}  // namespace dravo
