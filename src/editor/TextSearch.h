#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace dravo {

// How the find panel matches its text.
struct FindOptions {
    bool matchCase = false;  // false: letters match in either case
    bool wholeWord = false;  // true: a match is not part of a longer word (letters, digits, "_")
};

// Plain-text search over a text held in memory; QtCore only, safe on any
// thread. Ranges are (start, length) in code units of the text searched.
namespace TextSearch {

using Match = std::pair<qsizetype, qsizetype>;

// The first match that starts at or after from; none when there is none or
// the needle is empty.
std::optional<Match> findForward(QStringView text, QStringView needle, FindOptions options, qsizetype from);
// The last match that ends at or before to.
std::optional<Match> findBackward(QStringView text, QStringView needle, FindOptions options, qsizetype to);
// Searching forward from from, then from the start; backward from to, then
// from the end.
std::optional<Match> findWrapping(QStringView text, QStringView needle, FindOptions options, qsizetype position,
                                  bool backward);
// Every match, not overlapping, in order.
std::vector<Match> findAll(QStringView text, QStringView needle, FindOptions options);

// Whether the characters of text in [start, start + length) are a match.
bool isMatch(QStringView text, qsizetype start, qsizetype length, QStringView needle, FindOptions options);

}  // namespace TextSearch
}  // namespace dravo
