/*
 * Turns tokenized console text into commands and writes argument bytes back as console text.
 * groupCommands folds the nodes into records with positions and arguments, from which
 * selectCommands picks those a selection touches. In the other direction, consoleArgument tests
 * candidate spellings by running them through the tokenizer and groupCommands again. For masking,
 * commandWords finds where each word stands, maskSecretArguments decides which ones to hide, and
 * the text is edited at those places. Positions are running sums of node lengths, in characters,
 * so each node must be counted, blanks and quotes included.
 */
#include "query/QueryCommands.h"

#include <QStringDecoder>

#include <tuple>

namespace dravo {

// For display only: bytes that are not UTF-8 become replacement characters, so the result can't be
// turned back into the arguments.
QStringList SelectedCommand::argumentTexts() const
{
    QStringList texts;
    texts.reserve(arguments.size());
    for (const QByteArray& argument : arguments)
        texts.append(QString::fromUtf8(argument));
    return texts;
}

// Walks the nodes once, with each command node opening a new record. Nodes before the first
// command only advance the position; whatever they put into args is dropped.
std::vector<RawCommandPosition> groupCommands(const std::vector<Node>& nodes)
{
    std::vector<RawCommandPosition> records;
    qint64 position = 0;
    bool inArgument = false; // the last node added text to an argument
    bool inQuote = false;    // between an opening and a closing quote
    QList<QByteArray> args;
    for (const Node& node : nodes) {
        if (node.token.kind == Token::Kind::command)
            args.clear();
        else if (!records.empty())
            args = std::move(records.back().arguments);
        else
            args.clear();
        // The arguments were moved out of the last record above, and are moved back after the
        // switch. A path that skipped the second move would lose the command's arguments.
        const qint64 before = position;
        switch (node.token.kind) {
        case Token::Kind::command:
            // A quote right after the name continues it (get"x" sends getx).
            inArgument = true;
            inQuote = false;
            // The name is argument 0, in upper case.
            args = {node.token.text.toUpper().toUtf8()};
            break;
        case Token::Kind::string:
        case Token::Kind::escapedChar: {
            // A string node carries text, while an escape carries raw bytes, which need not be
            // UTF-8 by themselves.
            const QByteArray bytes = node.token.kind == Token::Kind::string ? node.token.text.toUtf8()
                                                                            : node.token.bytes;
            if (inArgument && !args.isEmpty())
                args.last().append(bytes);
            else
                args.append(bytes);
            inArgument = true;
            break;
        }
        case Token::Kind::quote:
            // An even number of quote characters opens and closes within the one node, so inQuote
            // stays as it is: SET a "" gives the three arguments SET, a and an empty one.
            if (node.length % 2 == 0) {
                // An empty quoted text: an argument of its own unless it
                // follows argument text directly (a"" is "a").
                if (!inArgument)
                    args.append(QByteArray());
                inArgument = false;
            } else if (!inQuote) {
                // An opening quote directly after argument text continues
                // that argument.
                inQuote = true;
            } else {
                // Closing ends the argument, so that the next text or empty pair starts a new one.
                inQuote = false;
                inArgument = false;
            }
            break;
        case Token::Kind::whitespace:
        case Token::Kind::newline:
            inArgument = false;
            break;
        }
        position += node.length;
        if (node.token.kind == Token::Kind::command) {
            records.push_back({before, position, std::move(args), true});
        } else if (!records.empty()) {
            // Blanks after a command count towards its range until a line break. In "GET a " plus
            // a line break, the end moves from 5 to 6 with the blank and stays there; further
            // blanks then leave it alone too.
            RawCommandPosition& last = records.back();
            last.arguments = std::move(args);
            if (node.token.kind == Token::Kind::newline)
                last.extendsToWhitespace = false;
            else if (!(node.token.kind == Token::Kind::whitespace && !last.extendsToWhitespace))
                last.end = position;
        }
    }
    return records;
}

// Works in place on the arguments without the name. The number and order of texts must not change,
// as maskedReadableText matches them with word positions by index.
void maskSecretArguments(const QString& command, QStringList& texts)
{
    const QString name = command.toUpper();
    // Masks up to `count` texts after each occurrence of the word, stopping at the end of the
    // list, then skips them. For HELLO 3 AUTH user pass, the word is found at 1 and the texts at 2
    // and 3 are masked.
    auto maskAfter = [&](const QString& word, int count) {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (texts[i].compare(word, Qt::CaseInsensitive) == 0) {
                for (qsizetype j = i + 1; j <= i + count && j < texts.size(); ++j)
                    texts[j] = secretArgumentMask;
                i += count;
            }
        }
    };
    if (name == QLatin1String("AUTH")) {
        for (QString& text : texts)
            text = secretArgumentMask;
    } else if (name == QLatin1String("HELLO")) {
        maskAfter(QStringLiteral("AUTH"), 2);
    } else if (name == QLatin1String("MIGRATE")) {
        maskAfter(QStringLiteral("AUTH"), 1);
        maskAfter(QStringLiteral("AUTH2"), 2);
    } else if (name == QLatin1String("CONFIG") && !texts.isEmpty() &&
               texts[0].compare(QLatin1String("SET"), Qt::CaseInsensitive) == 0) {
        // Names stand at 1, 3, 5 and so on, each followed by its value. A last name without a
        // value is not looked at, which keeps i + 1 in range.
        for (qsizetype i = 1; i + 1 < texts.size(); i += 2) {
            const QString parameter = texts[i].toLower();
            if (parameter == QLatin1String("requirepass") || parameter == QLatin1String("masterauth"))
                texts[i + 1] = secretArgumentMask;
        }
    } else if (name == QLatin1String("ACL") && !texts.isEmpty() &&
               texts[0].compare(QLatin1String("SETUSER"), Qt::CaseInsensitive) == 0) {
        // Password rules: >pass, <pass, #hash, !hash.
        for (qsizetype i = 2; i < texts.size(); ++i)
            if (!texts[i].isEmpty() && QStringLiteral("><#!").contains(texts[i][0]))
                texts[i] = texts[i][0] + secretArgumentMask;
    }
}

namespace {

// One word of the console text: where it stands (characters, with its
// quotes) and the bytes it sends.
struct Word {
    // Character positions, with the end exclusive: in GET "a b" the second word runs from 4 to 9,
    // while its bytes are the three between the quotes.
    qint64 start = 0;
    qint64 end = 0;
    QByteArray bytes;
};

// The words of each command, the name first. A word is a run of nodes
// without a blank or line break between (blanks and line breaks inside
// quotes belong to string nodes).
std::vector<std::vector<Word>> commandWords(const std::vector<Node>& nodes)
{
    std::vector<std::vector<Word>> commands;
    qint64 position = 0;
    bool inWord = false;
    for (const Node& node : nodes) {
        const Token::Kind kind = node.token.kind;
        if (kind == Token::Kind::whitespace || kind == Token::Kind::newline) {
            inWord = false;
        } else {
            if (kind == Token::Kind::command)
                commands.emplace_back();
            // Nodes before the first command belong to no word, but still count towards the
            // position.
            if (!commands.empty()) {
                std::vector<Word>& words = commands.back();
                if (!inWord)
                    words.push_back({position, position, {}});
                // Each node widens the word, quotes too, but only names, strings and escapes add
                // bytes.
                Word& word = words.back();
                word.end = position + node.length;
                if (kind == Token::Kind::command || kind == Token::Kind::string)
                    word.bytes += node.token.text.toUtf8();
                else if (kind == Token::Kind::escapedChar)
                    word.bytes += node.token.bytes;
            }
            inWord = true;
        }
        position += node.length;
    }
    return commands;
}

QString maskedReadableText(const QueryText& text, const std::vector<Node>& nodes)
{
    // (start, end, replacement) in characters, in text order.
    std::vector<std::tuple<qint64, qint64, QString>> edits;
    for (const std::vector<Word>& words : commandWords(nodes)) {
        if (words.size() < 2)
            continue;
        QStringList texts;
        for (std::size_t i = 1; i < words.size(); ++i)
            texts.append(QString::fromUtf8(words[i].bytes));
        // Comparing with this copy shows which texts were masked, so the other words keep their
        // exact spelling, quotes and escapes included.
        const QStringList original = texts;
        maskSecretArguments(QString::fromUtf8(words[0].bytes), texts);
        for (qsizetype i = 0; i < texts.size(); ++i)
            if (texts[i] != original[i])
                edits.emplace_back(words[std::size_t(i) + 1].start, words[std::size_t(i) + 1].end, texts[i]);
    }
    QString kept = text.text();
    // From the last edit to the first: the offsets are those of the unedited text, and a
    // replacement of another length shifts only what stands after it.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        const auto& [start, end, replacement] = *it;
        const int from = text.utf16Offset(start);
        kept.replace(from, text.utf16Offset(end) - from, replacement);
    }
    return kept;
}

} // namespace

namespace {

// Whether `written`, between two other words, is read as one word of `bytes`.
bool readsBackAs(const QString& written, const QByteArray& bytes)
{
    // The neighbours reveal text that splits or runs into what is beside it. The result must be
    // one command with exactly three arguments, the middle one equal to the bytes; a bare "a b"
    // would make four.
    const TokenizeResult read = tokenizeQuery(QStringLiteral("x ") + written + QStringLiteral(" y"), false);
    if (!read.ok())
        return false;
    const std::vector<RawCommandPosition> commands = groupCommands(read.nodes);
    return commands.size() == 1 && commands[0].arguments.size() == 3 && commands[0].arguments[1] == bytes;
}

QString hexEscape(uchar byte)
{
    return QStringLiteral("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
}

// Picks one of three forms: a short escape, the character itself, or a hex escape for each of its
// UTF-8 bytes. The combining acute accent U+0301, bytes CC 81, becomes \xcc\x81.
void appendEscapedScalar(QString& out, char32_t c, const QByteArray& utf8)
{
    switch (c) {
    case '"': out += QStringLiteral("\\\""); return;
    case '\\': out += QStringLiteral("\\\\"); return;
    case '\n': out += QStringLiteral("\\n"); return;
    case '\r': out += QStringLiteral("\\r"); return;
    case '\t': out += QStringLiteral("\\t"); return;
    case '\a': out += QStringLiteral("\\a"); return;
    case '\b': out += QStringLiteral("\\b"); return;
    default: break;
    }
    bool shown = true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    // A combining mark would be drawn onto the character before it, even the opening quote, so it
    // is escaped like the invisible ones.
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        shown = false;
        break;
    default:
        break;
    }
    if (shown) {
        out += QString::fromUcs4(&c, 1);
        return;
    }
    for (const char byte : utf8)
        out += hexEscape(uchar(byte));
}

} // namespace

// Tries three spellings, the most readable first: bare, quoted with readable characters kept, and
// quoted in plain ASCII. The first two are returned only if they read back as the same bytes.
// Empty input skips the bare form, which would leave no word at all.
QString consoleArgument(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (!bytes.isEmpty() && !decoder.hasError() && readsBackAs(text, bytes))
        return text;
    // Quoted: the characters that show as they are, every other byte escaped.
    QString quoted = QStringLiteral("\"");
    for (qsizetype i = 0; i < bytes.size();) {
        const uchar b = uchar(bytes[i]);
        // The sequence length comes from the lead byte: 0x41 gives 1 and 0xC3 gives 2. A stray
        // continuation byte such as 0x80 gives 0 and is escaped alone.
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length > 0 && i + length <= bytes.size()) {
            QStringDecoder one(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QByteArray sequence = bytes.mid(i, length);
            const QString character = one.decode(sequence);
            // The decoder has the last word on whether the sequence is valid, and the empty check
            // keeps constFirst() from reading an empty list. On failure only one byte is consumed,
            // so decoding resumes at the very next one.
            if (!one.hasError() && !character.isEmpty()) {
                appendEscapedScalar(quoted, character.toUcs4().constFirst(), sequence);
                i += length;
                continue;
            }
        }
        quoted += hexEscape(b);
        ++i;
    }
    quoted += QLatin1Char('"');
    if (readsBackAs(quoted, bytes))
        return quoted;
    // Characters that join their neighbours into one: nothing beyond
    // printable ASCII stays as it is.
    QString ascii = QStringLiteral("\"");
    for (const char byte : bytes) {
        const uchar b = uchar(byte);
        if (b == '"' || b == '\\')
            ascii += QStringLiteral("\\") + QLatin1Char(char(b));
        else if (b >= 0x20 && b < 0x7F)
            ascii += QLatin1Char(char(b));
        else
            ascii += hexEscape(b);
    }
    return ascii + QLatin1Char('"');
}

QStringList consoleArguments(const QList<QByteArray>& arguments)
{
    QStringList written;
    written.reserve(arguments.size());
    for (const QByteArray& argument : arguments)
        written.append(consoleArgument(argument));
    return written;
}

QString textWithSecretsMasked(const QString& text)
{
    // Kept in a variable because the masking needs the same text again to turn character positions
    // into UTF-16 offsets.
    const QueryText queryText(text);
    const TokenizeResult read = tokenizeQuery(queryText, true);
    if (read.ok())
        return maskedReadableText(queryText, read.nodes);
    // Where the words cannot be told apart, no reading says where a secret
    // ends (a quoted one may run over several lines): nothing is kept.
    return QString();
}

std::vector<SelectedCommand> selectCommands(const std::vector<Node>& nodes, qint64 location, qint64 length)
{
    const qint64 end = location + length;
    std::vector<SelectedCommand> selected;
    for (RawCommandPosition& record : groupCommands(nodes)) {
        // Touching is enough at both ends, so a caret right behind a command still selects it:
        // caret 5 matches a record from 0 to 5.
        if (record.end < location || record.start > end)
            continue;
        // A real selection that stops just where a command starts does not include it: characters
        // 0 to 7 leave out a command at 7, while a bare caret at 7 selects it.
        if (length > 0 && record.start == end)
            continue;
        selected.push_back({record.start, record.end, std::move(record.arguments)});
    }
    return selected;
}

} // namespace dravo
