#pragma once

#include "encoding/AnyDataEncoder.h"

#include <cstdint>

namespace dravo {

// One gzip member (RFC 1952) around a raw DEFLATE stream.
class GZipDataEncoder : public AnyDataEncoder {
public:
    // Decoded content larger than this is refused with an error, so a small
    // hostile value cannot inflate into gigabytes.
    static constexpr qsizetype kMaxDecodedSize = qsizetype(256) * 1024 * 1024;

    QString id() const override { return QStringLiteral("gzip"); }
    QString name() const override { return QStringLiteral("GZip"); }
    // Compressed data is practically never valid UTF-8.
    bool canDetect(const QByteArray&, bool isUtf8Text) const override { return !isUtf8Text; }
    DecodeResult decode(const QByteArray& bytes) const override;
    std::optional<QByteArray> encode(const QByteArray& bytes) const override;

    // As above with the modification time and size cap given (tests, benchmarks).
    static std::optional<QByteArray> compress(QByteArrayView content, std::uint32_t modificationTime);
    static DecodeResult decompress(QByteArrayView member, qsizetype maxDecodedSize = kMaxDecodedSize);
};

} // namespace dravo
