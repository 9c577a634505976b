/*
 * Turns selected elements into clipboard text, as one command line or a JSON array.
 */
#include "values/CollectionCopyText.h"

#include "model/DisplayHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace dravo {

QString commandCopyText(const QString& command, const QByteArray& key, const std::vector<QByteArray>& elements)
{
    QString out = command + QLatin1Char(' ') + quotedCommandArgument(key);
    for (const QByteArray& element : elements)
        out += QLatin1Char(' ') + quotedCommandArgument(element);
    return out;
}

std::optional<QString> jsonArrayCopyText(const std::vector<QByteArray>& elements)
{
    QJsonArray array;
    // JSON strings hold text, so raw bytes go in as displayString shows them.
    for (const QByteArray& element : elements)
        array.append(displayString(element));
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Indented);
    if (json.isEmpty())
        return std::nullopt;
    // Indented output ends in a line break, which would be pasted along.
    return QString::fromUtf8(json).trimmed();
}

} // namespace dravo
