/*
 * Turns nodes into colour runs in one pass, tracking the character position and whether it is
 * inside quotes; standard-coloured nodes get runs too, so the runs leave no gaps.
 */
#include "query/QuerySyntax.h"

#include "model/RedisCommandManager.h"

namespace dravo {

std::vector<ColorRun> colorRuns(const std::vector<Node>& nodes)
{
    static const QString escapedChar = QStringLiteral("escapedChar");
    static const QString quote = QStringLiteral("quote");
    std::vector<ColorRun> runs;
    qint64 position = 0;
    bool inQuote = false;
    for (const Node& node : nodes) {
        QString color;
        switch (node.token.kind) {
        case Token::Kind::command:
            color = RedisCommandManager::shared().colorNameForCommand(node.token.text).value_or(QString());
            break;
        case Token::Kind::escapedChar:
            color = escapedChar;
            break;
        case Token::Kind::string:
            if (inQuote)
                color = quote;
            break;
        case Token::Kind::whitespace:
        case Token::Kind::newline:
            break;
        case Token::Kind::quote:
            // Adjacent quote marks arrive merged, so an empty quoted text is one node of length 2:
            // it opens and closes, leaving the state unchanged.
            if (node.length % 2 == 1)
                inQuote = !inQuote;
            color = quote;
            break;
        }
        // A zero-length node never starts a run.
        if (!runs.empty() && runs.back().colorName == color)
            runs.back().length += node.length;
        else if (node.length > 0)
            runs.push_back({position, node.length, color});
        position += node.length;
    }
    return runs;
}

} // namespace dravo
