#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace dravo {

// Nesting deeper than this is refused in both directions, so hostile values
// cannot exhaust the stack.
inline constexpr int kMaxMessagePackJsonDepth = 512;

// JSON text (a scalar at the top level is allowed) packed as MessagePack;
// none when the text is no JSON or nests too deeply.
std::optional<QByteArray> jsonToMessagePack(const QByteArray& json);

// The first MessagePack value of the bytes as pretty-printed JSON with sorted
// keys and unescaped slashes; none when the bytes do not unpack, or when the
// value has no JSON form: the top level must be an array or a map, maps need
// text keys, and binary, extension and non-finite values have no JSON form.
std::optional<QString> messagePackToJson(const QByteArray& messagePack);

} // namespace dravo
