// Feeds arbitrary bytes to the MessagePack reader. Whatever it accepts must
// pack again, and from then on unpacking and packing must be stable: JSON
// that we wrote reads back to the same JSON.
#include <cstdint>
#include <cstdlib>

#include "encoding/MessagePackDataEncoder.h"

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
    if (const auto json = MessagePackDataEncoder::messagePackToJSON(bytes)) {
        const auto packed = MessagePackDataEncoder::jsonToMessagePack(*json);
        require(packed.has_value());
        const auto again = MessagePackDataEncoder::messagePackToJSON(*packed);
        require(again.has_value());
        const auto packedAgain = MessagePackDataEncoder::jsonToMessagePack(*again);
        require(packedAgain.has_value());
        require(MessagePackDataEncoder::messagePackToJSON(*packedAgain) == again);
    }
    // The same bytes as JSON text must never crash the packer either.
    (void)MessagePackDataEncoder::jsonToMessagePack(bytes);
    return 0;
}
