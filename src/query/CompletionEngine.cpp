/*
 * Computes the completions for the word at the caret. completionCandidates() first checks that the
 * caret stands at the end of the selected command, then offers command names, subcommands or keys
 * depending on how many arguments are already complete. Command and subcommand names are scored by
 * completionScore() and ordered by rankNames(), while keys come from the context's searchKey
 * callback in the order it returns them. keyNamesForCompletion() produces key names from a browser
 * tree in console form.
 */
#include "query/CompletionEngine.h"

#include "browser/TreeFolder.h"
#include "model/CommandCatalogue.h"

#include <algorithm>

namespace dravo {

namespace {

// The gap of 90000 between the bases keeps every prefix match above every substring match unless
// name lengths differ by that much.
constexpr qint64 prefixBase = 101000;
// A substring match on a name of 11000 characters or more scores below 1 and is dropped.
constexpr qint64 substringBase = 11000;
constexpr qsizetype candidateLimit = 6;

// Length in user-perceived characters.
qint64 characterCount(const QString& text)
{
    return QueryText(text).size();
}

} // namespace

// Typed "clientl" matches "client list" as a prefix once the blank is removed, and scores 101000 -
// 11 = 100989, the blank being counted in the length. The comparison is case-sensitive, so callers
// must lower the typed text where that matters.
std::optional<qint64> completionScore(const QString& name, const QString& typed)
{
    QString compact = name;
    compact.remove(QLatin1Char(' '));
    qint64 base = 0;
    // Empty typed text is a prefix of everything, so all names match and the shortest come first.
    if (compact.startsWith(typed))
        base = prefixBase;
    else if (compact.contains(typed))
        base = substringBase;
    else
        return std::nullopt;
    const qint64 score = base - characterCount(name);
    if (score < 1)
        return std::nullopt;
    return score;
}

QStringList rankNames(const QStringList& names, const QString& typed, qsizetype limit)
{
    // Holds pointers into `names`, which therefore must stay unchanged until the copies are made
    // below.
    std::vector<std::pair<qint64, const QString*>> scored;
    for (const QString& name : names) {
        if (const auto score = completionScore(name, typed))
            scored.emplace_back(*score, &name);
    }
    // Stable, so names with equal scores keep their order from the input.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList result;
    for (const auto& [score, name] : scored) {
        if (result.size() >= limit)
            break;
        result.append(*name);
    }
    return result;
}

std::vector<Candidate> completionCandidates(const CompletionContext& context, const QString& partialWord)
{
    if (!context.text || context.selectionLength != 0)
        return {};
    const qint64 caret = context.selectionLocation;
    if (!context.selectedCommands || !*context.selectedCommands || (*context.selectedCommands)->empty())
        return {};
    const SelectedCommand& command = (*context.selectedCommands)->front();
    if (caret != command.end || command.arguments.isEmpty())
        return {};
    const QStringList arguments = command.argumentTexts();
    const qint64 n = arguments.size();
    // 1 while a word is being typed, so n - t counts the arguments already finished. n = 1, t = 1
    // completes the command name; n = 1, t = 0 and n = 2, t = 1 both complete the second argument.
    const qint64 t = partialWord.isEmpty() ? 0 : 1;
    const QString name = arguments.front().toLower();

    if (n == t) {
        const qint64 c = characterCount(partialWord);
        // Keeps the start position computed below from going negative.
        if (caret < c)
            return {};
        const QueryText& text = *context.text;
        const int from = text.utf16Offset(caret - c);
        const int to = text.utf16Offset(caret);
        // The word passed in must be exactly the text before the caret; otherwise accepting a
        // candidate would replace something else.
        if (QStringView(text.text()).mid(from, to - from) != partialWord)
            return {};
        const auto& commands = CommandCatalogue::shared().commands();
        // Filled on the first call and kept for the life of the program.
        static const QStringList names = [&] {
            QStringList list;
            for (const auto& [commandName, info] : commands)
                list.append(commandName);
            return list;
        }();
        std::vector<Candidate> candidates;
        for (const QString& match : rankNames(names, name, candidateLimit)) {
            const CommandInfo* info = CommandCatalogue::shared().find(match);
            // A command that requires an argument gets a blank on accepting, which leads straight
            // on to its second argument.
            candidates.push_back({match, RedisCommandManager::attributedDescription(*info), info->group,
                                  info->requiresArgument});
        }
        return candidates;
    }

    if (n - t == 1) {
        const QString typed = n >= 2 ? arguments.at(1) : QString();
        const SecondArgumentType second = RedisCommandManager::shared().secondArgumentType(name);
        switch (second.kind()) {
        case SecondArgumentType::Kind::unknown:
            return {};
        case SecondArgumentType::Kind::builtin: {
            QStringList names;
            for (const Subcommand& sub : second.subcommands())
                names.append(sub.name);
            std::vector<Candidate> candidates;
            for (const QString& match : rankNames(names, typed, candidateLimit)) {
                // Always finds an entry, because the ranked names were taken from this same list.
                const auto it = std::find_if(second.subcommands().begin(), second.subcommands().end(),
                                             [&](const Subcommand& s) { return s.name == match; });
                candidates.push_back(
                    {match, RedisCommandManager::attributedDescription(it->info), it->info.group, std::nullopt});
            }
            return candidates;
        }
        case SecondArgumentType::Kind::key: {
            if (!context.searchKey)
                return {};
            // A name replaces the word at the caret: only where that word is
            // the whole argument (no quote or other text before it).
            const qint64 start = caret - characterCount(partialWord);
            // In `get "ab` the character before the word is a quote, so no key is offered. The
            // size test also refuses a blank that forms one character with a combining mark.
            // Testing start first keeps start - 1 a valid position.
            if (start <= 0 || !isQueryWhitespace(context.text->firstScalar(start - 1)) ||
                context.text->at(start - 1).size() != 1)
                return {};
            std::vector<Candidate> candidates;
            for (const QString& key : context.searchKey(typed))
                candidates.push_back({key, std::nullopt, QStringLiteral("Key"), std::nullopt});
            return candidates;
        }
        }
    }
    return {};
}

QStringList keyNamesForCompletion(const TreeFolder& tree, const QString& typed)
{
    const QByteArray bytes = typed.toUtf8();
    QList<QByteArray> names;
    bool exactListed = false;
    for (const RedisKey& key : tree.search(bytes, candidateLimit)) {
        if (names.size() >= candidateLimit)
            break;
        names.append(key.name);
        exactListed = exactListed || key.name == bytes;
    }
    // The limited search may leave out a key named exactly as typed. It is added at the end, so
    // the result can hold one name more than the limit.
    if (!exactListed && !bytes.isEmpty() && tree.keyLeafMap().contains(bytes))
        names.append(bytes);
    return consoleArguments(names);
}

} // namespace dravo
