/*
 * Holds the list of built-in encoders, the lookup by id and the detection that tries encoders in
 * turn. Detection asks canDetect first and decodes only on a yes; the first decode that yields
 * bytes wins, so the order of the list decides between encoders that could both read a value.
 */
#include "encoding/AnyDataEncoder.h"

#include "encoding/Base64DataEncoder.h"
#include "encoding/GZipDataEncoder.h"
#include "encoding/MessagePackDataEncoder.h"
#include "encoding/PHPDataEncoder.h"
#include "model/DisplayHelpers.h"

namespace dravo {

bool AnyDataEncoder::canDetect(const QByteArray&, bool) const
{
    // Harmless by default, as the base decode gives nothing and detection moves on.
    return true;
}

DecodeResult AnyDataEncoder::decode(const QByteArray&) const
{
    return DecodeResult::none();
}

std::optional<QByteArray> AnyDataEncoder::encode(const QByteArray&) const
{
    return std::nullopt;
}

std::vector<std::unique_ptr<AnyDataEncoder>> AnyDataEncoder::builtInEncoders()
{
    std::vector<std::unique_ptr<AnyDataEncoder>> encoders;
    encoders.push_back(std::make_unique<MessagePackDataEncoder>());
    encoders.push_back(std::make_unique<GZipDataEncoder>());
    encoders.push_back(std::make_unique<PHPDataEncoder>());
    encoders.push_back(std::make_unique<Base64DataEncoder>());
    return encoders;
}

std::unique_ptr<AnyDataEncoder> AnyDataEncoder::encoderWithId(const QString& id)
{
    for (auto& encoder : builtInEncoders()) {
        // The match is moved out of the temporary list, so the caller owns it; the others are
        // destroyed with the list.
        if (encoder->id() == id)
            return std::move(encoder);
    }
    return nullptr;
}

std::optional<DetectedEncoding> detectEncoding(const QByteArray& bytes,
                                               const std::vector<std::unique_ptr<AnyDataEncoder>>& encoders)
{
    const bool isUtf8Text = isValidUtf8(bytes);
    for (const auto& encoder : encoders) {
        if (!encoder->canDetect(bytes, isUtf8Text))
            continue;
        // Having bytes is the test, not their number: an empty result still counts as decoded.
        if (auto result = encoder->decode(bytes); result.bytes)
            return DetectedEncoding{encoder->id(), std::move(*result.bytes)};
    }
    return std::nullopt;
}

std::optional<DetectedEncoding> detectEncoding(const QByteArray& bytes)
{
    return detectEncoding(bytes, AnyDataEncoder::builtInEncoders());
}

} // namespace dravo
