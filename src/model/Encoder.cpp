/*
 * Names encoders for display and converts them to and from JSON. An encoder holds one of three
 * alternatives, and the JSON form mirrors that as an object with one key naming the case. Reading
 * checks the shape from the outside in and returns the first error with the path where it
 * occurred.
 */
#include "model/Encoder.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace dravo {

const std::array<BuiltInEncoderInfo, 4>& builtInEncoders() {
    static const std::array<BuiltInEncoderInfo, 4> encoders{{
        {"messagePack", "MessagePack"},
        {"gzip", "GZip"},
        {"php", "PHP"},
        {"base64", "Base64"},
    }};
    return encoders;
}

QString Encoder::displayName() const {
    if (isNone()) return QCoreApplication::translate("Encoder", "None");
    if (const auto* b = asBuiltIn()) {
        for (const auto& info : builtInEncoders()) {
            if (b->id == QLatin1String(info.id)) return QString::fromLatin1(info.name);
        }
        // An id missing from the table is still a legal value, since fromJson() accepts any
        // string.
        return {};
    }
    // The script's file name without extension; its first eight characters
    // (the "encoder_" prefix) are dropped whatever they are.
    const QString fileName = asCustom()->url.fileName();
    // A dot at position 0 does not count as the start of an extension, so a name such as ".abc" is
    // kept whole. "encoder_lz4.py" gives the base "encoder_lz4" and then "lz4".
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    return base.size() < 8 ? QString() : base.mid(8);
}

// A payload sits under "_0": the gzip encoder becomes {"builtIn":{"_0":"gzip"}}, and no encoder
// becomes {"none":{}}.
Json Encoder::toJson() const {
    Json json = Json::object();
    if (isNone())
        json["none"] = Json::object();
    else if (const auto* b = asBuiltIn())
        json["builtIn"] = Json{{"_0", json::toStd(b->id)}};
    else
        json["custom"] = Json{{"_0", asCustom()->url.toString(QUrl::FullyEncoded).toStdString()}};
    return json;
}

Decoded<Encoder> Encoder::fromJson(const Json& value, const std::string& path) {
    if (!value.is_object())
        return json::typeMismatch(path, "Expected to decode Dictionary but found another type instead.");
    // Exactly one case key must be present; two or none are an error, while unrelated keys are
    // ignored.
    int cases = 0;
    for (const char* name : {"none", "builtIn", "custom"}) cases += value.contains(name) ? 1 : 0;
    if (cases != 1) return json::typeMismatch(path, json::invalidUnionKeysText);

    auto payloadObject = [&](const char* name) -> Decoded<Json> {
        const Json& inner = value.at(name);
        if (!inner.is_object())
            return json::typeMismatch(json::join(path, name),
                                      "Expected to decode Dictionary but found another type instead.");
        return inner;
    };
    if (value.contains("none")) {
        // The payload must be an object, but its contents are not looked at.
        auto inner = payloadObject("none");
        if (!inner) return inner.error();
        return Encoder::none();
    }
    const char* name = value.contains("builtIn") ? "builtIn" : "custom";
    auto inner = payloadObject(name);
    if (!inner) return inner.error();
    auto text = json::requiredString(inner.value(), "_0", json::join(path, name));
    if (!text) return text.error();
    if (value.contains("builtIn")) return Encoder::builtIn(text.value());
    const QUrl url(text.value(), QUrl::StrictMode);
    if (text.value().isEmpty() || !url.isValid())
        return json::dataCorrupted(json::join(json::join(path, name), "_0"), "Invalid URL string.");
    return Encoder::custom(url);
}

}  // namespace dravo
