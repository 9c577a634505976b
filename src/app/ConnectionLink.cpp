#include "app/ConnectionLink.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>

#include "connections/DecimalInteger.h"

namespace dravo {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ConnectionLink", text); }

ConnectionLink::Parsed refused(QString reason) {
    ConnectionLink::Parsed parsed;
    parsed.outcome = ConnectionLink::Parsed::Outcome::refused;
    parsed.reason = std::move(reason);
    return parsed;
}

// The first query item of that name, decoded; none when there is none.
std::optional<QString> queryValue(const QUrlQuery& query, const QString& name) {
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name) return value;
    }
    return std::nullopt;
}

}  // namespace

ConnectionLink::Parsed ConnectionLink::parse(const QString& text) {
    // QUrl lower-cases the scheme, so the scheme is checked on the raw text.
    int colon = text.indexOf(QLatin1Char(':'));
    QString scheme = colon < 0 ? QString() : text.left(colon);
    if (scheme != QLatin1String("dravo") && scheme != QLatin1String("dravos")) return {};

    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        // QUrl's own error text repeats the whole link, password included,
        // so the message names only the usual cause.
        return refused(tr("The link is not valid. Check that its port is a number from 1 to 65535."));
    }

    ConnectionLink link;
    link.tls = scheme == QLatin1String("dravos");
    link.host = url.host(QUrl::FullyDecoded);
    if (link.host.isEmpty()) link.host = QStringLiteral("localhost");
    int port = url.port(-1);
    if (port == 0) return refused(tr("The port of a link must be between 1 and 65535."));
    if (port > 0) link.port = port;
    link.username = url.userName(QUrl::FullyDecoded);
    // An empty password is no password: the connection then sends no AUTH.
    QString password = url.password(QUrl::FullyDecoded);
    if (!password.isEmpty()) link.password = password;

    // A number in the path wins; otherwise "db", and "database" only when
    // there is no "db" item at all.
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    std::optional<qint64> database = parseDecimalInteger(path);
    if (!database) {
        QUrlQuery query(url);
        std::optional<QString> value = queryValue(query, QStringLiteral("db"));
        if (!value) value = queryValue(query, QStringLiteral("database"));
        if (value) database = parseDecimalInteger(*value);
    }
    if (database && *database < 0)
        return refused(tr("The database of a link cannot be negative (%1).").arg(*database));
    link.database = database;

    Parsed parsed;
    parsed.outcome = Parsed::Outcome::accepted;
    parsed.link = std::move(link);
    return parsed;
}

ConfigPtr ConnectionLink::makeConfig() const {
    auto config =
        std::make_shared<Config>(Config::temporaryIdPrefix + Config::makeId(), tr("Dravo Scheme"), host, port,
                                 QString(), true, username, tls ? SSLMode::insecure : SSLMode::disabled);
    config->passwordInMemory = password;
    config->defaultDB = database;
    return config;
}

Confirmation ConnectionLink::confirmation() const {
    Confirmation question;
    question.style = Confirmation::Style::warning;
    question.messageText = tr("Open the connection from this link?");
    QStringList lines;
    lines << tr("Host: %1").arg(host) << tr("Port: %1").arg(port)
          << tr("User: %1").arg(username.isEmpty() ? tr("(none)") : username)
          << (tls ? tr("TLS: yes, the server's certificate is not checked") : tr("TLS: no"));
    if (database) lines << tr("Database: %1").arg(*database);
    question.informativeText = lines.join(QLatin1Char('\n'));
    question.buttons = {tr("Connect"), tr("Cancel")};
    question.returnAndEscape = true;
    return question;
}

}  // namespace dravo
