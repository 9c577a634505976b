#pragma once

#include <QChar>

namespace dravo {

// Every character that ends a line of a server's text reply: besides LF and
// CR, the vertical tab, form feed and Unicode's NEL, LS and PS.
inline bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace dravo
