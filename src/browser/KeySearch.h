#pragma once

#include <QList>
#include <QString>

namespace dravo {

// What a search text asks the scanner for: the MATCH pattern of the SCAN
// rounds (empty: no SCAN) and an exact key name to probe with TYPE (empty: no probe).
struct ScanQuery {
    QString pattern;
    QString keyName;

    friend bool operator==(const ScanQuery&, const ScanQuery&) = default;
};

struct SearchSettings {
    // 0 prefix, 1 suffix, 2 contains, any other value exact name only.
    qint64 fuzzySearch = 0;
    // A text ending in "!" looks up exactly the name before it.
    bool skipFuzzySearchWithExclamation = false;

    // The current values of "fuzzySearch" and "skipFuzzySearchWithExclamation".
    static SearchSettings fromSettings();
};

// True when the text holds an unescaped "*" or "?" or a bracket class.
bool isGlobPattern(const QString& text);

ScanQuery scanQueryForSearchText(const QString& text, const SearchSettings& settings);

// How the search field shows the query that was sent: empty for "*", else the
// pattern, else the key name.
QString effectiveSearchText(const ScanQuery& query);

// A key's display text cut into folder names and the leaf's own name: split
// at the separator from the start with at most `foldLevel` splits (none below
// 1), empty pieces dropped, the rest after the last split kept whole; the
// whole text alone when no piece remains.
QList<QString> splitKeyName(const QString& displayText, const QString& separator, qint64 foldLevel);

// The first user-perceived character of the separator setting (":" when empty).
QString separatorFromSetting(const QString& setting);

} // namespace dravo
