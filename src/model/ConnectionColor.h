#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "platform/NamedAssets.h"

namespace dravo {

class Config;

// A colour label that a connection can carry.
struct ConnectionColor {
    // Translated name shown in the colour pop-up.
    QString title;
    // Missing from the assets: the clear colour.
    NamedColor color;
    // Resource path of the swatch image; none when missing.
    std::optional<QString> selectorImage;
};

// The colour table in pop-up order, keyed by what Config::colorName stores:
// "default", "blue", "red", "yellow", "green".
const std::vector<std::pair<QString, ConnectionColor>>& connectionColors();

// The label colour of a connection; none for an absent colorName, "default"
// and names outside the table.
std::optional<NamedColor> connectionColor(const Config& config);

// The pop-up row that shows a colorName (unknown names show as the first row),
// and the colorName that choosing a row stores (none for the first row).
int connectionColorIndex(const std::optional<QString>& colorName);
std::optional<QString> colorNameForIndex(int index);

}  // namespace dravo
