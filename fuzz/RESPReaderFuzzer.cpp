// Feeds arbitrary bytes to the RESP reader in chunks and checks its promises:
// the reader index never moves on "need more bytes" or an error, never passes
// the writer index, and the resuming reader agrees with a fresh read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/RESPTranslator.h"

using namespace vantor;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

std::string outcome(const RESPParseResult& result) {
    if (!result) return "E" + result.error().message();
    if (!result->has_value()) return "N";
    return "V" + (*result)->description();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the chunk size, so splits are explored too.
    const std::size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    RESPReader reader({.maxDepth = 64, .maxBulkLength = 0});
    ByteBuffer received;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min(chunk, size - at);
        received.writeBytes(data + at, n);
        at += n;
        for (;;) {
            const std::size_t before = received.readerIndex();
            ByteBuffer fresh = received;
            RESPReader freshReader({.maxDepth = 64, .maxBulkLength = 0});
            const auto expected = outcome(freshReader.parse(fresh));
            const auto result = reader.parse(received);
            require(received.readerIndex() <= received.writerIndex());
            require(outcome(result) == expected);
            if (!result) {
                require(received.readerIndex() == before);
                return 0;
            }
            if (!result->has_value()) {
                require(received.readerIndex() == before);
                break;
            }
            require(received.readerIndex() > before);
            // A value read back from its own bytes is read the same way again.
            ByteBuffer written;
            RESPTranslator::write(**result, written);
            auto again = RESPTranslator::parse(written);
            require(again && again->has_value() && written.readableBytes() == 0);
        }
        if (data[at % size] & 1) received.discardReadBytes();
    }
    return 0;
}
