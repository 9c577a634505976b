#pragma once

#include "model/DravoError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace dravo {

// What a decode gives: the display form, or none with the reason when the
// encoder knows one. Callers treat every failure alike (detection moves on).
struct DecodeResult {
    std::optional<QByteArray> bytes;
    std::optional<DravoError> error;

    static DecodeResult none() { return {}; }
    static DecodeResult failure(DravoError error) { return {std::nullopt, std::move(error)}; }
    explicit operator bool() const { return bytes.has_value(); }
};

// A data encoder turns stored bytes into bytes a person can read and edit
// (decode) and edited bytes back into the stored form (encode). Encoders keep
// no state and may run on any thread; decode whole values off the main thread,
// they can be large.
class AnyDataEncoder {
public:
    virtual ~AnyDataEncoder() = default;

    // Stored in content rules and connection settings: fixed, case-sensitive.
    virtual QString id() const { return QStringLiteral("dataEncoder"); }
    virtual QString name() const { return QStringLiteral("DataEncoder"); }
    // A hint shown when encoding fails.
    virtual std::optional<QString> errorText() const { return std::nullopt; }
    // Whether automatic detection may try this encoder on a value;
    // `isUtf8Text` tells whether the bytes are valid UTF-8 (worked out once per value).
    virtual bool canDetect(const QByteArray& bytes, bool isUtf8Text) const;
    virtual DecodeResult decode(const QByteArray& bytes) const;
    virtual std::optional<QByteArray> encode(const QByteArray& bytes) const;

    // A new instance of each built-in, in menu and detection order:
    // MessagePack, GZip, PHP, Base64.
    static std::vector<std::unique_ptr<AnyDataEncoder>> builtInEncoders();
    // The built-in with that id, or null (an unknown id stands for no encoder).
    static std::unique_ptr<AnyDataEncoder> encoderWithId(const QString& id);
};

// What automatic detection found: the winning encoder and its decoded bytes.
struct DetectedEncoding {
    QString encoderId;
    QByteArray decoded;
};

// The first encoder, in the given order, that may try the value and decodes
// it; none when no encoder does (the value is then shown as stored). Pure:
// run it off the main thread for large values.
std::optional<DetectedEncoding> detectEncoding(const QByteArray& bytes,
                                               const std::vector<std::unique_ptr<AnyDataEncoder>>& encoders);
std::optional<DetectedEncoding> detectEncoding(const QByteArray& bytes);

} // namespace dravo
