/*
 * Escapes text for a JSON string body by copying plain stretches whole: `run` marks where the
 * uncopied stretch starts, and each escaped byte flushes the stretch before it.
 */
#include "encoding/JSONStringWriter.h"

namespace dravo {

void appendJSONEscaped(std::string& out, std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
}

}  // namespace dravo
