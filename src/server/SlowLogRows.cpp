/*
 * Turns a slow-log reply into table rows, one entry at a time, and formats the times and durations
 * in them. An entry that lacks a needed part is dropped alone, so the result can hold fewer rows
 * than the reply has entries.
 */
#include "server/SlowLogRows.h"

#include <QCoreApplication>

namespace dravo {

std::optional<QStringList> makeSlowLogRow(const vantor::RESPValue& entry, const SlowLogFormat& format)
{
    const vantor::RESPValue::Array* elements = entry.array();
    if (!elements || elements->size() < 5)
        return std::nullopt;
    const auto start = (*elements)[1].intValue();
    const auto duration = (*elements)[2].intValue();
    const vantor::RESPValue::Array* command = (*elements)[3].array();
    const auto address = (*elements)[4].string();
    if (!start || !duration || !command || !address)
        return std::nullopt;

    QString clientName;
    // The sixth element is optional: when it is missing or not text, the name stays empty and the
    // row still has five cells.
    if (elements->size() > 5) {
        if (auto name = (*elements)[5].string())
            clientName = QString::fromStdString(*name);
    }
    // The start is in seconds, unlike the duration, which is in microseconds. A start of 0 in UTC
    // reads "Jan 01 00:00:00" in an English locale.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(*start, format.timeZone);
    QString commandText = QCoreApplication::translate("ServerSlowLogsInformationViewController", "Unknown");
    // Only the command's first word is shown, so SET with a key and a value gives "SET". "Unknown"
    // stays for an empty array or a first element that isn't text.
    if (!command->empty()) {
        if (auto name = command->front().string())
            commandText = QString::fromStdString(*name);
    }
    return QStringList{format.locale.toString(time, QStringLiteral("MMM dd HH:mm:ss")), slowLogDurationText(*duration),
                       commandText, QString::fromStdString(*address), clientName};
}

QList<QStringList> slowLogRows(const vantor::RESPValue& reply, const SlowLogFormat& format)
{
    QList<QStringList> rows;
    if (const vantor::RESPValue::Array* entries = reply.array()) {
        for (const vantor::RESPValue& entry : *entries) {
            if (auto row = makeSlowLogRow(entry, format))
                rows.append(std::move(*row));
        }
    }
    return rows;
}

QString slowLogTimeZoneSuffix(const QTimeZone& zone, const QDateTime& now)
{
    // The abbreviation depends on the moment as well as the zone, since daylight saving can change
    // it.
    const QString abbreviation = zone.abbreviation(now);
    if (abbreviation.isEmpty())
        return {};
    return QStringLiteral(" (") + abbreviation + QLatin1Char(')');
}

QString slowLogDurationText(std::int64_t microseconds)
{
    // Integer division drops the remainder, so 999 microseconds gives "0 ms".
    return QString::number(microseconds / 1000) + QStringLiteral(" ms");
}

} // namespace dravo
