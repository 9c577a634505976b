/*
 * Finds the HTML help of a Redis command in a JSON resource, decides what a followed link does and
 * wraps a fragment into a full page. The lookups end in entry(), which reads the resource through
 * load() on first use and works from the kept object afterwards. decideNavigation() turns a link
 * into a lookup and leaves the result to its caller. documentationPage() is independent of the
 * lookups and depends only on its arguments and the fixed palettes and addresses.
 */
#include "query/CommandDocumentation.h"

#include <QFile>
#include <QJsonDocument>

// Resources of a static library must be registered by hand.
static void initQueryResource() { Q_INIT_RESOURCE(query); }

namespace dravo {

// Returns whether json_ can be used. The file is tried once per object; later calls only report
// the state that attempt left.
bool CommandDocumentation::load()
{
    if (state_ == State::notRead) {
        // The static local makes the registration run once for all objects, and the comma
        // expression gives the void call a value to store. The helper lies outside the namespace
        // because Q_INIT_RESOURCE cannot be used inside one.
        static const bool registered = (initQueryResource(), true);
        Q_UNUSED(registered);
        // Set before the attempt, so that a failed open, a parse error or a root that is no object
        // all end as unusable without further code.
        state_ = State::unusable;
        QFile file(path_);
        if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
            if (error.error == QJsonParseError::NoError && document.isObject()) {
                json_ = document.object();
                state_ = State::read;
            }
        }
    }
    return state_ == State::read;
}

std::optional<QString> CommandDocumentation::entry(const QString& key)
{
    if (!load())
        return std::nullopt;
    // Only the requested key is lowered, so a resource key containing capitals would never be
    // found.
    const QJsonValue value = json_.value(key.toLower());
    // A missing key yields an undefined value, which is no string either, so this one test covers
    // both cases.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> CommandDocumentation::lookup(const QStringList& words)
{
    if (words.isEmpty())
        return std::nullopt;
    // "CLIENT LIST" asks for "client list" first; "GET foo" finds no "get foo" and falls back to
    // "get". Words after the second are ignored.
    if (words.size() >= 2) {
        if (auto page = entry(words.at(0) + QLatin1Char(' ') + words.at(1)))
            return page;
    }
    return entry(words.at(0));
}

std::optional<QString> CommandDocumentation::lookupLinkName(const QString& name)
{
    if (auto page = entry(name))
        return page;
    // The unchanged name was tried first, so a key that itself contains "-" wins over the spaced
    // reading.
    QString spaced = name;
    spaced.replace(QLatin1Char('-'), QLatin1Char(' '));
    return entry(spaced);
}

QStringList CommandDocumentation::keys()
{
    return load() ? json_.keys() : QStringList();
}

DocumentationNavigation decideNavigation(const QUrl& url, CommandDocumentation& documentation)
{
    if (url.isEmpty())
        return {};
    // A link such as "#examples" has neither path nor host and stays within the page. This must be
    // tested before resolving, which would give it the base's host.
    if (url.path().isEmpty() && url.host().isEmpty())
        return {DocumentationNavigation::Kind::allow, {}, {}};
    const QUrl resolved = CommandDocumentation::baseUrl.resolved(url);
    // Skipping empty parts drops the one before the leading slash, so "/commands/client-list"
    // gives "commands" and "client-list".
    const QStringList components = resolved.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.size() >= 2 && components.at(0) == QLatin1String("commands")) {
        // A command without an entry falls through to the external opener instead of showing an
        // empty page.
        if (auto page = documentation.lookupLinkName(components.at(1)))
            return {DocumentationNavigation::Kind::showEntry, *page, {}};
    }
    return {DocumentationNavigation::Kind::openExternally, {}, resolved};
}

namespace {

// Both palettes are filled by position and the style sheet's markers %1 to %9 follow the same
// order, so a field moved or added here must be moved or added in all of these places.
struct Palette {
    const char* background;
    const char* color;
    const char* secondary;
    const char* secondaryBackground;
    const char* header;
    const char* link;
    const char* border;
    const char* lightBackground;
    const char* promptColor;
};

// Qt reads eight hexadecimal digits as alpha first, so the translucent
// backgrounds (#e0e0e099, #33333399) are written as rgba().
constexpr Palette light = {"#f5efef", "#222", "#666", "rgba(224, 224, 224, 153)", "#858282", "#0066aa", "#dad8d9", "#fefefe", "#888"};
constexpr Palette dark = {"#312626", "white", "#ccc", "rgba(51, 51, 51, 153)", "#A9A7A9", "#8DC8F8", "#444", "#222", "#ccc"};

} // namespace

QString documentationPage(const QString& fragment, bool darkAppearance)
{
    // Qt's rich text knows no custom properties or media queries, so the
    // palette of the appearance is written into the rules directly.
    const Palette& p = darkAppearance ? dark : light;
    // Any "%" followed by a digit in this text is a marker for arg(), so a percentage such as
    // "50%" is fine but "%5" is replaced.
    QString style = QStringLiteral(
        "body { font-family: system-ui, sans-serif; font-size: 13px; line-height: 1.2; background-color: %1; color: %2; }\n"
        "h1 { font-size: 14px; font-weight: 500; }\n"
        "h2 { font-size: 12px; font-weight: bold; color: %5; border-top: 1px solid %7; }\n"
        "code { font-weight: 500; padding: 0 2px; }\n"
        ".example, .redis-cli, pre { font-family: monospace; font-size: 12px; border: 1px solid %7; background-color: %8; white-space: pre-wrap; }\n"
        "pre.command-syntax { font-family: monospace; border: none; background-color: transparent; }\n"
        ".prompt { width: 50px; color: %9; }\n"
        "a { color: %6; text-decoration: none; }\n"
        "a:hover { text-decoration: underline; }\n"
        ".arg, .name, a[href^=\"/commands/\"] { font-family: monospace; font-weight: 500; }\n"
        ".metadata { font-size: 12px; color: %3; background-color: %4; }\n"
        "table { font-size: 12px; border-collapse: collapse; border: 1px solid %3; }\n"
        "td, th { border: 1px solid %3; padding: 2px 4px; }\n"
        "h2 a.anchor { display: none; }\n"
        ".optional em { font-style: italic; }\n");
    // One call with all nine strings replaces the markers in a single pass, so text that was
    // inserted is not searched for markers again.
    style = style.arg(QLatin1String(p.background), QLatin1String(p.color), QLatin1String(p.secondary),
                      QLatin1String(p.secondaryBackground), QLatin1String(p.header), QLatin1String(p.link),
                      QLatin1String(p.border), QLatin1String(p.lightBackground), QLatin1String(p.promptColor));
    const QString head = QStringLiteral("<html><head><base href=\"%1\"><style>\n%2</style></head><body><div class=\"main-doc\">")
                             .arg(CommandDocumentation::baseUrl.toString(), style);
    const QString foot =
        QStringLiteral("</div><style>.footer { margin-top: 20px; border-top: 1px solid %1; padding-top: 5px; "
                       "font-size: 12px; color: %2; }</style><p class=\"footer\" style=\"color: %2; font-size: 12px;\">"
                       "Data source: <a href=\"%3\">redis-doc</a></p></body></html>")
            .arg(QLatin1String(p.border), QLatin1String(p.secondary), CommandDocumentation::sourceUrl.toString());
    // The fragment is joined on rather than passed through arg(), because HTML may contain
    // sequences such as "%20" that arg() would take for markers.
    return head + fragment + foot;
}

} // namespace dravo
