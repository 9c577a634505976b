#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "query/QueryExecution.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace dravo {

// What a piece of the console's output stands for; the view picks its colour.
enum class OutputRole { command, integer, string, nil, error, label };

struct OutputRun {
    QString text;
    OutputRole role = OutputRole::string;

    friend bool operator==(const OutputRun&, const OutputRun&) = default;
};

// One line object of the text form. A multi-line string is one line object
// whose later lines start at the left margin.
using OutputLine = std::vector<OutputRun>;

// The text form of one reply: numbered array items, quoted one-line strings,
// "(nil)", "(empty array)".
std::vector<OutputLine> renderValue(const vantor::RESPValue& value);

// The whole text of a response, as runs; line feeds are runs of their own
// (role string). A success without commands gives none: the text stays.
std::optional<std::vector<OutputRun>> renderResponse(const QueryResponse& response);

// The same runs handed over one at a time, in order, element by element for
// a long array, so a big reply never exists twice as a whole; `put` returns
// false to stop. False when the response has no text (the text stays).
bool visitResponse(const QueryResponse& response, const std::function<bool(OutputRun&&)>& put);

// How many lines the text of a response roughly has: its replies' elements,
// nested ones too, and for a long string (a reply, or a word of the command
// lines that a run of several commands shows) a line per 8 bytes. The count
// stops soon after it passes `enough`.
qsizetype estimatedLines(const QueryResponse& response,
                         qsizetype enough = std::numeric_limits<qsizetype>::max());

// The table form of one command's reply.
struct QueryTable {
    std::vector<QStringList> rows;
    QStringList headers; // empty: no header row
};
// Rows for a flat array reply: pairs of field and content for HGETALL, of
// score and member for the ZRANGE family with WITHSCORES; none otherwise.
std::optional<QueryTable> tableRows(const QList<QByteArray>& words, const vantor::RESPValue& value);

// The rows of `tableRows` read from the reply as they are asked for: a table
// of a million rows holds the reply it shares with the output, no texts.
class QueryTableSource {
public:
    // None when the reply has no table form (not an array, or an element is
    // an array).
    static std::optional<QueryTableSource> of(const QList<QByteArray>& words,
                                              std::shared_ptr<const vantor::RESPValue> reply);

    // A cell's text as the table shows it (hidden control characters
    // escaped) or as a copy of its row keeps it.
    enum class Text { shown, kept };

    qsizetype rowCount() const;
    int columnCount() const;
    // Empty for a cell outside the table.
    QString cell(qsizetype row, int column, Text text = Text::shown) const;
    QStringList row(qsizetype row, Text text = Text::shown) const;
    const QStringList& headers() const { return headers_; } // empty: no header row

private:
    enum class Pairing { none, pairs, swappedPairs };
    QString elementText(std::size_t index, Text text) const;

    std::shared_ptr<const vantor::RESPValue> reply_;
    Pairing pairing_ = Pairing::none;
    QStringList headers_;
};

// A reply as plain JSON: strings (integers as their decimal text), arrays,
// null for a missing value.
QJsonValue jsonObject(const vantor::RESPValue& value);
QJsonArray jsonObjectArray(const std::vector<vantor::RESPValue>& values);

// What an export writes: a string's bytes, an integer's decimal text, an
// array's JSON; none for anything else.
std::optional<QByteArray> exportData(const vantor::RESPValue& value);

// The selected rows as text: cells joined by ",", rows by line feeds, in
// ascending row order; rows outside the table are skipped. A table's cells
// are copied as they are kept (control characters as they are).
QString copiedRowsText(const std::vector<QStringList>& rows, QList<int> selected);
QString copiedRowsText(const QueryTableSource& table, QList<int> selected);

// The 1-based line number at a UTF-16 index of a text; an index right after a
// line break is on the next line.
qint64 lineNumberAtIndex(qint64 index, const QString& text);

} // namespace dravo
