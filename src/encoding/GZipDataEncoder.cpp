/*
 * Packs bytes into a gzip member and unpacks one, with zlib doing only the raw DEFLATE part and
 * the CRC. The header and trailer are written and parsed by hand here. Both directions feed zlib
 * in pieces its 32-bit counters can hold and track the position in their own qsizetype counters.
 * Unpacking gives content only when the stream ends properly and both trailer fields match;
 * passing the size cap gives an error, and other failures give no result.
 */
#include "encoding/GZipDataEncoder.h"

#include <QCoreApplication>
#include <QDateTime>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace dravo {

namespace {

constexpr qsizetype kHeaderSize = 10;
constexpr qsizetype kTrailerSize = 8;
// zlib counts in 32-bit units; larger buffers go through in pieces.
constexpr qsizetype kMaxChunk = std::numeric_limits<uInt>::max();

// Shifts make the byte order independent of the machine: 0x12345678 is stored as 78 56 34 12.
void putLittleEndian32(char* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
}

std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint32_t crcOf(QByteArrayView bytes)
{
    // This call returns zlib's starting value, which is also the result for empty input.
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    for (qsizetype done = 0; done < bytes.size();) {
        const qsizetype chunk = std::min(kMaxChunk, bytes.size() - done);
        crc = crc32(crc, p + done, uInt(chunk));
        done += chunk;
    }
    return std::uint32_t(crc);
}

} // namespace

std::optional<QByteArray> GZipDataEncoder::encode(const QByteArray& bytes) const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // A clock outside 1970-2106 has no 32-bit MTIME; 0 means "no time" in RFC 1952.
    const auto mtime = now >= 0 && now <= qint64(std::numeric_limits<std::uint32_t>::max()) ? std::uint32_t(now) : 0u;
    return compress(bytes, mtime);
}

std::optional<QByteArray> GZipDataEncoder::compress(QByteArrayView content, std::uint32_t modificationTime)
{
    z_stream stream{};
    // Negative window bits select raw DEFLATE, without the zlib header and checksum that would not
    // belong inside a gzip member.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;

    // The bound depends on the parameters set by deflateInit2, so it is asked for afterwards. The
    // buffer is sized once for the worst case and does not grow in the loop.
    const uLong bound = deflateBound(&stream, uLong(content.size()));
    QByteArray out;
    out.resize(kHeaderSize + qsizetype(bound) + kTrailerSize);
    char* header = out.data();
    const char fixed[] = {'\x1f', '\x8b', '\x08', '\x00'};
    std::copy(std::begin(fixed), std::end(fixed), header);
    putLittleEndian32(header + 4, modificationTime);
    header[8] = '\x00'; // XFL
    header[9] = '\x03'; // OS: Unix

    stream.next_out = reinterpret_cast<Bytef*>(out.data() + kHeaderSize);
    const auto* input = reinterpret_cast<const Bytef*>(content.data());
    qsizetype consumed = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        const qsizetype chunk = std::min(kMaxChunk, content.size() - consumed);
        stream.next_in = const_cast<Bytef*>(input + consumed);
        stream.avail_in = uInt(chunk);
        // The space for the trailer is held back, so the compressed data cannot run into it.
        const qsizetype room = out.size() - kTrailerSize - (reinterpret_cast<char*>(stream.next_out) - out.data());
        stream.avail_out = uInt(std::min(kMaxChunk, room));
        const bool last = consumed + chunk == content.size();
        status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        // Only what deflate really took is counted; the rest is offered again in the next round.
        consumed += chunk - qsizetype(stream.avail_in);
        if (status == Z_BUF_ERROR && stream.avail_out > 0)
            status = Z_OK;
    }
    const qsizetype compressedEnd = reinterpret_cast<char*>(stream.next_out) - out.data();
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;

    // The unused part of the bound is cut off. The trailer describes the uncompressed content: its
    // CRC, then its size modulo 2^32, so 5 GiB is stored as 1,073,741,824.
    out.resize(compressedEnd + kTrailerSize);
    putLittleEndian32(out.data() + compressedEnd, crcOf(content));
    putLittleEndian32(out.data() + compressedEnd + 4, std::uint32_t(std::uint64_t(content.size()) & 0xFFFFFFFFu));
    return out;
}

DecodeResult GZipDataEncoder::decode(const QByteArray& bytes) const
{
    return decompress(bytes);
}

DecodeResult GZipDataEncoder::decompress(QByteArrayView member, qsizetype maxDecodedSize)
{
    const qsizetype n = member.size();
    const auto* p = reinterpret_cast<const unsigned char*>(member.data());
    // Header and trailer alone take 18 bytes. Having at least that many keeps the fixed header
    // fields, the extra field's length at 10 and 11 and the trailer within the buffer.
    if (n <= 17 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 0x08)
        return DecodeResult::none();

    const unsigned char flags = p[3];
    const qsizetype dataEnd = n - kTrailerSize;
    qsizetype start = kHeaderSize;
    if (flags & 0x04) { // FEXTRA
        // A two-byte length comes before the extra data: with 05 00 there, the next part starts at
        // 10 + 2 + 5 = 17.
        start += 2 + qsizetype(p[10] | p[11] << 8);
    }
    // The optional fields have no offsets of their own, so they must be skipped in the order the
    // format lays them out: extra field, name, comment, header CRC.
    for (const unsigned char flag : {0x08, 0x10}) { // FNAME, FCOMMENT: zero-terminated
        if (!(flags & flag))
            continue;
        while (start < dataEnd && p[start] != 0)
            ++start;
        ++start;
    }
    if (flags & 0x02) // FHCRC, not verified
        start += 2;
    // A field that claims more than the member holds, or a name without its zero byte, ends up
    // here before anything is read from that position.
    if (start >= dataEnd)
        return DecodeResult::none();

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return DecodeResult::none();
    const std::uint32_t storedSize = littleEndian32(p + n - 4);
    // Start from the stored size, a hint only (it is the size modulo 2^32 and
    // may lie): never more than DEFLATE can expand the bytes at hand to
    // (1032:1 at most) nor more than the cap.
    const qsizetype expandable = std::min<qsizetype>((dataEnd - start) * 1032, maxDecodedSize);
    QByteArray out;
    // For 100 compressed bytes and a stored size of 5,000,000, the start is 100 * 1032 + 1 =
    // 103,201 bytes. A true size leaves one byte free, so the stream can end without the buffer
    // being doubled.
    out.resize(std::clamp<qsizetype>(qsizetype(storedSize), 64, std::max<qsizetype>(64, expandable)) + 1);
    qsizetype produced = 0;
    qsizetype consumed = start;
    int status = Z_OK;
    bool tooLarge = false;
    while (status == Z_OK) {
        if (produced == out.size()) {
            // One byte beyond the cap tells "exactly at the cap" from "over it".
            if (produced > maxDecodedSize) {
                tooLarge = true;
                break;
            }
            out.resize(std::min(out.size() * 2, maxDecodedSize + 1));
        }
        stream.next_in = const_cast<Bytef*>(p + consumed);
        stream.avail_in = uInt(std::min(kMaxChunk, dataEnd - consumed));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = uInt(std::min(kMaxChunk, out.size() - produced));
        // zlib counts these down, so the differences after the call are the bytes read and written
        // in this round.
        const uInt inBefore = stream.avail_in;
        const uInt outBefore = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        consumed += qsizetype(inBefore - stream.avail_in);
        produced += qsizetype(outBefore - stream.avail_out);
        // No progress with input exhausted: the stream ends before its final block.
        if (status == Z_BUF_ERROR && stream.avail_out > 0)
            break;
        // With the output full, Z_BUF_ERROR only asks for more room, which the next round makes.
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    inflateEnd(&stream);
    // The second test is needed because the buffer has at least 65 bytes: with a cap of 10, a
    // 20-byte result ends without the loop noticing.
    if (tooLarge || produced > maxDecodedSize) {
        return DecodeResult::failure(DravoError::generalError(
            QCoreApplication::translate("GZipDataEncoder", "The decompressed value is larger than %1 MiB.")
                .arg(maxDecodedSize / (1024 * 1024))));
    }
    if (status != Z_STREAM_END)
        return DecodeResult::none();
    out.truncate(produced);
    // The stored size is only 32 bits wide, so the produced size is reduced the same way. It is
    // compared first, which spares the CRC pass when it differs.
    if (std::uint32_t(std::uint64_t(produced) & 0xFFFFFFFFu) != storedSize || crcOf(out) != littleEndian32(p + n - 8))
        return DecodeResult::none();
    return {std::move(out), std::nullopt};
}

} // namespace dravo
