#pragma once

#include "encoding/AnyDataEncoder.h"

namespace dravo {

// Standard Base64 (RFC 4648, section 4), padded. Decoding is strict: any byte
// outside the alphabet, a line break or a space included, is refused. Never
// offered by automatic detection: too much plain text is valid Base64.
class Base64DataEncoder : public AnyDataEncoder {
public:
    QString id() const override { return QStringLiteral("base64"); }
    QString name() const override { return QStringLiteral("Base64"); }
    bool canDetect(const QByteArray& bytes, bool isUtf8Text) const override;
    DecodeResult decode(const QByteArray& bytes) const override;
    std::optional<QByteArray> encode(const QByteArray& bytes) const override;

    // The strict decoding on its own, for encoder script output as well.
    static std::optional<QByteArray> decodeStrict(QByteArrayView text);
};

} // namespace dravo
