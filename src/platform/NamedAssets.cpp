/*
 * Looks up colours and SVG images by name in the Qt resources compiled into the program. The first
 * lookup of either kind registers the resource and parses the colour file into a table that stays
 * unchanged afterwards. Colour lookups then pick the light or dark half of an entry, while image
 * lookups only build a path and test that it exists.
 */
#include "platform/NamedAssets.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

// Resources of a static library must be registered by hand.
static void initNamedAssetsResource() { Q_INIT_RESOURCE(NamedAssets); }

namespace dravo::NamedAssets {

namespace {

// Light and dark value of each name.
using ColorPair = std::pair<NamedColor, NamedColor>;

// Built once, on first use. If the file cannot be opened or is not a JSON object, the table stays
// empty and every colour lookup gives none.
const std::map<QString, ColorPair>& colorTable() {
    static const std::map<QString, ColorPair> table = [] {
        initNamedAssetsResource();
        std::map<QString, ColorPair> colors;
        QFile file(QStringLiteral(":/dravo/assets/colors.json"));
        if (!file.open(QIODevice::ReadOnly)) return colors;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isObject()) {
                const QJsonObject pair = it.value().toObject();
                const auto light = parseHexColor(pair.value(QLatin1String("light")).toString());
                const auto dark = parseHexColor(pair.value(QLatin1String("dark")).toString());
                // Both halves must parse; an entry with only one valid value is left out.
                if (light && dark) colors.emplace(it.key(), ColorPair(*light, *dark));
            } else if (auto c = parseHexColor(it.value().toString())) {
                colors.emplace(it.key(), ColorPair(*c, *c));
            }
        }
        return colors;
    }();
    return table;
}

}  // namespace

std::optional<NamedColor> parseHexColor(const QString& text) {
    if (!text.startsWith(QLatin1Char('#')) || (text.size() != 7 && text.size() != 9)) return std::nullopt;
    bool ok = false;
    // At most eight digits remain after the '#', so the value fits 32 bits.
    const quint32 value = text.mid(1).toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    NamedColor color;
    if (text.size() == 7) {
        // The casts keep the low byte of each shift: "#336699" gives red 0x33, green 0x66 and blue
        // 0x99, opaque. With eight digits, as in "#33669980", everything sits one byte higher and
        // the low byte 0x80 is the alpha.
        color = {quint8(value >> 16), quint8(value >> 8), quint8(value), 255};
    } else {
        color = {quint8(value >> 24), quint8(value >> 16), quint8(value >> 8), quint8(value)};
    }
    return color;
}

std::optional<NamedColor> color(const QString& name, Appearance appearance) {
    const auto& table = colorTable();
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return appearance == Appearance::dark ? it->second.second : it->second.first;
}

std::optional<QString> imagePath(const QString& name) {
    colorTable();  // registers the resource
    // Refusing a slash keeps the lookup inside the images folder itself.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    const QString path = QStringLiteral(":/dravo/assets/images/") + name + QStringLiteral(".svg");
    if (!QFile::exists(path)) return std::nullopt;
    return path;
}

}  // namespace dravo::NamedAssets
