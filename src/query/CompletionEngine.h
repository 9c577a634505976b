#pragma once

#include "query/Candidate.h"
#include "query/QueryCommands.h"
#include "query/QueryText.h"

#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace dravo {

class TreeFolder;

// A partial key name in, key names out as the console reads them back (the
// key list's search).
using SearchKey = std::function<QStringList(const QString&)>;

// Scores a name against the typed text: 101000 for a prefix of the name
// (blanks removed), 11000 for a substring, minus the name's length; none for
// no match or a score below 1.
std::optional<qint64> completionScore(const QString& name, const QString& typed);

// The names that match, best first (a stable sort: equal scores keep the
// order given), at most `limit`.
QStringList rankNames(const QStringList& names, const QString& typed, qsizetype limit = 6);

// The state of the console that a completion request reads.
struct CompletionContext {
    const QueryText* text = nullptr;
    qint64 selectionLocation = 0; // characters
    qint64 selectionLength = 0;
    const std::optional<std::vector<SelectedCommand>>* selectedCommands = nullptr;
    SearchKey searchKey; // may be empty
};

// The candidates for the word at the caret: command names while the first
// word is typed, then the container's subcommands or key names for the
// second word, nothing after that. Never fails.
std::vector<Candidate> completionCandidates(const CompletionContext& context, const QString& partialWord);

// Key names for completion from a key tree, written as the console reads them
// back (consoleArgument): at most six keys whose names hold the text's UTF-8
// bytes, and the key named exactly by the text when the tree holds it and it
// is not among them.
QStringList keyNamesForCompletion(const TreeFolder& tree, const QString& typed);

} // namespace dravo
