#include "query/QueryCommands.h"

namespace dravo {

QStringList SelectedCommand::argumentTexts() const
{
    QStringList texts;
    texts.reserve(arguments.size());
    for (const QByteArray& argument : arguments)
        texts.append(QString::fromUtf8(argument));
    return texts;
}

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
        const qint64 before = position;
        switch (node.token.kind) {
        case Token::Kind::command:
            inArgument = false;
            inQuote = false;
            args = {node.token.text.toUpper().toUtf8()};
            break;
        case Token::Kind::string:
        case Token::Kind::escapedChar: {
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

std::vector<SelectedCommand> selectCommands(const std::vector<Node>& nodes, qint64 location, qint64 length)
{
    const qint64 end = location + length;
    std::vector<SelectedCommand> selected;
    for (RawCommandPosition& record : groupCommands(nodes)) {
        if (record.end < location || record.start > end)
            continue;
        if (length > 0 && record.start == end)
            continue;
        selected.push_back({record.start, record.end, std::move(record.arguments)});
    }
    return selected;
}

} // namespace dravo
