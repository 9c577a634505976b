#pragma once

#include <QStringView>

namespace dravo {

// Whether text is one strict JSON object or array (RFC 8259), white space
// around it allowed; a lone scalar is not. Checks without building values,
// in one pass and constant memory but for the nesting, which is limited to
// maximumDepth levels (deeper text is not accepted).
bool isJSONContainer(QStringView text);

inline constexpr int maximumJSONDepth = 512;

}  // namespace dravo
