#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace dravo {

// What the collection views put on the clipboard for "Copy Selection As".

// Character tests of the command-text copy, by Unicode scalar: punctuation
// (Pc, Pd, Ps, Pe, Pi, Pf, Po; symbols such as "$" or "+" are not), white
// space, and the line breaks LF, VT, FF, CR, NEL, U+2028, U+2029.
bool containsPunctuation(const QString& text);
bool containsWhitespace(const QString& text);
bool containsNewline(const QString& text);

// One argument of a command-text copy, written so that the console reads it
// back as the same bytes: bare when that is safe, otherwise in double quotes
// with the escapes the console understands (\" \\ \/ \n \r \t \b \a, and
// \xHH for other control characters and for bytes that are not UTF-8). An
// empty value is kept as "".
QString quotedCommandArgument(const QByteArray& bytes);

// "LPUSH key a b …" / "SADD key a b …": the key and every element quoted by
// quotedCommandArgument.
QString commandCopyText(const QString& command, const QByteArray& key, const std::vector<QByteArray>& elements);

// The elements' display texts as a pretty-printed JSON array ("/" not
// escaped); none when it cannot be written.
std::optional<QString> jsonArrayCopyText(const std::vector<QByteArray>& elements);

} // namespace dravo
