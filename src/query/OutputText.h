#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

// The pieces of the console's text form that the whole rendering and the
// lines made on demand share, so both show the same characters.
namespace dravo::outputtext {

// The characters after which the text goes on on a line of its own.
bool isLineBreak(QChar c);

// Bytes as text: UTF-8 as it is, and each byte that is not part of UTF-8 as
// \xNN (as redis-cli shows it), never as a replacement character that hides
// which byte it was. The scan is greedy from the left and every line break
// is a whole character of it, so the bytes of one line shown alone give the
// same characters as that line of the whole.
QString shownBytes(std::string_view bytes);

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
