#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace dravo {

// One line of CLIENT LIST. Missing keys (and integers that do not parse)
// take the defaults below; `raw` is the whole line without its line end.
struct Client {
    QString name;
    std::optional<QString> id;
    std::optional<QString> address;
    std::optional<QString> localAddress;
    std::int64_t subs = 0;
    std::int64_t psubs = 0;
    std::int64_t db = 0;
    QString user = QStringLiteral("default");
    std::int64_t age = 0;
    std::int64_t idle = 0;
    std::optional<QString> lastCommand;
    QString raw;

    friend bool operator==(const Client&, const Client&) = default;
};

// Tokens split at spaces; a token is a key and a value when splitting it at
// every "=" leaves exactly two non-empty pieces; a later key wins.
Client parseClientLine(const QString& line);
// One client per non-empty line; every Unicode line break ends a line
// (CR LF counts once).
QList<Client> parseClientList(const QString& text);
// Stable, ascending by id (else name), compared as text: "10" < "9".
void sortClients(QList<Client>& clients);

// The text of a client's cell in the column with that identifier ("id",
// "name", "age", "idle", "lastCommand", "db", "user"); empty for others.
QString clientCellText(const Client& client, const QString& column);

// How a question names the client: its id, its name in quotes when it has
// one, and its address ("12 \"worker\" at 127.0.0.1:50312").
QString clientDescription(const Client& client);

// A signed decimal integer that fits 64 bits, or none.
std::optional<std::int64_t> parseDecimalInteger(const QString& text);

} // namespace dravo
