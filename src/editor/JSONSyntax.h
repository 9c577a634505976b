#pragma once

#include <QByteArrayView>
#include <QStringView>

namespace dravo {

// Whether text is one strict JSON object or array (RFC 8259), white space
// around it allowed; a lone scalar is not. Checks without building values,
// in one pass and constant memory but for the nesting, which is limited to
// maximumDepth levels (deeper text is not accepted).
bool isJSONContainer(QStringView text);
// The same for the bytes of a text: the verdict on valid UTF-8 is that on
// its text (bytes that are not UTF-8 get some verdict), so it can be made
// while the text is still being decoded.
bool isJSONContainer(QByteArrayView utf8);

inline constexpr int maximumJSONDepth = 512;

}  // namespace dravo
