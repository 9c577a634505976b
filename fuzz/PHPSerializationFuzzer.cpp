// Feeds arbitrary bytes to both PHP serialize converters. Neither may crash,
// and PHP text that the JSON reader writes (what a save stores) must always
// read back. The other way round is not promised: the PHP reader passes a
// number's characters through unchecked, so "i:..;" shows as text that is no
// JSON number and cannot be saved as it stands.
#include <cstdint>
#include <cstdlib>

#include "encoding/PHPSerialization.h"
#include "model/DisplayHelpers.h"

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
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The encoder only hands valid UTF-8 to the converters.
    const bool utf8 = isValidUtf8(std::string_view(bytes.data(), size));

    if (const auto json = PHPSerialization::phpToJSON(bytes); json && utf8)
        (void)PHPSerialization::jsonToPHP(json.text());
    const auto php = PHPSerialization::jsonToPHP(bytes);
    if (php && utf8)
        require(PHPSerialization::phpToJSON(php.text()).ok());
    return 0;
}
