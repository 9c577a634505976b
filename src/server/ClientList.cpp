/*
 * Turns the text of a client list into Client records, sorts them and words them for display.
 * parseClientList cuts the text at line breaks and passes each non-empty line to parseClientLine,
 * which collects key=value tokens and fills the record from them. Parsing a line never fails: what
 * is missing or unusable becomes zero, an empty string or an absent optional, and the display
 * functions supply the fallback texts.
 */
#include "server/ClientList.h"

#include "server/LineBreaks.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace dravo {

namespace {

std::int64_t integerOrZero(const QString* text)
{
    // Missing, malformed and out-of-range numbers all end up as 0, the same as a real 0.
    return text ? parseDecimalInteger(*text).value_or(0) : 0;
}

} // namespace

// Accepts one optional sign followed by ASCII digits up to the end of the text: "+5" gives 5,
// while "", "-" and "5 " give nothing.
std::optional<std::int64_t> parseDecimalInteger(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulated as a negative number so that the lowest value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests before multiplying, since signed overflow is undefined. Division rounds towards
        // zero, which makes the bound exact: at -922337203685477580 a digit 8 still fits and gives
        // the lowest value, a digit 9 is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart, so 9223372036854775808 is accepted only
        // with a minus sign.
        if (value == lowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

Client parseClientLine(const QString& line)
{
    QHash<QString, QString> fields;
    for (const QString& token : line.split(u' ', Qt::SkipEmptyParts)) {
        // Empty parts are dropped, so "name=" yields one piece and counts as missing. If a key
        // occurs twice, the later value wins.
        const QStringList pieces = token.split(u'=', Qt::SkipEmptyParts);
        if (pieces.size() == 2)
            fields.insert(pieces[0], pieces[1]);
    }
    auto text = [&fields](const char* key) -> const QString* {
        auto it = fields.constFind(QLatin1String(key));
        // Points into the hash, which stays valid because fields is not changed after the loop
        // above.
        return it == fields.constEnd() ? nullptr : &*it;
    };
    auto optionalText = [&text](const char* key) -> std::optional<QString> {
        if (const QString* value = text(key))
            return *value;
        return std::nullopt;
    };

    Client client;
    if (const QString* name = text("name"))
        client.name = *name;
    // Absent stays distinct from empty here, which sortClients and the display functions rely on
    // for their fallbacks.
    client.id = optionalText("id");
    client.address = optionalText("addr");
    client.localAddress = optionalText("laddr");
    client.subs = integerOrZero(text("sub"));
    client.psubs = integerOrZero(text("psub"));
    client.db = integerOrZero(text("db"));
    if (const QString* user = text("user"))
        client.user = *user;
    client.age = integerOrZero(text("age"));
    client.idle = integerOrZero(text("idle"));
    client.lastCommand = optionalText("cmd");
    client.raw = line;
    return client;
}

QList<Client> parseClientList(const QString& text)
{
    QList<Client> clients;
    qsizetype start = 0;
    // Two breaks in a row leave an empty range, which adds no client.
    auto take = [&](qsizetype end) {
        if (end > start)
            clients.append(parseClientLine(text.mid(start, end - start)));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            take(i);
            start = i + 1;
        }
    }
    // The last line may have no break after it; if it had one, start equals the size and nothing
    // is added.
    take(text.size());
    return clients;
}

void sortClients(QList<Client>& clients)
{
    // Clients without an id sort by name among the ids.
    auto key = [](const Client& client) -> const QString& { return client.id ? *client.id : client.name; };
    std::stable_sort(clients.begin(), clients.end(), [&key](const Client& a, const Client& b) {
        // Compares by code point, whereas QString's own order goes by UTF-16 units and puts
        // surrogate pairs before U+E000. Ids compare as text, so "10" comes before "9"; equal keys
        // keep their order.
        return key(a).toStdU32String() < key(b).toStdU32String();
    });
}

QString clientDescription(const Client& client)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("ServerClientsViewController", text); };
    QString text = client.id ? *client.id : tr("Unknown");
    // Passing both arguments in one call keeps a "%1" or "%2" inside a client's name from being
    // replaced. Id 7 with name worker gives 7 "worker", to which the address is then added.
    if (!client.name.isEmpty())
        text = tr("%1 \"%2\"").arg(text, client.name);
    if (client.address && !client.address->isEmpty())
        text = tr("%1 at %2").arg(text, *client.address);
    return text;
}

QString clientCellText(const Client& client, const QString& column)
{
    const auto seconds = [](std::int64_t value) { return QString::number(value) + QStringLiteral(" s"); };
    if (column == QLatin1String("id"))
        return client.id ? *client.id : QCoreApplication::translate("ServerClientsViewController", "Unknown");
    if (column == QLatin1String("name"))
        return client.name;
    if (column == QLatin1String("age"))
        return seconds(client.age);
    if (column == QLatin1String("idle"))
        return seconds(client.idle);
    if (column == QLatin1String("lastCommand"))
        return client.lastCommand.value_or(QString());
    if (column == QLatin1String("db"))
        return QString::number(client.db);
    if (column == QLatin1String("user"))
        return client.user;
    // An unknown column gives an empty cell rather than an error.
    return {};
}

} // namespace dravo
