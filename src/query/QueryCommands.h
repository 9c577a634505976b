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

// Replaces the secret-bearing arguments of a command (the arguments after its
// name) by a mask: every argument of AUTH, the two after AUTH in HELLO, the
// one after AUTH and the two after AUTH2 in MIGRATE, the value of
// requirepass and masterauth in CONFIG SET, and the password rules (>pass,
// <pass, #hash, !hash) of ACL SETUSER, whose first character stays. Names are
// compared case-insensitively.
void maskSecretArguments(const QString& command, QStringList& arguments);
inline const QString secretArgumentMask = QStringLiteral("********");

// The console text as it may be kept in the settings store: each
// secret-bearing argument (maskSecretArguments) replaced, as it stands with
// its quotes, by its masked text. A text the console cannot read (an open
// quote, a quote joined to a word) is not kept at all: nothing tells where a
// secret in it ends.
QString textWithSecretsMasked(const QString& text);

// An argument (a key name, say) written so that the console reads it back as
// one word of the same bytes: as it is when that is safe, otherwise in double
// quotes with the escapes redis-cli reads (\" \\ \n \r \t \a \b, and \xHH for
// control characters, invisible or combining characters and bytes that are
// not UTF-8). An empty argument is "".
QString consoleArgument(const QByteArray& bytes);
QStringList consoleArguments(const QList<QByteArray>& arguments);

// The commands that a selection (location, length; length 0 is a caret)
// touches, in text order.
std::vector<SelectedCommand> selectCommands(const std::vector<Node>& nodes, qint64 location, qint64 length);

} // namespace dravo
