// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "model/InPieces.h"
#include "protocol/TextCodec.h"
#include "query/OutputText.h"
#include "query/ReplyLines.h"

#include <QTextCharFormat>

#include <algorithm>

namespace dravo {

using vantor::RESPValue;

namespace {

// An array of more elements than this keeps its count of lines (and the
// first line of each element when they are not all one line); so does one
// whose elements hold more values than `manyValues` in all. Any other array
// is counted when it is read, which stays cheap.
constexpr std::size_t manyElements = 8;
constexpr qsizetype manyValues = 64;
// A string of more bytes than this keeps its count of lines; one of more
// lines than `linesPerStart` keeps where every such run of lines starts.
constexpr std::size_t manyBytes = 4096;
constexpr qsizetype linesPerStart = 32;
// A line of a string of more characters than this keeps its length and a
// byte position every `charactersPerMark` characters, so a part of it is
// made without making the whole.
constexpr qsizetype longLine = 16384;
constexpr qsizetype charactersPerMark = 4096;
// Elements counted between two looks at the cancel flag.
constexpr std::size_t elementsPerLook = 4096;

const QString& lineFeed()
{
    static const QString text = QStringLiteral("\n");
    return text;
}

unsigned char byteAt(std::string_view bytes, std::size_t i)
{
    return static_cast<unsigned char>(bytes[i]);
}

// The length in bytes of the line break that starts at `i`; 0 when none
// does. Every break is a whole character of the bytes' text, whether they
// are UTF-8 or not: the bytes that start one are never inside another.
int breakAt(std::string_view bytes, std::size_t i)
{
    const unsigned char c = byteAt(bytes, i);
    switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
        return 1;
    case 0x0D:
        return i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
    case 0xC2: // U+0085
        return i + 1 < bytes.size() && byteAt(bytes, i + 1) == 0x85 ? 2 : 0;
    case 0xE2: // U+2028, U+2029
        return i + 2 < bytes.size() && byteAt(bytes, i + 1) == 0x80 &&
                       (byteAt(bytes, i + 2) == 0xA8 || byteAt(bytes, i + 2) == 0xA9)
                   ? 3
                   : 0;
    default:
        return 0;
    }
}

// Where the first line break at or after `from` starts and its length;
// (size, 0) when there is none.
std::pair<std::size_t, int> nextBreak(std::string_view bytes, std::size_t from)
{
    for (std::size_t i = from; i < bytes.size(); ++i) {
        const unsigned char c = byteAt(bytes, i);
        if (c > 0x0D && c != 0xC2 && c != 0xE2)
            continue;
        if (const int length = breakAt(bytes, i))
            return {i, length};
    }
    return {bytes.size(), 0};
}

// Whether shownString writes a character as two: a backslash, and a double
// quote in a quoted string.
bool escapedCharacter(unsigned char c, bool quoted)
{
    return c == '\\' || (quoted && c == '"');
}

// How many characters shownString makes of the UTF-8 character that starts
// at `i`: two beyond the 16-bit plane and for an escaped character, \xNN for
// each byte of a hidden control character, one otherwise.
qsizetype shownWidth(std::string_view bytes, std::size_t i, bool quoted)
{
    const unsigned char c = byteAt(bytes, i);
    if (c >= 0x20 && c != 0x7F && c != 0xC2)
        return c >= 0xF0 || escapedCharacter(c, quoted) ? 2 : 1;
    const int control = outputtext::hiddenControlAt(bytes, i);
    return control ? 4 * control : 1;
}

// One step of shownString's scan of bytes that are not all UTF-8: the bytes
// it takes at `i` and the characters it makes of them.
std::pair<std::size_t, qsizetype> scanStep(std::string_view bytes, std::size_t i, bool quoted)
{
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n)
        if (vantor::text::isValidUtf8(bytes.substr(i, n)))
            return {n, shownWidth(bytes, i, quoted)};
    return {1, 4}; // \xNN
}

// How many characters shownString makes of a part of a string that is all
// UTF-8 (`utf8`) or not, without making them.
qsizetype shownLength(std::string_view bytes, bool utf8, bool quoted)
{
    qsizetype characters = 0;
    if (utf8) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if ((byteAt(bytes, i) & 0xC0) != 0x80) // a character starts
                characters += shownWidth(bytes, i, quoted);
        return characters;
    }
    for (std::size_t i = 0; i < bytes.size();) {
        const auto [taken, made] = scanStep(bytes, i, quoted);
        i += taken;
        characters += made;
    }
    return characters;
}

// A byte position every charactersPerMark characters of a long line whose
// bytes start at `begin` of its string.
std::vector<std::pair<qsizetype, qsizetype>> marksOf(std::string_view bytes, std::size_t begin, bool quoted)
{
    std::vector<std::pair<qsizetype, qsizetype>> marks;
    qsizetype characters = 0;
    qsizetype next = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (characters >= next) {
            marks.emplace_back(characters, qsizetype(begin + i));
            next = characters + charactersPerMark;
        }
        const auto [taken, made] = scanStep(bytes, i, quoted);
        i += taken;
        characters += made;
    }
    return marks;
}

// The lines of a text and the break after each ("\n" after the last).
void splitText(const QString& text, std::vector<QString>& lines, std::vector<QString>& breaks)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!outputtext::isLineBreak(text[i]))
            continue;
        const qsizetype length = text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n') ? 2 : 1;
        lines.push_back(text.mid(start, i - start));
        breaks.push_back(text.mid(i, length));
        i += length - 1;
        start = i + 1;
    }
    lines.push_back(text.mid(start));
    breaks.push_back(lineFeed());
}

QString errorText(const RESPValue& value)
{
    const std::string message = value.string().value_or(std::string());
    return outputtext::shownBytes(message);
}

qsizetype textLines(const QString& text)
{
    std::vector<QString> lines;
    std::vector<QString> breaks;
    splitText(text, lines, breaks);
    return qsizetype(lines.size());
}

} // namespace

struct ReplyLines::Line {
    QString prefix;                  // array labels, all of role label
    OutputRole role = OutputRole::string;
    QString text;                    // the rest of the line, unless `string` is set
    const RESPValue* string = nullptr; // else the bytes [begin, end) of this string
    qsizetype stringLine = 0;        // which line of the string
    std::size_t begin = 0;
    std::size_t end = 0;
    bool quoted = false;
    bool utf8 = true;
    QString lineBreak = lineFeed();
};

// Counts the lines of a response and keeps the index on the way.
class ReplyLinesBuilder {
public:
    ReplyLinesBuilder(ReplyLines& lines, const std::atomic<bool>* cancelled) : lines_(lines), cancelled_(cancelled) {}

    struct Count {
        qsizetype lines = 1;
        qsizetype values = 1;
    };

    bool stopped() const { return stopped_; }

    void addText(const QString& text, OutputRole role)
    {
        ReplyLines::Segment segment;
        segment.role = role;
        splitText(text, segment.texts, segment.breaks);
        for (const QString& line : segment.texts)
            note(line.size());
        segment.lines = qsizetype(segment.texts.size());
        add(std::move(segment));
    }
    void addEmptyLines(qsizetype count)
    {
        ReplyLines::Segment segment;
        segment.texts.assign(std::size_t(count), QString());
        segment.breaks.assign(std::size_t(count), lineFeed());
        segment.lines = count;
        add(std::move(segment));
    }
    void addReply(const RESPValue& reply)
    {
        ReplyLines::Segment segment;
        segment.reply = &reply;
        segment.lines = value(reply, 0).lines;
        add(std::move(segment));
    }
    qsizetype lineCount() const { return next_; }

private:
    void add(ReplyLines::Segment&& segment)
    {
        segment.first = next_;
        next_ += segment.lines;
        lines_.segments_.push_back(std::move(segment));
    }
    void note(qsizetype length) { lines_.longest_ = std::max(lines_.longest_, length); }

    // A value whose line objects each start after `prefix` characters of
    // labels.
    Count value(const RESPValue& value, qsizetype prefix)
    {
        switch (value.kind()) {
        case RESPValue::Kind::null:
            note(prefix + 5); // (nil)
            return {};
        case RESPValue::Kind::error: {
            std::vector<QString> texts;
            std::vector<QString> breaks;
            splitText(errorText(value), texts, breaks);
            for (std::size_t i = 0; i < texts.size(); ++i)
                note((i == 0 ? prefix : 0) + texts[i].size());
            return {qsizetype(texts.size()), 1};
        }
        case RESPValue::Kind::array:
            return array(value, prefix);
        default:
            return string(value, prefix);
        }
    }

    Count array(const RESPValue& value, qsizetype prefix)
    {
        const auto& elements = *value.array();
        const std::size_t n = elements.size();
        if (n == 0) {
            note(prefix + 13); // (empty array)
            return {};
        }
        const qsizetype inner = prefix + outputtext::labelWidth(n) + 1;
        ReplyLines::ArrayIndex index;
        bool single = true;
        Count total{0, 1};
        for (std::size_t i = 0; i < n; ++i) {
            if (cancelled_ && i % elementsPerLook == elementsPerLook - 1 && cancelled_->load(std::memory_order_relaxed))
                stopped_ = true;
            if (stopped_)
                return total;
            const Count element = this->value(elements[i], inner);
            if (element.lines != 1 && single) {
                single = false;
                if (n > manyElements) {
                    index.firstLines.reserve(n);
                    for (std::size_t j = 0; j < i; ++j)
                        index.firstLines.push_back(qsizetype(j));
                }
            }
            if (!single && n > manyElements)
                index.firstLines.push_back(total.lines);
            total.lines += element.lines;
            total.values += element.values;
        }
        if (n > manyElements || total.values > manyValues) {
            index.lines = total.lines;
            index.singleLines = single;
            lines_.arrays_.emplace(&value, std::move(index));
        }
        return total;
    }

    Count string(const RESPValue& value, qsizetype prefix)
    {
        if (const auto number = outputtext::shownInteger(value)) {
            note(prefix + QString::number(qlonglong(*number)).size());
            return {};
        }
        const std::string_view bytes = value.bytesView();
        // Most strings are short and plain ASCII without line breaks: one
        // pass tells, and gives their length (quoted).
        if (bytes.size() <= manyBytes) {
            qsizetype length = 0;
            if (std::all_of(bytes.begin(), bytes.end(), [&](char c) {
                    length += escapedCharacter(static_cast<unsigned char>(c), true) ? 2 : 1;
                    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
                })) {
                note(prefix + 2 + length);
                return {};
            }
        }
        const bool utf8 = isUtf8InPieces(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        qsizetype count = 0;
        qsizetype firstLength = 0;
        std::vector<qsizetype> starts;
        std::vector<std::pair<qsizetype, qsizetype>> marks;
        // A line of the string from byte `start` to `end`, of `length`
        // characters, with its marks (used when it is long).
        const auto endLine = [&](std::size_t start, std::size_t end, qsizetype length) {
            if (count % linesPerStart == 0)
                starts.push_back(qsizetype(start));
            if (count == 0)
                firstLength = length;
            else
                note(length);
            if (length > longLine)
                lines_.longLines_.emplace(std::pair(&value, count), ReplyLines::LongLine{length, qsizetype(end), marks});
            ++count;
        };
        if (utf8) {
            // One pass over the bytes: breaks, lengths and marks, as the
            // lines of a string of several show (unquoted).
            std::size_t start = 0;
            qsizetype length = 0;
            qsizetype nextMark = 0;
            bool quotes = false;
            for (std::size_t i = 0; i < bytes.size();) {
                const unsigned char c = byteAt(bytes, i);
                if (c <= 0x0D || c == 0xC2 || c == 0xE2) {
                    if (const int breakLength = breakAt(bytes, i)) {
                        endLine(start, i, length);
                        start = i += std::size_t(breakLength);
                        length = 0;
                        nextMark = 0;
                        marks.clear();
                        continue;
                    }
                }
                if ((c & 0xC0) != 0x80) { // a character starts
                    if (length >= nextMark) {
                        marks.emplace_back(length, qsizetype(i));
                        nextMark = length + charactersPerMark;
                    }
                    length += shownWidth(bytes, i, false);
                    quotes = quotes || c == '"';
                }
                ++i;
            }
            if (count == 0 && quotes) {
                // One line, quoted: its double quotes are escaped.
                length = shownLength(bytes, true, true);
                marks = length > longLine ? marksOf(bytes, 0, true) : std::vector<std::pair<qsizetype, qsizetype>>();
            }
            endLine(start, bytes.size(), length);
        } else {
            for (std::size_t start = 0;;) {
                const auto [end, breakLength] = nextBreak(bytes, start);
                const std::string_view part = bytes.substr(start, end - start);
                const bool quoted = start == 0 && breakLength == 0;
                const qsizetype length = shownLength(part, false, quoted);
                marks = length > longLine ? marksOf(part, start, quoted) : std::vector<std::pair<qsizetype, qsizetype>>();
                endLine(start, end, length);
                if (breakLength == 0)
                    break;
                start = end + std::size_t(breakLength);
            }
        }
        // The first line follows the labels; a string of one line is quoted.
        note(prefix + firstLength + (count == 1 ? 2 : 0));
        if (count > linesPerStart || bytes.size() > manyBytes) {
            if (count <= linesPerStart)
                starts.clear();
            starts.shrink_to_fit();
            lines_.strings_.emplace(&value, ReplyLines::StringIndex{count, utf8, std::move(starts)});
        }
        return {count, 1};
    }

    ReplyLines& lines_;
    const std::atomic<bool>* cancelled_;
    bool stopped_ = false;
    qsizetype next_ = 0;
};

std::shared_ptr<const ReplyLines> ReplyLines::make(std::shared_ptr<const QueryResponse> response, const Colours& colours,
                                                   const std::atomic<bool>* cancelled)
{
    if (!response || (response->kind == QueryResponse::Kind::success && response->results.empty()))
        return nullptr;
    std::shared_ptr<ReplyLines> lines(new ReplyLines);
    lines->response_ = response;
    lines->colours_ = colours;
    ReplyLinesBuilder builder(*lines, cancelled);
    if (response->kind == QueryResponse::Kind::simpleError) {
        builder.addText(response->message, OutputRole::error);
    } else if (response->results.size() == 1) {
        const QueryCommandResult& only = response->results.front();
        if (const DravoError* error = only.error()) {
            builder.addText(error->errorDescription(), OutputRole::error);
        } else {
            builder.addReply(*only.reply());
            builder.addEmptyLines(1);
        }
    } else {
        for (const QueryCommandResult& result : response->results) {
            builder.addText(outputtext::commandLine(result.words), OutputRole::command);
            if (const DravoError* error = result.error()) {
                builder.addText(error->errorDescription(), OutputRole::error);
                builder.addEmptyLines(1);
            } else {
                builder.addReply(*result.reply());
                builder.addEmptyLines(2);
            }
            if (builder.stopped())
                break;
        }
        builder.addEmptyLines(1);
    }
    if (builder.stopped())
        return nullptr;
    lines->lineCount_ = builder.lineCount();
    return lines;
}

ReplyLines::Line ReplyLines::lineAt(qsizetype line) const
{
    Line out;
    if (line < 0 || line >= lineCount_)
        return out;
    const auto segment = std::prev(std::upper_bound(segments_.begin(), segments_.end(), line,
                                                    [](qsizetype at, const Segment& s) { return at < s.first; }));
    const qsizetype local = line - segment->first;
    if (!segment->reply) {
        out.role = segment->role;
        out.text = segment->texts[std::size_t(local)];
        out.lineBreak = segment->breaks[std::size_t(local)];
        return out;
    }
    locate(*segment->reply, local, out);
    return out;
}

qsizetype ReplyLines::linesOf(const RESPValue& value) const
{
    switch (value.kind()) {
    case RESPValue::Kind::null:
        return 1;
    case RESPValue::Kind::error:
        return textLines(errorText(value));
    case RESPValue::Kind::array: {
        if (const auto found = arrays_.find(&value); found != arrays_.end())
            return found->second.lines;
        qsizetype lines = 0;
        for (const RESPValue& element : *value.array())
            lines += linesOf(element);
        return std::max<qsizetype>(lines, 1);
    }
    default:
        break;
    }
    if (outputtext::shownInteger(value))
        return 1;
    if (const auto found = strings_.find(&value); found != strings_.end())
        return found->second.lines;
    const std::string_view bytes = value.bytesView();
    qsizetype lines = 1;
    for (auto [end, length] = nextBreak(bytes, 0); length; std::tie(end, length) = nextBreak(bytes, end + length))
        ++lines;
    return lines;
}

// Fills in `out` for a line of a value's text; gives whether the line is in
// the value's first line object, and whether it goes on from the line before
// (a later line of a string, at the left margin without labels).
std::pair<bool, bool> ReplyLines::locate(const RESPValue& value, qsizetype line, Line& out) const
{
    switch (value.kind()) {
    case RESPValue::Kind::null:
        out.role = OutputRole::nil;
        out.text = QStringLiteral("(nil)");
        return {true, false};
    case RESPValue::Kind::error: {
        std::vector<QString> texts;
        std::vector<QString> breaks;
        splitText(errorText(value), texts, breaks);
        const auto at = std::size_t(std::clamp<qsizetype>(line, 0, qsizetype(texts.size()) - 1));
        out.role = OutputRole::error;
        out.text = texts[at];
        out.lineBreak = breaks[at];
        return {true, at > 0};
    }
    case RESPValue::Kind::array: {
        const auto& elements = *value.array();
        const std::size_t n = elements.size();
        if (n == 0) {
            out.role = OutputRole::nil;
            out.text = QStringLiteral("(empty array)");
            return {true, false};
        }
        std::size_t i = 0;
        qsizetype local = line;
        const auto found = arrays_.find(&value);
        if (found != arrays_.end() && found->second.singleLines) {
            i = std::size_t(std::clamp<qsizetype>(line, 0, qsizetype(n) - 1));
            local = 0;
        } else if (found != arrays_.end() && !found->second.firstLines.empty()) {
            const auto& firsts = found->second.firstLines;
            i = std::size_t(std::upper_bound(firsts.begin(), firsts.end(), line) - firsts.begin() - 1);
            local = line - firsts[i];
        } else {
            for (; i + 1 < n; ++i) {
                const qsizetype lines = linesOf(elements[i]);
                if (local < lines)
                    break;
                local -= lines;
            }
        }
        const auto [first, continued] = locate(elements[i], local, out);
        if (!continued) {
            const qsizetype width = outputtext::labelWidth(n);
            out.prefix.prepend(first ? outputtext::itemLabel(i, width) : QString(width + 1, QLatin1Char(' ')));
        }
        return {i == 0 && first, continued};
    }
    default:
        break;
    }
    if (const auto number = outputtext::shownInteger(value)) {
        out.role = OutputRole::integer;
        out.text = QString::number(qlonglong(*number));
        return {true, false};
    }
    const std::string_view bytes = value.bytesView();
    const auto found = strings_.find(&value);
    const StringIndex* index = found != strings_.end() ? &found->second : nullptr;
    out.role = OutputRole::string;
    out.string = &value;
    out.stringLine = line;
    out.utf8 = index ? index->utf8 : isUtf8InPieces(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (index && index->lines == 1) {
        out.quoted = true;
        out.end = bytes.size();
        return {true, false};
    }
    // From the nearest start kept, line by line; a long line's end is known.
    const auto endOf = [&](std::size_t start, qsizetype at) {
        if (!longLines_.empty()) {
            if (const auto known = longLines_.find({&value, at}); known != longLines_.end()) {
                const auto end = std::size_t(known->second.end);
                return std::pair(end, end < bytes.size() ? breakAt(bytes, end) : 0);
            }
        }
        return nextBreak(bytes, start);
    };
    std::size_t start = 0;
    qsizetype at = 0;
    if (index && !index->starts.empty()) {
        const auto k = std::min(std::size_t(line / linesPerStart), index->starts.size() - 1);
        start = std::size_t(index->starts[k]);
        at = qsizetype(k) * linesPerStart;
    }
    auto [end, length] = endOf(start, at);
    if (start == 0 && length == 0) {
        out.quoted = true;
        out.end = bytes.size();
        return {true, false};
    }
    while (at < line && length) {
        start = end + std::size_t(length);
        ++at;
        std::tie(end, length) = endOf(start, at);
    }
    out.stringLine = at;
    out.begin = start;
    out.end = end;
    if (length)
        out.lineBreak = QString::fromUtf8(bytes.data() + end, length);
    return {true, at > 0};
}

qsizetype ReplyLines::bodyLength(const Line& line) const
{
    if (!line.string)
        return line.text.size();
    const qsizetype quotes = line.quoted ? 2 : 0;
    if (!longLines_.empty())
        if (const auto known = longLines_.find({line.string, line.stringLine}); known != longLines_.end())
            return known->second.length + quotes;
    return shownLength(line.string->bytesView().substr(line.begin, line.end - line.begin), line.utf8, line.quoted) +
           quotes;
}

// Characters [from, to) of what follows a line's labels.
QString ReplyLines::bodyText(const Line& line, qsizetype from, qsizetype to) const
{
    if (from >= to)
        return {};
    if (!line.string)
        return line.text.mid(from, to - from);
    const qsizetype quote = line.quoted ? 1 : 0;
    const qsizetype length = bodyLength(line) - 2 * quote;
    const qsizetype innerFrom = std::clamp<qsizetype>(from - quote, 0, length);
    const qsizetype innerTo = std::clamp<qsizetype>(to - quote, 0, length);
    QString out;
    if (quote && from == 0)
        out += QLatin1Char('"');
    if (innerFrom < innerTo) {
        const std::string_view bytes = line.string->bytesView();
        const auto known = longLines_.empty() ? longLines_.end() : longLines_.find({line.string, line.stringLine});
        const auto part = [&](std::string_view shown, qsizetype partFrom, qsizetype partTo) {
            return outputtext::shownString(shown, line.quoted).mid(partFrom, partTo - partFrom);
        };
        if (known == longLines_.end()) {
            out += part(bytes.substr(line.begin, line.end - line.begin), innerFrom, innerTo);
        } else {
            // From the last mark before the part: at most three bytes make a
            // character, so the bytes cut after the part never reach into it.
            const auto& marks = known->second.marks;
            const auto mark = std::prev(std::upper_bound(marks.begin(), marks.end(), innerFrom,
                                                         [](qsizetype at, const auto& m) { return at < m.first; }));
            const auto begin = std::size_t(mark->second);
            const std::size_t end = std::min(line.end, begin + std::size_t(innerTo - mark->first) * 3 + 4);
            out += part(bytes.substr(begin, end - begin), innerFrom - mark->first, innerTo - mark->first);
        }
    }
    if (quote && to == length + 2)
        out += QLatin1Char('"');
    return out;
}

qsizetype ReplyLines::lineLength(qsizetype line) const
{
    const Line at = lineAt(line);
    return at.prefix.size() + bodyLength(at);
}

QString ReplyLines::text(qsizetype line, qsizetype from, qsizetype count) const
{
    const Line at = lineAt(line);
    const qsizetype prefix = at.prefix.size();
    const qsizetype total = prefix + bodyLength(at);
    from = std::clamp<qsizetype>(from, 0, total);
    const qsizetype to = count < 0 ? total : std::min(total, from + count);
    QString out;
    if (from < prefix)
        out = at.prefix.mid(from, std::min(to, prefix) - from);
    if (to > prefix)
        out += bodyText(at, std::max(from, prefix) - prefix, to - prefix);
    return out;
}

QString ReplyLines::lineBreak(qsizetype line) const
{
    return lineAt(line).lineBreak;
}

std::vector<OutputSpan> ReplyLines::spans(qsizetype line) const
{
    const Line at = lineAt(line);
    std::vector<OutputSpan> spans;
    const qsizetype prefix = at.prefix.size();
    if (prefix > 0)
        spans.push_back({0, prefix, OutputRole::label});
    if (const qsizetype body = bodyLength(at); body > 0)
        spans.push_back({prefix, body, at.role});
    return spans;
}

QList<QTextLayout::FormatRange> ReplyLines::formats(qsizetype line, qsizetype from, const QString& shown,
                                                   const QPalette& palette) const
{
    QList<QTextLayout::FormatRange> ranges;
    if (!colours_)
        return ranges;
    const qsizetype to = from + shown.size();
    for (const OutputSpan& span : spans(line)) {
        const QColor colour = colours_(span.role, palette);
        const qsizetype start = std::max(span.start, from);
        const qsizetype end = std::min(span.start + span.length, to);
        if (!colour.isValid() || start >= end)
            continue;
        QTextLayout::FormatRange range;
        range.start = int(start - from);
        range.length = int(end - start);
        range.format.setForeground(colour);
        ranges << range;
    }
    return ranges;
}

std::size_t ReplyLines::indexBytes() const
{
    std::size_t bytes = sizeof(*this) + segments_.capacity() * sizeof(Segment);
    for (const Segment& segment : segments_)
        for (const QString& text : segment.texts)
            bytes += std::size_t(text.capacity()) * 2;
    constexpr std::size_t node = 64; // a hash or tree node with its key
    for (const auto& [value, index] : arrays_)
        bytes += node + sizeof(index) + index.firstLines.capacity() * sizeof(qsizetype);
    for (const auto& [value, index] : strings_)
        bytes += node + sizeof(index) + index.starts.capacity() * sizeof(qsizetype);
    for (const auto& [key, known] : longLines_)
        bytes += node + sizeof(known) + known.marks.capacity() * sizeof(known.marks[0]);
    bytes += (arrays_.bucket_count() + strings_.bucket_count()) * sizeof(void*);
    return bytes;
}

} // namespace dravo
