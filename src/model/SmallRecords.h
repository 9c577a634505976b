#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "model/JsonCoding.h"

namespace dravo {

class SettingsStore;

// Content size of the single-value edit window, in points.
struct WindowSize {
    double width = 0;
    double height = 0;

    Json toJson() const;
    static Decoded<WindowSize> fromJson(const Json& json);
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The console text of one connection.
struct TextQuery {
    QString id;
    QString query;

    Json toJson() const;
    static Decoded<TextQuery> fromJson(const Json& json);
    friend bool operator==(const TextQuery&, const TextQuery&) = default;
};

// "windowSizeSingleContentEdit": absent or unreadable gives none.
std::optional<WindowSize> singleContentEditWindowSize(SettingsStore& settings);
bool setSingleContentEditWindowSize(SettingsStore& settings, const WindowSize& size);

// "queries", most recently stored first; one bad element empties the list.
QList<TextQuery> storedQueries(SettingsStore& settings);
// Puts the entry first, replacing an older entry of the same connection.
bool storeQuery(SettingsStore& settings, const TextQuery& query);

// The default of the key browser's separator setting "keytSeparator".
inline const QString defaultKeySeparator = QStringLiteral(":");

// The sizes the editor preference pane offers, in points.
const QList<int>& editorFontSizes();

// The font of code and value editors, as QtCore can describe it: a family
// name, or none for the platform's monospaced system font, at a size.
struct EditorFont {
    std::optional<QString> family;
    double pointSize = 14;
    friend bool operator==(const EditorFont&, const EditorFont&) = default;
};

// 12 points when small, else "editorFontSize" (14 when absent); the family
// from "editorFontName" when fontExists knows it, else the monospaced system
// font. Read on every call.
EditorFont editorFont(SettingsStore& settings, bool small,
                      const std::function<bool(const QString&)>& fontExists);

}  // namespace dravo
