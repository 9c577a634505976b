#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

#include "model/Encoder.h"

namespace dravo {

class SettingsStore;

// One item of the encoder pop-up; a thin widget adapter turns the list into
// menu items (no actions, no key equivalents).
struct EncoderMenuItem {
    bool isSeparator = false;
    QString title;
    // The represented encoder; none for separators.
    std::optional<Encoder> encoder;

    static EncoderMenuItem separator() { return {true, {}, std::nullopt}; }
};

// The enabled encoder scripts ("enabledEncoders": file URLs in the
// preference pane's order); an absent or unreadable value is the empty list.
QList<QUrl> enabledEncoderScripts(SettingsStore& settings);
bool setEnabledEncoderScripts(SettingsStore& settings, const QList<QUrl>& scripts);

// "None", a separator, the four built-in encoders, and - when at least one
// enabled script still exists - a separator and one item per such script.
// Read afresh on every call.
std::vector<EncoderMenuItem> encoderMenu(SettingsStore& settings);

// The encoder of the item at index; none for a missing list, an index out
// of range or a separator.
std::optional<Encoder> encoderOfMenuItem(const std::vector<EncoderMenuItem>* items, qsizetype index);

// Whether the item stands for the encoder: true when both are none.
bool menuItemHasEncoder(const EncoderMenuItem& item, const std::optional<Encoder>& encoder);

}  // namespace dravo
