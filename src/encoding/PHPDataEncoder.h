#pragma once

#include "encoding/AnyDataEncoder.h"

namespace dravo {

// PHP serialize() text shown and edited as JSON text.
class PHPDataEncoder : public AnyDataEncoder {
public:
    QString id() const override { return QStringLiteral("php"); }
    QString name() const override { return QStringLiteral("PHP"); }
    // Serialized text is always valid UTF-8.
    bool canDetect(const QByteArray&, bool isUtf8Text) const override { return isUtf8Text; }
    DecodeResult decode(const QByteArray& bytes) const override;
    std::optional<QByteArray> encode(const QByteArray& bytes) const override;
};

} // namespace dravo
