#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <string_view>

namespace dravo {

// The data type of a Redis key, in the order menus list them.
enum class RedisKeyType { string, list, hash, set, zset, stream, rejson, unknown, notfound, loading };

// The upper-case type name a server reports ("REJSON-RL" for the JSON module).
QString rawValue(RedisKeyType type);
// Badge text: the raw value, except "JSON" for rejson.
QString shortName(RedisKeyType type);
// Human-readable name for menus and pop-ups; translated except "JSON".
QString displayName(RedisKeyType type);

// The type whose raw value is exactly the given text (case-sensitive).
std::optional<RedisKeyType> redisKeyTypeFromRawValue(const QString& text);

// How every part reads a TYPE reply: no text is unknown; otherwise the text is
// upper-cased, "JSON" read as "REJSON-RL", and anything else unlisted unknown.
RedisKeyType redisKeyTypeFromTypeReply(const std::optional<QString>& reply);

// The key types a content rule can name, in the order the rule editor offers them.
const QList<RedisKeyType>& contentRuleKeyTypes();

// One key of the current database; the name is raw bytes, never converted.
struct RedisKey {
    QByteArray name;
    std::optional<RedisKeyType> type;

    friend bool operator==(const RedisKey&, const RedisKey&) = default;
};

}  // namespace dravo
