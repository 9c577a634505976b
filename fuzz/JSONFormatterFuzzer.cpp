// Feeds arbitrary text to the JSON formatter. It must never crash, and
// pretty-printing adds nothing that minifying does not take away again (for
// text without ASCII line breaks: a break cuts a string literal short, and the
// cut text reads differently the second time).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "encoding/JSONFormatter.h"

using namespace dravo;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString pretty = JSONFormatter::prettyPrint(text, u"  ", false);
    const bool breaks = std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'\n' && c <= u'\r'; });
    if (!breaks)
        require(JSONFormatter::minify(pretty, false) == JSONFormatter::minify(text, false));
    (void)JSONFormatter::prettyPrint(text, u"\t", true);
    (void)JSONFormatter::minify(text, true);
    return 0;
}
