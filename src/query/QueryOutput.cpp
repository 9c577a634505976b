// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "model/CommandText.h"
#include "protocol/TextCodec.h"
#include "query/QueryOutput.h"
#include "query/OutputText.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <algorithm>

namespace dravo {

namespace outputtext {

// Seven code units count: LF, VT, FF, CR, NEL and the two Unicode separators. isHiddenControl
// leaves the control characters among these unhidden, so a break stays a real break in shown text
// and hasLineBreak can find it there.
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
    // A leading mark is cut off and put back by hand as U+FEFF, so the decoded text has it whether
    // the bytes are a whole value or one run of it.
    if (bytes.substr(0, 3) != "\xef\xbb\xbf")
        return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return QChar(0xFEFF) + QString::fromUtf8(bytes.data() + 3, qsizetype(bytes.size() - 3));
}

} // namespace

// Covers the C0 controls except tab and 0x0A to 0x0D, then DEL, then the C1 controls except NEL
// (U+0085), which isLineBreak treats as a line break.
bool isHiddenControl(char32_t c)
{
    if (c < 0x20)
        return c != 0x09 && (c < 0x0A || c > 0x0D); // tab and the line breaks show
    return c == 0x7F || (c >= 0x80 && c <= 0x9F && c != 0x85);
}

// Gives the byte length of the hidden control that starts at i: 1 for an ASCII one, 2 for a C1
// one, 0 for none. The index must be inside the bytes. After the lead byte C2 the second byte
// equals the code point, so C2 9B is tested as 0x9B and gives 2, while C2 85 gives 0.
int hiddenControlAt(std::string_view bytes, std::size_t i)
{
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80)
        return isHiddenControl(c) ? 1 : 0;
    if (c == 0xC2 && i + 1 < bytes.size())
        return isHiddenControl(static_cast<unsigned char>(bytes[i + 1])) ? 2 : 0; // C2 80..BF: U+0080..U+00BF
    return 0;
}

namespace {

// Walks bytes as they show: `text(part)` for a run shown as its UTF-8
// text, `escaped(part, control)` for bytes each shown as \xNN: one hidden
// control character (`control`), or one byte that is not part of UTF-8.
// Either returns false to stop.
template <class Text, class Escaped>
void walkShown(std::string_view bytes, Text&& text, Escaped&& escaped)
{
    std::size_t runStart = 0;
    // Hands over the pending run. An empty run counts as success without a call, so `text` is
    // never given an empty part.
    const auto flush = [&](std::size_t end) { return end <= runStart || text(bytes.substr(runStart, end - runStart)); };
    // Valid UTF-8 needs a search for controls only, which can go byte by byte. "a", 01, "b" gives
    // text("a"), escaped(01, true), text("b").
    if (vantor::text::isValidUtf8(bytes)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            // A hidden control can start only with a byte below 0x20, with 7F or with C2; other
            // bytes, continuation bytes included, stay in the current run.
            if (c >= 0x20 && c != 0x7F && c != 0xC2)
                continue;
            if (const int length = hiddenControlAt(bytes, i)) {
                if (!flush(i) || !escaped(bytes.substr(i, std::size_t(length)), true))
                    return;
                // The loop's own increment takes the last byte of the control, hence the minus
                // one.
                i += std::size_t(length) - 1;
                runStart = i + 1;
            }
        }
        // With nothing hidden, this is the single call and its part is as long as the input;
        // shownBytes and keptBytes rely on that to assign instead of append.
        flush(bytes.size());
        return;
    }
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t length = 0;
        // Finds the shortest valid sequence at i; UTF-8 needs four bytes at most. If none is
        // valid, length stays 0 and one byte is escaped, after which the search resumes at the
        // next byte: a cut-off E2 82 at the end becomes \xe2\x82.
        for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
            if (vantor::text::isValidUtf8(bytes.substr(i, n))) {
                length = n;
                break;
            }
        }
        // Both lengths must agree, because hiddenControlAt looks at the byte after C2 without
        // checking that it is a continuation byte. For C2 01 it answers 2, but no valid sequence
        // starts there, so C2 is escaped alone as a byte outside UTF-8.
        const bool control = length && std::size_t(hiddenControlAt(bytes, i)) == length;
        if (length && !control) {
            i += length;
            continue;
        }
        if (!flush(i) || !escaped(bytes.substr(i, control ? length : 1), control))
            return;
        i += control ? length : 1;
        runStart = i;
    }
    flush(i);
}

void appendEscapes(QString& out, std::string_view part)
{
    // The cast to unsigned char comes first because a plain char may be signed: FF would otherwise
    // widen to ffffffff. Two zero-padded lower-case digits are written, so byte 07 becomes \x07.
    for (const char byte : part)
        out += QStringLiteral("\\x%1").arg(uint(static_cast<unsigned char>(byte)), 2, 16, QLatin1Char('0'));
}

} // namespace

// Backslashes already in the bytes are left single, so the four characters \x07 and the byte 07
// look the same here. shownString doubles them where the two must stay distinct.
QString shownBytes(std::string_view bytes)
{
    QString shown;
    walkShown(
        bytes,
        [&](std::string_view part) {
            // A part as long as the input is the whole of it, so the decoded string is moved in
            // rather than copied onto an empty one.
            if (part.size() == bytes.size())
                shown = utf8Text(part);
            else
                shown += utf8Text(part);
            return true;
        },
        [&](std::string_view part, bool) {
            if (shown.isEmpty())
                shown.reserve(qsizetype(bytes.size()) + 8);
            appendEscapes(shown, part);
            return true;
        });
    return shown;
}

// Like shownBytes, but a backslash of the value is doubled, and with `quoted` a double quote gets
// a backslash before it, so that the text can stand between quotes.
QString shownString(std::string_view bytes, bool quoted)
{
    // With no character to protect, the result equals that of shownBytes, which avoids the
    // replacements below.
    if (bytes.find('\\') == std::string_view::npos && (!quoted || bytes.find('"') == std::string_view::npos))
        return shownBytes(bytes);
    QString shown;
    shown.reserve(qsizetype(bytes.size()) + 8);
    walkShown(
        bytes,
        [&](std::string_view part) {
            QString text = utf8Text(part);
            // Backslashes must be doubled before quotes are escaped; the other order would double
            // the backslash just added for a quote. The \xNN escapes are appended separately, so
            // theirs stay single: a backslash followed by byte 07 shows as \\\x07.
            text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
            if (quoted)
                text.replace(QLatin1Char('"'), QLatin1String("\\\""));
            shown += text;
            return true;
        },
        [&](std::string_view part, bool) {
            appendEscapes(shown, part);
            return true;
        });
    return shown;
}

// Differs from shownBytes in the controls: a hidden control is kept as the character itself, and a
// byte that is not part of UTF-8 is still written as \xNN, since a QString cannot hold it
// otherwise.
QString keptBytes(std::string_view bytes)
{
    QString kept;
    walkShown(
        bytes,
        [&](std::string_view part) {
            if (part.size() == bytes.size())
                kept = utf8Text(part);
            else
                kept += utf8Text(part);
            return true;
        },
        [&](std::string_view part, bool control) {
            if (control)
                kept += QString::fromUtf8(part.data(), qsizetype(part.size()));
            else
                appendEscapes(kept, part);
            return true;
        });
    return kept;
}

QString commandLine(const QList<QByteArray>& words)
{
    QString line;
    for (const QByteArray& word : words) {
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += consoleArgumentText(word);
    }
    return line;
}

// Decides whether a reply shows as a number. An integer reply does; another reply does when
// writing its number out again gives exactly its bytes. "42" passes, whereas "042" or "+42" does
// not match "42" and stays a string, so no character of the value is lost.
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

// Right-aligns the one-based number. The width must come from labelWidth for a size greater than
// index, or the padding would be negative. With 12 elements the width is 3: index 0 gives " 1) "
// and index 11 gives "12) ", both width + 1 characters long.
QString itemLabel(std::size_t index, qsizetype width)
{
    const QString number = QString::number(qulonglong(index + 1));
    QString label(width - 1 - number.size(), QLatin1Char(' '));
    label += number;
    label += QLatin1String(") ");
    return label;
}

// The digits of the largest number plus one for the parenthesis; the space after it is not
// counted, which is why indents are width + 1 long.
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
    // A value that has no string form gives empty bytes rather than a failure.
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

// Appends the lines of a value to `lines` without clearing it. Arrays recurse and put a label
// before the lines of each element, so labels add up with depth: [["a","b"],"c"] gives `1) 1)
// "a"`, then `   2) "b"`, then `2) "c"`.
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
        // As long as a label from itemLabel, so the later lines of an element start under its
        // first.
        const QString indent(width + 1, QLatin1Char(' '));
        std::vector<OutputLine> inner;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            // The buffer is reused between elements; since renderInto appends, leftovers would
            // show up again under the next label.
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
    // Reached by integers and both string kinds. A string that reads exactly as an integer is
    // shown like one, without quotes.
    if (const auto number = integerOf(value)) {
        lines.push_back({{QString::number(qlonglong(*number)), OutputRole::integer}});
        return;
    }
    const std::string bytes = bytesOf(value);
    const QString text = outputtext::shownString(bytes, false);
    // Text with a break is shown as it is, without quotes and with its own quotes unescaped. It
    // stays one run in one OutputLine, so an OutputLine may span several lines on screen.
    if (hasLineBreak(text))
        lines.push_back({{text, OutputRole::string}});
    else
        lines.push_back({{QLatin1Char('"') + outputtext::shownString(bytes, true) + QLatin1Char('"'), OutputRole::string}});
}

using Emit = std::function<bool(OutputRun&&)>;

const QString& lineFeed()
{
    static const QString text = QStringLiteral("\n");
    return text;
}

// Moves the runs out of `lines` and adds the line feeds that renderInto leaves out. False means
// that `put` asked to stop.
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
    // A single value or an empty array has few lines, so it is rendered whole first.
    if (!elements || elements->empty())
        return emitLines(renderValue(value), put);
    // Labels and indents are built just as in renderInto, so the output is the same. The
    // difference is that each outer element is rendered when its turn comes: once `put` returns
    // false, the remaining elements cost nothing. A nested array is still rendered whole.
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

// Shown form without quotes: hidden controls and stray bytes are escaped and backslashes doubled,
// but double quotes stay as they are.
QString cellText(const vantor::RESPValue& value)
{
    return outputtext::shownString(bytesOf(value), false);
}

// A value's text as copies and exports keep it.
QString keptText(const vantor::RESPValue& value)
{
    return outputtext::keptBytes(bytesOf(value));
}

} // namespace

std::vector<OutputLine> renderValue(const vantor::RESPValue& value)
{
    std::vector<OutputLine> lines;
    renderInto(value, lines);
    return lines;
}

// Collects every run, as its `put` never stops. Empty exactly when visitResponse finds nothing to
// show.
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

// False means that the response has no results and is not a simple error. A stop requested by
// `put` still returns true, so a caller that needs to know about it must remember it in its own
// callback.
bool visitResponse(const QueryResponse& response, const std::function<bool(OutputRun&&)>& put)
{
    if (response.kind == QueryResponse::Kind::simpleError) {
        put({response.message, OutputRole::error});
        return true;
    }
    if (response.results.empty())
        return false;
    // A lone command shows its reply or error without repeating the command. With several, each
    // block starts with its command line so that replies can be told apart.
    if (response.results.size() == 1) {
        const QueryCommandResult& only = response.results.front();
        if (const DravoError* error = only.error())
            put({error->errorDescription(), OutputRole::error});
        else
            emitReply(*only.reply(), put);
        return true;
    }
    for (const QueryCommandResult& result : response.results) {
        if (!put({outputtext::commandLine(result.words), OutputRole::command}) || !put({lineFeed(), OutputRole::string}))
            return true;
        // A result without an error must hold a reply, which is dereferenced unchecked. The reply
        // brings its own closing line feed, the error message does not; the two line feeds below
        // follow either.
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
        // A string of 80,000 bytes counts as 10,000 lines, one of exactly 65,536 bytes as a single
        // line.
        lines += bytes > longString ? qsizetype(bytes / 8) : 1;
        return;
    }
    // An empty array still shows one line. The whole size is added before any element is looked
    // at, so a huge array passes `enough` at once and its elements are not walked.
    lines += std::max<qsizetype>(qsizetype(elements->size()), 1);
    for (const vantor::RESPValue& element : *elements) {
        if (lines > enough)
            return;
        // Short elements were counted with the size above. A nested array is counted there and
        // again by its own elements, so the estimate may run high: three elements, one of them an
        // array of four, give 7 for 6 shown lines.
        if (element.array() || element.bytesView().size() > longString)
            addEstimatedLines(element, enough, lines);
    }
}

} // namespace

// Cheap measure of how much a response has to render, without rendering it. Counting stops soon
// after `enough` is passed, so a larger result means just "more than enough" and is not a total.
// Results with an error add no lines for their message.
qsizetype estimatedLines(const QueryResponse& response, qsizetype enough)
{
    qsizetype lines = 1;
    for (const QueryCommandResult& result : response.results) {
        if (const vantor::RESPValue* reply = result.reply(); reply && lines <= enough)
            addEstimatedLines(*reply, enough, lines);
        // A run of several shows each command too, written out word by word
        // as the console reads it: a long one counts as a long string.
        if (response.results.size() > 1 && lines <= enough) {
            // Eight extra bytes a word allow for separators and quoting, so a command with very
            // many short words counts as long too.
            std::size_t bytes = 0;
            for (const QByteArray& word : result.words)
                bytes += std::size_t(word.size()) + 8;
            if (bytes > longString)
                lines += qsizetype(bytes / 8);
        }
    }
    return lines;
}

// Copies each cell out of the source, so the returned table does not depend on `value` living on.
// Empty when QueryTableSource::of refuses the reply.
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

// Accepts an array without nested arrays, since a cell holds one piece of text; a null reply or
// another kind gives nothing. An empty array is accepted and yields no rows or columns. The source
// shares ownership of the reply and makes cell text on demand.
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
    // The option may stand at any position and in any letter case, whereas the command name is
    // compared exactly, in capitals.
    const bool withScores = std::any_of(words.begin(), words.end(),
                                        [](const QByteArray& word) { return word.toUpper() == "WITHSCORES"; });
    if (name == "HGETALL") {
        source.pairing_ = Pairing::pairs;
        source.headers_ = {QCoreApplication::translate("QueryOutput", "Field"),
                           QCoreApplication::translate("QueryOutput", "Content")};
    } else if ((name == "ZRANGEBYSCORE" || name == "ZRANGE" || name == "ZREVRANGEBYSCORE" || name == "ZREVRANGE") &&
               withScores) {
        // The server sends member, then score, while the headers put the score first; cell swaps
        // the two.
        source.pairing_ = Pairing::swappedPairs;
        source.headers_ = {QCoreApplication::translate("QueryOutput", "Score"),
                           QCoreApplication::translate("QueryOutput", "Content")};
    }
    return source;
}

// Pairs round up, so an odd last element keeps a row: 5 elements give 3 rows.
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

// A null element gives an empty cell, not the "(nil)" of the text output. The index is not checked
// here; cell does that.
QString QueryTableSource::elementText(std::size_t index, Text text) const
{
    const vantor::RESPValue& element = (*reply_->array())[index];
    if (element.isNull())
        return QString();
    return text == Text::kept ? keptText(element) : cellText(element);
}

QString QueryTableSource::cell(qsizetype row, int column, Text text) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    if (pairing_ == Pairing::none)
        return elementText(std::size_t(row), text);
    // An odd count: the last pair has one element, which fills both cells.
    const std::size_t first = std::size_t(row) * 2;
    // With 5 elements, row 2 has first = 4, and second is held at 4 instead of reading past the
    // end.
    const std::size_t second = std::min(first + 1, reply_->array()->size() - 1);
    // In plain pairs column 0 takes the first element and column 1 the second; in swapped pairs
    // both comparisons turn round, so column 0 takes the second.
    const bool takeFirst = (column == 0) == (pairing_ == Pairing::pairs);
    return elementText(takeFirst ? first : second, text);
}

// A row out of range still gives columnCount() cells, all empty, because cell answers each with an
// empty string.
QStringList QueryTableSource::row(qsizetype row, Text text) const
{
    QStringList cells;
    for (int column = 0; column < columnCount(); ++column)
        cells << cell(row, column, text);
    return cells;
}

// Recurses with jsonObjectArray, so nested arrays keep their shape. Whatever is neither an array
// nor null becomes a JSON string, integers included.
QJsonValue jsonObject(const vantor::RESPValue& value)
{
    if (const auto* elements = value.array())
        return jsonObjectArray(*elements);
    if (value.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(keptText(value));
}

QJsonArray jsonObjectArray(const std::vector<vantor::RESPValue>& values)
{
    QJsonArray array;
    for (const vantor::RESPValue& value : values)
        array.append(jsonObject(value));
    return array;
}

// The first form that applies wins. Bytes go out untouched, without the \xNN escapes that strings
// inside an array get through keptText; an integer becomes its decimal digits and an array
// indented JSON.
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

// The rows come out in table order, whatever the order of selection. The list is taken by value
// because it is sorted and trimmed here.
QString joinedRows(qsizetype rowCount, const std::function<QStringList(qsizetype)>& rowAt, QList<int> selected)
{
    std::sort(selected.begin(), selected.end());
    // std::unique removes just neighbouring duplicates, so the sort must come first: {3, 1, 3}
    // becomes {1, 3}.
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
    // Asks for the kept text, so a copy holds the real control characters and single backslashes
    // instead of the escapes shown in the cells.
    return joinedRows(
        table.rowCount(), [&](qsizetype row) { return table.row(row, QueryTableSource::Text::kept); },
        std::move(selected));
}

// One-based number of the line on which a caret after `index` UTF-16 units stands. In "a\nb",
// index 1 gives 1, while 2 and 3 give 2.
qint64 lineNumberAtIndex(qint64 index, const QString& text)
{
    // An index below 1 must leave here, since the last line reads text[index - 1].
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
            // CR LF ends one line, not two; both units are skipped together.
            if (text[end] == QLatin1Char('\r') && end + 1 < text.size() && text[end + 1] == QLatin1Char('\n'))
                end += 2;
            else
                end += 1;
        }
        ++count;
        // Stops at the line that contains the unit before the caret, its terminator included.
        if (end >= index || end >= text.size())
            break;
        position = end;
    }
    // When that unit is a break, the caret already stands at the start of the next line. For "a\n"
    // and index 2 the loop counts 1 and this adds 1, although no text follows the break.
    return count + (isLineBreak(text[index - 1]) ? 1 : 0);
}

} // namespace dravo
