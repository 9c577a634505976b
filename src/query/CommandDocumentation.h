#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace dravo {

// The command documentation resource: a JSON object from a command name in
// lower case ("get"), or a container and a subcommand joined by a blank
// ("client list"), to the HTML fragment of its page. Read on first use and
// kept; a resource that is missing or no JSON object is never read again.
class CommandDocumentation {
public:
    static inline const QString defaultPath = QStringLiteral(":/query/commands.json");
    // Site-relative links of the fragments resolve against this address.
    static inline const QUrl baseUrl = QUrl(QStringLiteral("https://redis.io/"));
    static inline const QUrl sourceUrl = QUrl(QStringLiteral("https://github.com/redis/redis-doc"));

    explicit CommandDocumentation(QString path = defaultPath) : path_(std::move(path)) {}

    enum class State { notRead, read, unusable };
    State state() const { return state_; }

    // The fragment stored under the key (compared in full Unicode lower case);
    // none when there is none or it is not a string.
    std::optional<QString> entry(const QString& key);

    // The page for a command line's words (name first). With two or more
    // words the container's subcommand page comes first, then the command's
    // own page; none for no words or no entry.
    std::optional<QString> lookup(const QStringList& words);

    // The page that a link's last path component names ("client-list"):
    // the name itself, else with every "-" read as a blank.
    std::optional<QString> lookupLinkName(const QString& name);

    QStringList keys();

private:
    bool load();

    QString path_;
    State state_ = State::notRead;
    QJsonObject json_;
};

// What the documentation view does with a link the user follows.
struct DocumentationNavigation {
    enum class Kind { cancel, allow, showEntry, openExternally };
    Kind kind = Kind::cancel;
    QString page; // showEntry: the fragment
    QUrl url;     // openExternally: the address, resolved against the base
};

// No address: cancel. No path (the page itself): allow. "/commands/<name>"
// with an entry: show it in the view. Anything else: the desktop's opener.
DocumentationNavigation decideNavigation(const QUrl& url, CommandDocumentation& documentation);

// The page shown for a fragment: the fixed head with the style sheet in the
// light or dark palette, the fragment inside a "main-doc" division, the footer.
QString documentationPage(const QString& fragment, bool dark);

} // namespace dravo
