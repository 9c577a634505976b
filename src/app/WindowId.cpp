/*
 * Draws window ids by rejection: with 10000001 possible ids, draws from 4290000429 up are
 * repeated, and the rest divide evenly.
 */
#include "app/WindowId.h"

#include <QRandomGenerator>

namespace dravo {

qint64 drawWindowId()
{
    constexpr quint64 range = quint64(maximumWindowId) + 1;
    constexpr quint64 draws = quint64(1) << 32;
    constexpr quint64 limit = draws - draws % range;
    for (;;) {
        const quint64 draw = QRandomGenerator::system()->generate();
        if (draw < limit)
            return qint64(draw % range);
    }
}

} // namespace dravo
