#pragma once

#include <QString>
#include <QUrl>
#include <array>
#include <variant>

#include "model/JsonCoding.h"

namespace dravo {

// How a stored value is decoded for display: not at all, by a built-in data
// encoder (by its id: "messagePack", "gzip", "php", "base64") or by a script.
class Encoder {
  public:
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    struct BuiltIn {
        QString id;
        friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
    };
    struct Custom {
        QUrl url;
        friend bool operator==(const Custom& a, const Custom& b) { return a.url == b.url; }
    };

    Encoder() = default;
    static Encoder none() { return Encoder(None{}); }
    static Encoder builtIn(QString id) { return Encoder(BuiltIn{std::move(id)}); }
    static Encoder custom(QUrl url) { return Encoder(Custom{std::move(url)}); }

    bool isNone() const { return std::holds_alternative<None>(value_); }
    const BuiltIn* asBuiltIn() const { return std::get_if<BuiltIn>(&value_); }
    const Custom* asCustom() const { return std::get_if<Custom>(&value_); }

    // "None", the built-in encoder's name (empty for an unknown id), or the
    // script's base name without its first eight characters ("encoder_").
    QString displayName() const;

    Json toJson() const;
    static Decoded<Encoder> fromJson(const Json& json, const std::string& path = {});

    friend bool operator==(const Encoder&, const Encoder&) = default;

  private:
    using Value = std::variant<None, BuiltIn, Custom>;
    explicit Encoder(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The built-in data encoders, in menu order: id and display name.
struct BuiltInEncoderInfo {
    const char* id;
    const char* name;
};
const std::array<BuiltInEncoderInfo, 4>& builtInEncoders();

}  // namespace dravo
