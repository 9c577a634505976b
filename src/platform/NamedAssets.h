#pragma once

#include <QString>
#include <optional>

namespace dravo {

// An sRGB colour with alpha, kept free of QtGui so lower layers can name it.
struct NamedColor {
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;
    quint8 alpha = 255;

    friend bool operator==(const NamedColor&, const NamedColor&) = default;
};

// The application's named colours and images, kept in a resource file.
// Missing names give none; each caller applies its own fall-back.
//
// A colour is "#RRGGBB[AA]", or {"light": …, "dark": …} for one that has a
// value of its own on a dark background (syntax colours drawn on the text).
// A colour with one value has it in both appearances.
namespace NamedAssets {

enum class Appearance { light, dark };

std::optional<NamedColor> color(const QString& name, Appearance appearance = Appearance::light);
// Resource path of the image of that name (":/…"), or none.
std::optional<QString> imagePath(const QString& name);

// "#RRGGBB" or "#RRGGBBAA"; none for anything else.
std::optional<NamedColor> parseHexColor(const QString& text);

}  // namespace NamedAssets
}  // namespace dravo
