#pragma once

#include <QtGlobal>

namespace dravo {

// The largest window id; ids are drawn uniformly from 0 to this, inclusive.
inline constexpr quint32 maximumWindowId = 10'000'000;

// A uniform draw from the system's random source. Draws that fall in the
// uneven remainder of the 32-bit range are repeated, so no id is favoured.
qint64 drawWindowId();

} // namespace dravo
