#pragma once

#include "platform/NamedAssets.h"

#include <QList>
#include <QString>

#include <any>
#include <optional>

namespace dravo {

namespace FloatingFilterModule {

// One row of the quick-open window.
struct Item {
    // What the data source needs to recognise the item when it is picked.
    std::any identifier;
    QString title;
    // A symbol name ("terminal.fill") or the name of an image of the
    // application's assets ("HASH"); empty for none.
    QString iconName;
    // Box behind the icon (fill and border) and the icon's own colour.
    std::optional<NamedColor> fillColor;
    std::optional<NamedColor> borderColor;
    std::optional<NamedColor> tintColor;
};

} // namespace FloatingFilterModule

// What the quick-open window lists: the items for a phrase, best first.
// Asked on the main thread.
class FloatingFilterContentDataSource {
public:
    virtual ~FloatingFilterContentDataSource() = default;
    virtual QList<FloatingFilterModule::Item> itemsForPhrase(const QString& phrase) = 0;
};

} // namespace dravo
