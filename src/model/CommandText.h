#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace dravo {

// Arguments written as the console reads them: the command-text copies of
// the value views and the commands the protection question shows.

// Character tests of the command text, by Unicode scalar: punctuation
// (Pc, Pd, Ps, Pe, Pi, Pf, Po; symbols such as "$" or "+" are not), white
// space, and the line breaks LF, VT, FF, CR, NEL, U+2028, U+2029.
bool containsPunctuation(const QString& text);
bool containsWhitespace(const QString& text);
bool containsNewline(const QString& text);

// One argument of a command text, written so that the console reads it
// back as the same bytes: bare when that is safe, otherwise in double quotes
// with the escapes the console understands (\" \\ \/ \n \r \t \b \a, and
// \xHH for other control characters and for bytes that are not UTF-8). An
// empty value is kept as "".
QString quotedCommandArgument(const QByteArray& bytes);

// The same escapes, quoted only when the console would otherwise read other
// bytes: empty, not UTF-8, white space or line breaks, quotes, a backslash or
// a control character (or always, when asked). Key names such as "user:1"
// stay bare.
QString consoleArgumentText(const QByteArray& bytes, bool alwaysQuoted = false);

// A name (key, field, member) inside a sentence, such as the plain-words
// line of a protection question: between “ and ”, with the same escapes
// (bytes that are not text as \xHH), cut in the middle with an ellipsis past
// 120 characters. Only the ends of a long name are read.
QString quotedName(const QByteArray& bytes);

// Whether consoleArgumentText quotes these bytes (when not asked to always),
// found without making a text of them: an argument may be megabytes long
// and only its first characters show.
bool consoleArgumentNeedsQuotes(std::string_view bytes);

} // namespace dravo
