/*
 * Puts the PHP converter behind the encoder interface. Bytes that are not valid UTF-8 give an
 * empty result in both directions; after that, decode reports why a conversion failed, while
 * encode only returns nothing.
 */
#include "encoding/PHPDataEncoder.h"

#include "encoding/PHPSerialization.h"
#include "model/DisplayHelpers.h"

namespace dravo {

DecodeResult PHPDataEncoder::decode(const QByteArray& bytes) const
{
    if (!isValidUtf8(bytes))
        return DecodeResult::none();
    auto result = PHPSerialization::phpToJSON(bytes);
    if (!result)
        return DecodeResult::failure(DravoError::generalError(result.error().description()));
    return {result.text(), std::nullopt};
}

std::optional<QByteArray> PHPDataEncoder::encode(const QByteArray& bytes) const
{
    if (!isValidUtf8(bytes))
        return std::nullopt;
    auto result = PHPSerialization::jsonToPHP(bytes);
    if (!result)
        return std::nullopt;
    return result.text();
}

} // namespace dravo
