#pragma once

#include "protocol/RESPValue.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace dravo {

// How the slow-log page turns SLOWLOG GET entries into table rows. Pure
// functions: the time zone and locale are passed in so tests can fix them.
struct SlowLogFormat {
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QLocale locale;
};

// One row of five texts (time, duration, command, address, client name), or
// none for an entry that is not an array of at least five elements whose
// start time and duration are integers, command an array and address a text.
std::optional<QStringList> makeSlowLogRow(const vantor::RESPValue& entry, const SlowLogFormat& format = {});

// The rows of every well-formed entry in reply order; none for a reply that
// is not an array.
QList<QStringList> slowLogRows(const vantor::RESPValue& reply, const SlowLogFormat& format = {});

// " (CET)": the zone's abbreviation at `now` in brackets after a space, or
// empty when the zone has none.
QString slowLogTimeZoneSuffix(const QTimeZone& zone = QTimeZone::systemTimeZone(),
                              const QDateTime& now = QDateTime::currentDateTime());

// A duration in microseconds as whole milliseconds: 1500 gives "1 ms".
QString slowLogDurationText(std::int64_t microseconds);

} // namespace dravo
