#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

// The pieces of the console's text form that the whole rendering and the
// lines made on demand share, so both show the same characters.
namespace dravo::outputtext {

// The characters after which the text goes on on a line of its own.
bool isLineBreak(QChar c);

// Whether a character draws nothing and so shows as its bytes escaped: the
// control characters but tab and the line breaks (C0, DEL, and C1 but NEL).
bool isHiddenControl(char32_t c);
// The length in bytes of the hidden control character that starts at `i`
// (a character's first byte), which shows as that many escapes; 0 when none
// does.
int hiddenControlAt(std::string_view bytes, std::size_t i);

// Bytes as text: UTF-8 as it is, and each byte that is not part of UTF-8 or
// of a hidden control character as \xNN (as redis-cli shows it), so "\0\0"
// never looks like an empty string and no byte is hidden behind a
// replacement character. The scan is greedy from the left and every line
// break is a whole character of it, so the bytes of one line shown alone
// give the same characters as that line of the whole.
QString shownBytes(std::string_view bytes);
// A string reply's bytes as the console shows them: as shownBytes, and, as
// an escape there stands for a byte, a backslash of the value as \\ (in a
// string shown between double quotes, `quoted`, a double quote as \" too),
// as the console reads its own input. Two values never show alike, and a
// quoted one typed back as an argument sends the value's bytes.
QString shownString(std::string_view bytes, bool quoted);
// The same bytes as copied table rows and exports keep them: control
// characters as they are; a byte that is not UTF-8 still as \xNN (text holds no such byte).
QString keptBytes(std::string_view bytes);

// The line a run of several commands shows above each reply: the words as
// the console reads them back (the name as sent, each argument bare when
// that is safe, otherwise quoted with escapes; an empty one as "").
QString commandLine(const QList<QByteArray>& words);

// A reply that shows as a number: an integer, or a string whose text is the
// number's own decimal form ("007" and "+5" stay strings).
std::optional<std::int64_t> shownInteger(const vantor::RESPValue& value);

// An array element's label "n) ", padded on the left to `width` + 1
// characters; the lines of an element after its first take as many spaces.
QString itemLabel(std::size_t index, qsizetype width);
// The label width of an array of `size` elements: the largest number's
// digits plus one.
qsizetype labelWidth(std::size_t size);

} // namespace dravo::outputtext
