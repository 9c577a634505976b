/*
 * Makes failed GoogleTest expectations readable: a node or an argument error prints as its debug
 * text, and strings and byte arrays print in quotes, so stray blanks show.
 */
#pragma once

#include "query/QueryCommands.h"
#include "query/QueryTokenizer.h"

#include <gtest/gtest.h>

#include <ostream>

namespace dravo {

inline void PrintTo(const Node& node, std::ostream* os) { *os << node.debugText().toStdString(); }
inline void PrintTo(const ArgumentError& error, std::ostream* os) { *os << error.debugText().toStdString(); }
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }

} // namespace dravo
