#pragma once

#include "encoding/AnyDataEncoder.h"

namespace dravo {

// MessagePack shown and edited as JSON text. The reader and the packer are our
// own: the stored bytes must follow exact rules (a 255-byte string takes the
// 2-byte length form, whole floats pack as integers, trailing bytes and
// extension types are refused) that a general-purpose packer does not keep.
class MessagePackDataEncoder : public AnyDataEncoder {
public:
    // Containers nested deeper than this are refused in both directions.
    static constexpr int kMaxDepth = 512;

    QString id() const override { return QStringLiteral("messagePack"); }
    QString name() const override { return QStringLiteral("MessagePack"); }
    std::optional<QString> errorText() const override;
    // Packed data is rarely valid UTF-8; text values are left to the others.
    bool canDetect(const QByteArray&, bool isUtf8Text) const override { return !isUtf8Text; }
    DecodeResult decode(const QByteArray& bytes) const override;
    std::optional<QByteArray> encode(const QByteArray& bytes) const override;

    // Exactly one MessagePack value (an array or a map at the top) as
    // pretty-printed JSON text with sorted keys; none when the bytes hold
    // anything else or the value has no JSON form (binary, extensions,
    // non-string keys, NaN or infinite floats).
    static std::optional<QByteArray> messagePackToJSON(QByteArrayView bytes);
    // Any JSON value packed in the smallest form the rules allow; none when
    // the text is no JSON.
    static std::optional<QByteArray> jsonToMessagePack(QByteArrayView json);
};

} // namespace dravo
