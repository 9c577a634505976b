#pragma once

#include "query/QueryTokenizer.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <vector>

namespace dravo {

// One command of the console text while the nodes are grouped.
struct RawCommandPosition {
    qint64 start = 0; // where the command's name begins
    qint64 end = 0;   // after its last token on its line (trailing blanks count)
    // The name upper-cased, then the arguments with quotes removed and
    // escapes resolved, as the bytes that are sent.
    QList<QByteArray> arguments;
    bool extendsToWhitespace = true; // false once a line break followed

    friend bool operator==(const RawCommandPosition&, const RawCommandPosition&) = default;
};

struct SelectedCommand {
    qint64 start = 0;
    qint64 end = 0;
    QList<QByteArray> arguments;

    // The arguments as texts (bytes that are no UTF-8 are replaced).
    QStringList argumentTexts() const;

    friend bool operator==(const SelectedCommand&, const SelectedCommand&) = default;
};

// Groups the nodes into commands, one per command name. Runs of text and
// escapes without a gap form one argument; a quoted text that opens directly
// after argument text continues that argument, as redis-cli reads it.
std::vector<RawCommandPosition> groupCommands(const std::vector<Node>& nodes);

// The commands that a selection (location, length; length 0 is a caret)
// touches, in text order.
std::vector<SelectedCommand> selectCommands(const std::vector<Node>& nodes, qint64 location, qint64 length);

} // namespace dravo
