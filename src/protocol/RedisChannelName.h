#pragma once

#include "protocol/RedisName.h"

namespace vantor {

// The name of a pub/sub channel, kept as raw bytes.
class RedisChannelName : public RedisName<RedisChannelName> {
public:
    using RedisName::RedisName;
    static constexpr std::string_view kTypeName = "RedisChannelName";
};

}  // namespace vantor

template <>
struct std::hash<vantor::RedisChannelName> {
    std::size_t operator()(const vantor::RedisChannelName& name) const noexcept {
        return std::hash<std::string>{}(name.rawValue());
    }
};
