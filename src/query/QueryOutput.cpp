// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "protocol/TextCodec.h"
#include "query/QueryOutput.h"
#include "query/OutputText.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>

namespace dravo {

namespace outputtext {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

namespace {

// UTF-8 as text, a byte order mark at the start too (QString::fromUtf8
// drops it: a part of a text would lose one that the whole keeps).
QString utf8Text(std::string_view bytes)
{
    if (bytes.substr(0, 3) != "\xef\xbb\xbf")
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QChar(0xFEFF) + QString::fromUtf8(bytes.data() + 3, qsizetype(bytes.size() - 3));
}

} // namespace

QString shownBytes(std::string_view bytes)
{
    if (vantor::text::isValidUtf8(bytes))
        return utf8Text(bytes);
    QString shown;
    shown.reserve(qsizetype(bytes.size()));
    std::size_t runStart = 0;
    std::size_t i = 0;
    const auto flush = [&](std::size_t end) {
        if (end > runStart)
            shown += utf8Text(bytes.substr(runStart, end - runStart));
    };
    while (i < bytes.size()) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
            if (vantor::text::isValidUtf8(bytes.substr(i, n))) {
                length = n;
                break;
            }
        }
        if (length) {
            i += length;
            continue;
        }
        flush(i);
        shown += QStringLiteral("\\x%1").arg(uint(static_cast<unsigned char>(bytes[i])), 2, 16, QLatin1Char('0'));
        runStart = ++i;
    }
    flush(i);
    return shown;
}

std::optional<std::int64_t> shownInteger(const vantor::RESPValue& value)
{
    if (value.kind() == vantor::RESPValue::Kind::integer)
        return value.intValue();
    const auto number = value.intValue();
    if (!number)
        return std::nullopt;
    if (value.bytesView() != std::to_string(*number))
        return std::nullopt;
    return number;
}

QString itemLabel(std::size_t index, qsizetype width)
{
    const QString number = QString::number(qulonglong(index + 1));
    QString label(width - 1 - number.size(), QLatin1Char(' '));
    label += number;
    label += QLatin1String(") ");
    return label;
}

qsizetype labelWidth(std::size_t size)
{
    return QString::number(qulonglong(size)).size() + 1;
}

} // namespace outputtext

namespace {

using outputtext::isLineBreak;
using outputtext::itemLabel;
using outputtext::labelWidth;

bool hasLineBreak(const QString& text)
{
    return std::any_of(text.begin(), text.end(), isLineBreak);
}

QString fromStd(const std::string& text)
{
    return outputtext::shownBytes(text);
}

// A reply's own bytes (a string reply's, not a text made of them).
std::string bytesOf(const vantor::RESPValue& value)
{
    using Kind = vantor::RESPValue::Kind;
    if (value.kind() == Kind::bulkString || value.kind() == Kind::simpleString)
        return std::string(value.bytesView());
    return value.string().value_or(std::string());
}

std::optional<std::int64_t> integerOf(const vantor::RESPValue& value)
{
    return outputtext::shownInteger(value);
}

QString labelFor(std::size_t index, qsizetype width)
{
    return itemLabel(index, width);
}

void renderInto(const vantor::RESPValue& value, std::vector<OutputLine>& lines)
{
    using Kind = vantor::RESPValue::Kind;
    switch (value.kind()) {
    case Kind::error:
        lines.push_back({{fromStd(value.string().value_or(std::string())), OutputRole::error}});
        return;
    case Kind::null:
        lines.push_back({{QStringLiteral("(nil)"), OutputRole::nil}});
        return;
    case Kind::array: {
        const auto& elements = *value.array();
        if (elements.empty()) {
            lines.push_back({{QStringLiteral("(empty array)"), OutputRole::nil}});
            return;
        }
        const qsizetype width = labelWidth(elements.size());
        const QString indent(width + 1, QLatin1Char(' '));
        std::vector<OutputLine> inner;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            inner.clear();
            renderInto(elements[i], inner);
            const QString label = labelFor(i, width);
            for (std::size_t j = 0; j < inner.size(); ++j) {
                OutputLine line;
                line.reserve(inner[j].size() + 1);
                line.push_back({j == 0 ? label : indent, OutputRole::label});
                std::move(inner[j].begin(), inner[j].end(), std::back_inserter(line));
                lines.push_back(std::move(line));
            }
        }
        return;
    }
    case Kind::integer:
    case Kind::simpleString:
    case Kind::bulkString:
        break;
    }
    if (const auto number = integerOf(value)) {
        lines.push_back({{QString::number(qlonglong(*number)), OutputRole::integer}});
        return;
    }
    const QString text = fromStd(bytesOf(value));
    if (hasLineBreak(text))
        lines.push_back({{text, OutputRole::string}});
    else
        lines.push_back({{QLatin1Char('"') + text + QLatin1Char('"'), OutputRole::string}});
}

using Emit = std::function<bool(OutputRun&&)>;

const QString& lineFeed()
{
    static const QString text = QStringLiteral("\n");
    return text;
}

bool emitLines(std::vector<OutputLine>&& lines, const Emit& put)
{
    for (OutputLine& line : lines) {
        for (OutputRun& run : line)
            if (!put(std::move(run)))
                return false;
        if (!put({lineFeed(), OutputRole::string}))
            return false;
    }
    return true;
}

// A reply's lines, each followed by a line feed; a long array element by
// element.
bool emitReply(const vantor::RESPValue& value, const Emit& put)
{
    const auto* elements = value.array();
    if (!elements || elements->empty())
        return emitLines(renderValue(value), put);
    const qsizetype width = labelWidth(elements->size());
    const QString indent(width + 1, QLatin1Char(' '));
    std::vector<OutputLine> inner;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        inner.clear();
        renderInto((*elements)[i], inner);
        for (std::size_t j = 0; j < inner.size(); ++j) {
            if (!put({j == 0 ? labelFor(i, width) : indent, OutputRole::label}))
                return false;
            for (OutputRun& run : inner[j])
                if (!put(std::move(run)))
                    return false;
            if (!put({lineFeed(), OutputRole::string}))
                return false;
        }
    }
    return true;
}

QString cellText(const vantor::RESPValue& value)
{
    return fromStd(bytesOf(value));
}

} // namespace

std::vector<OutputLine> renderValue(const vantor::RESPValue& value)
{
    std::vector<OutputLine> lines;
    renderInto(value, lines);
    return lines;
}

std::optional<std::vector<OutputRun>> renderResponse(const QueryResponse& response)
{
    std::vector<OutputRun> out;
    if (!visitResponse(response, [&](OutputRun&& run) {
            out.push_back(std::move(run));
            return true;
        }))
        return std::nullopt;
    return out;
}

bool visitResponse(const QueryResponse& response, const std::function<bool(OutputRun&&)>& put)
{
    if (response.kind == QueryResponse::Kind::simpleError) {
        put({response.message, OutputRole::error});
        return true;
    }
    if (response.results.empty())
        return false;
    if (response.results.size() == 1) {
        const QueryCommandResult& only = response.results.front();
        if (const DravoError* error = only.error())
            put({error->errorDescription(), OutputRole::error});
        else
            emitReply(*only.reply(), put);
        return true;
    }
    for (const QueryCommandResult& result : response.results) {
        QStringList words;
        for (const QByteArray& word : result.words)
            words << QString::fromUtf8(word);
        if (!put({words.join(QLatin1Char(' ')), OutputRole::command}) || !put({lineFeed(), OutputRole::string}))
            return true;
        if (const DravoError* error = result.error()) {
            if (!put({error->errorDescription(), OutputRole::error}))
                return true;
        } else if (!emitReply(*result.reply(), put)) {
            return true;
        }
        if (!put({QStringLiteral("\n\n"), OutputRole::string}))
            return true;
    }
    return true;
}

namespace {

// Strings longer than this count a line per 8 bytes: reading one through is
// work for the background, whatever lines it has.
constexpr std::size_t longString = 65536;

// Adds the lines of a value to `lines`; stops once they pass `enough`.
void addEstimatedLines(const vantor::RESPValue& value, qsizetype enough, qsizetype& lines)
{
    const auto* elements = value.array();
    if (!elements) {
        const std::size_t bytes = value.bytesView().size();
        lines += bytes > longString ? qsizetype(bytes / 8) : 1;
        return;
    }
    lines += std::max<qsizetype>(qsizetype(elements->size()), 1);
    for (const vantor::RESPValue& element : *elements) {
        if (lines > enough)
            return;
        if (element.array() || element.bytesView().size() > longString)
            addEstimatedLines(element, enough, lines);
    }
}

} // namespace

qsizetype estimatedLines(const QueryResponse& response, qsizetype enough)
{
    qsizetype lines = 1;
    for (const QueryCommandResult& result : response.results)
        if (const vantor::RESPValue* reply = result.reply(); reply && lines <= enough)
            addEstimatedLines(*reply, enough, lines);
    return lines;
}

std::optional<QueryTable> tableRows(const QList<QByteArray>& words, const vantor::RESPValue& value)
{
    // The value is only borrowed for the call.
    const auto source = QueryTableSource::of(words, std::shared_ptr<const vantor::RESPValue>(std::shared_ptr<void>(), &value));
    if (!source)
        return std::nullopt;
    QueryTable table;
    table.headers = source->headers();
    table.rows.reserve(std::size_t(source->rowCount()));
    for (qsizetype row = 0; row < source->rowCount(); ++row)
        table.rows.push_back(source->row(row));
    return table;
}

std::optional<QueryTableSource> QueryTableSource::of(const QList<QByteArray>& words,
                                                     std::shared_ptr<const vantor::RESPValue> reply)
{
    const auto* elements = reply ? reply->array() : nullptr;
    if (!elements)
        return std::nullopt;
    if (std::any_of(elements->begin(), elements->end(),
                    [](const vantor::RESPValue& element) { return element.array() != nullptr; }))
        return std::nullopt;
    const QByteArray name = words.isEmpty() ? QByteArray() : words.front();
    QueryTableSource source;
    source.reply_ = std::move(reply);
    const bool withScores = std::any_of(words.begin(), words.end(),
                                        [](const QByteArray& word) { return word.toUpper() == "WITHSCORES"; });
    if (name == "HGETALL") {
        source.pairing_ = Pairing::pairs;
        source.headers_ = {QCoreApplication::translate("QueryOutput", "Field"),
                           QCoreApplication::translate("QueryOutput", "Content")};
    } else if ((name == "ZRANGEBYSCORE" || name == "ZRANGE" || name == "ZREVRANGEBYSCORE" || name == "ZREVRANGE") &&
               withScores) {
        source.pairing_ = Pairing::swappedPairs;
        source.headers_ = {QCoreApplication::translate("QueryOutput", "Score"),
                           QCoreApplication::translate("QueryOutput", "Content")};
    }
    return source;
}

qsizetype QueryTableSource::rowCount() const
{
    const auto count = qsizetype(reply_->array()->size());
    return pairing_ == Pairing::none ? count : (count + 1) / 2;
}

int QueryTableSource::columnCount() const
{
    if (rowCount() == 0)
        return 0;
    return pairing_ == Pairing::none ? 1 : 2;
}

QString QueryTableSource::elementText(std::size_t index) const
{
    const vantor::RESPValue& element = (*reply_->array())[index];
    return element.isNull() ? QString() : cellText(element);
}

QString QueryTableSource::cell(qsizetype row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (pairing_ == Pairing::none)
        return elementText(std::size_t(row));
    // An odd count: the last pair has one element, which fills both cells.
    const std::size_t first = std::size_t(row) * 2;
    const std::size_t second = std::min(first + 1, reply_->array()->size() - 1);
    const bool takeFirst = (column == 0) == (pairing_ == Pairing::pairs);
    return elementText(takeFirst ? first : second);
}

QStringList QueryTableSource::row(qsizetype row) const
{
    QStringList cells;
    for (int column = 0; column < columnCount(); ++column)
        cells << cell(row, column);
    return cells;
}

QJsonValue jsonObject(const vantor::RESPValue& value)
{
    if (const auto* elements = value.array())
        return jsonObjectArray(*elements);
    if (value.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(cellText(value));
}

QJsonArray jsonObjectArray(const std::vector<vantor::RESPValue>& values)
{
    QJsonArray array;
    for (const vantor::RESPValue& value : values)
        array.append(jsonObject(value));
    return array;
}

std::optional<QByteArray> exportData(const vantor::RESPValue& value)
{
    if (const auto bytes = value.data())
        return QByteArray(bytes->data(), qsizetype(bytes->size()));
    if (value.kind() == vantor::RESPValue::Kind::integer)
        return QByteArray::number(qlonglong(*value.intValue()));
    if (const auto* elements = value.array())
        return QJsonDocument(jsonObjectArray(*elements)).toJson(QJsonDocument::Indented);
    return std::nullopt;
}

namespace {

QString joinedRows(qsizetype rowCount, const std::function<QStringList(qsizetype)>& rowAt, QList<int> selected)
{
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    QStringList lines;
    for (int row : selected)
        if (row >= 0 && row < rowCount)
            lines << rowAt(row).join(QLatin1Char(','));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString copiedRowsText(const std::vector<QStringList>& rows, QList<int> selected)
{
    return joinedRows(
        qsizetype(rows.size()), [&](qsizetype row) { return rows[std::size_t(row)]; }, std::move(selected));
}

QString copiedRowsText(const QueryTableSource& table, QList<int> selected)
{
    return joinedRows(
        table.rowCount(), [&](qsizetype row) { return table.row(row); }, std::move(selected));
}

qint64 lineNumberAtIndex(qint64 index, const QString& text)
{
    if (text.isEmpty() || index < 1)
        return 1;
    index = std::min<qint64>(index, text.size());
    auto endsLine = [](char16_t u) { return u == 0x0A || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029; };
    qint64 count = 0;
    qint64 position = 0;
    while (true) {
        // The end of the line that starts at position: after its terminator.
        qint64 end = position;
        while (end < text.size() && !endsLine(text[end].unicode()))
            ++end;
        if (end < text.size()) {
            if (text[end] == QLatin1Char('\r') && end + 1 < text.size() && text[end + 1] == QLatin1Char('\n'))
                end += 2;
            else
                end += 1;
        }
        ++count;
        if (end >= index || end >= text.size())
            break;
        position = end;
    }
    return count + (isLineBreak(text[index - 1]) ? 1 : 0);
}

} // namespace dravo
