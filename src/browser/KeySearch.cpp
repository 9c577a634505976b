/*
 * Turns search text into a query for the key scanner and cuts key names into folder pieces. The
 * query is settled in a fixed order, empty text, trailing "!", glob pattern, then the fuzzy
 * setting, and the first case that applies wins. Results depend only on the arguments, except in
 * fromSettings, which reads the settings store.
 */
#include "browser/KeySearch.h"

#include "platform/SettingsStore.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace dravo {

SearchSettings SearchSettings::fromSettings()
{
    auto& store = SettingsStore::standard();
    SearchSettings s;
    s.fuzzySearch = store.integer(SettingsKeys::fuzzySearch);
    s.skipFuzzySearchWithExclamation = store.boolean(SettingsKeys::skipFuzzySearchWithExclamation);
    return s;
}

bool isGlobPattern(const QString& text)
{
    if (text.isEmpty())
        return false;
    QString rest = text;
    // Escaped backslashes must go first: in `\\*` the pair is removed and the star still counts as
    // a wildcard, while removing `\*` first would hide it.
    for (const char* escaped : {"\\\\", "\\*", "\\?", "\\[", "\\]"})
        rest.remove(QLatin1String(escaped));
    if (rest.contains(u'*') || rest.contains(u'?'))
        return true;
    static const QRegularExpression bracketClass(QStringLiteral("\\[[^\\]]*\\]"));
    return bracketClass.match(rest).hasMatch();
}

namespace {

// The text without its last user-perceived character, when that character is "!".
std::optional<QString> withoutTrailingExclamation(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    const qsizetype last = finder.toPreviousBoundary();
    // Comparing the whole grapheme means a "!" that carries a combining mark does not count.
    if (last < 0 || text.mid(last) != QStringLiteral("!"))
        return std::nullopt;
    return text.left(last);
}

// The text as part of a MATCH pattern that the server reads as the text
// itself: a "[" (which would open a class, closed or not) and a backslash at
// the end (which would escape the "*" put after it) are escaped; the user's
// own escapes stay.
QString fuzzyPatternPart(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\\') {
            out += c;
            // Copying an escape together with its character keeps `\[` from gaining a second
            // backslash.
            out += i + 1 < text.size() ? text[++i] : QChar(u'\\');
        } else {
            if (c == u'[')
                out += u'\\';
            out += c;
        }
    }
    return out;
}

} // namespace

ScanQuery scanQueryForSearchText(const QString& text, const SearchSettings& settings)
{
    if (text.isEmpty())
        return {QStringLiteral("*"), QString()};
    // Tested before the glob check, so with the setting on `user:*!` probes the literal name
    // `user:*` and scans nothing.
    if (settings.skipFuzzySearchWithExclamation)
        if (auto name = withoutTrailingExclamation(text))
            return {QString(), *name};
    if (isGlobPattern(text))
        return {text, QString()};
    const QString part = fuzzyPatternPart(text);
    // The pattern takes the escaped part but the probe takes the raw text: `a[1` under case 0
    // gives the pattern `a\[1*` and the key name `a[1`.
    switch (settings.fuzzySearch) {
    case 0:
        return {part + u'*', text};
    case 1:
        return {u'*' + part, text};
    case 2:
        return {u'*' + part + u'*', text};
    default:
        return {QString(), text};
    }
}

QString effectiveSearchText(const ScanQuery& query)
{
    if (query.pattern == QStringLiteral("*"))
        return QString();
    return query.pattern.isEmpty() ? query.keyName : query.pattern;
}

QList<QString> splitKeyName(const QString& displayText, const QString& separator, qint64 foldLevel)
{
    QList<QString> pieces;
    const qsizetype sepLength = separator.size();
    if (foldLevel < 1 || sepLength == 0) {
        pieces.append(displayText);
        return pieces;
    }
    qsizetype start = 0;
    qsizetype pos = 0;
    while (pos < displayText.size()) {
        if (QStringView(displayText).mid(pos, sepLength) == separator) {
            const bool appended = pos > start;
            if (appended)
                pieces.append(displayText.mid(start, pos - start));
            pos += sepLength;
            start = pos;
            // Only pieces that were kept count towards the limit. With ":" and level 2, `a::b:c`
            // gives a, b, c; with level 1 it gives a and `:b:c`.
            if (appended && pieces.size() == foldLevel)
                break;
            continue;
        }
        ++pos;
    }
    if (start < displayText.size())
        pieces.append(displayText.mid(start));
    // Reached when the text is empty or made of separators alone, so callers get at least one
    // piece.
    if (pieces.isEmpty())
        pieces.append(displayText);
    return pieces;
}

QString separatorFromSetting(const QString& setting)
{
    if (setting.isEmpty())
        return QStringLiteral(":");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, setting);
    const qsizetype end = finder.toNextBoundary();
    return setting.left(end < 0 ? setting.size() : end);
}

} // namespace dravo
