#pragma once

#include "protocol/RedisName.h"

namespace vantor {

// The name of a field inside a hash, kept as raw bytes.
class RedisHashFieldKey : public RedisName<RedisHashFieldKey> {
public:
    using RedisName::RedisName;
    static constexpr std::string_view kTypeName = "RedisHashFieldKey";
};

}  // namespace vantor

template <>
struct std::hash<vantor::RedisHashFieldKey> {
    std::size_t operator()(const vantor::RedisHashFieldKey& name) const noexcept {
        return std::hash<std::string>{}(name.rawValue());
    }
};
