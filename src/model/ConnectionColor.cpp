/*
 * Builds the fixed table of label colours on first use and translates between its three views: the
 * stored name, the row index and the colour itself. Row 0 stands for "no label" in both
 * directions, so a lookup that fails ends up there too. Titles are translated while the table is
 * built and then kept, so the translator has to be installed before the first call.
 */
#include "model/ConnectionColor.h"

#include <QCoreApplication>

#include "model/Config.h"

namespace dravo {

const std::vector<std::pair<QString, ConnectionColor>>& connectionColors() {
    static const std::vector<std::pair<QString, ConnectionColor>> table = [] {
        struct Row {
            const char* key;
            const char* title;
            const char* comment;
            const char* asset;
        };
        // Row order is the index that the functions below hand out; "default" has to stay first
        // because index 0 is read as no colour.
        const Row rows[] = {
            {"default", QT_TRANSLATE_NOOP("ConnectionColor", "Default"), "color", "Default"},
            {"blue", QT_TRANSLATE_NOOP("ConnectionColor", "Blue"), nullptr, "Blue"},
            {"red", QT_TRANSLATE_NOOP("ConnectionColor", "Red"), nullptr, "Red"},
            {"yellow", QT_TRANSLATE_NOOP("ConnectionColor", "Yellow"), nullptr, "Yellow"},
            {"green", QT_TRANSLATE_NOOP("ConnectionColor", "Green"), nullptr, "Green"},
        };
        std::vector<std::pair<QString, ConnectionColor>> colors;
        for (const Row& row : rows) {
            ConnectionColor color;
            color.title = QCoreApplication::translate("ConnectionColor", row.title, row.comment);
            color.color = NamedAssets::color(QStringLiteral("connection") + QLatin1String(row.asset))
                              .value_or(NamedColor{0, 0, 0, 0});
            color.selectorImage =
                NamedAssets::imagePath(QStringLiteral("connectionSelector") + QLatin1String(row.asset));
            colors.emplace_back(QString::fromLatin1(row.key), color);
        }
        return colors;
    }();
    return table;
}

// With this table "red" gives 2; an absent or unknown name gives 0, the same as "default".
int connectionColorIndex(const std::optional<QString>& colorName) {
    if (!colorName) return 0;
    const auto& table = connectionColors();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].first == *colorName) return int(i);
    }
    return 0;
}

std::optional<QString> colorNameForIndex(int index) {
    const auto& table = connectionColors();
    // With five rows, 1 to 4 give a name; 0, negative values and 5 upwards give none.
    if (index <= 0 || index >= int(table.size())) return std::nullopt;
    return table[std::size_t(index)].first;
}

std::optional<NamedColor> connectionColor(const Config& config) {
    const int index = connectionColorIndex(config.colorName);
    if (index == 0) return std::nullopt;
    return connectionColors()[std::size_t(index)].second.color;
}

}  // namespace dravo
