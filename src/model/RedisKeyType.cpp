/*
 * Translates between the key type enum and its texts: the server's name, the badge and the menu
 * name. One table holds all three; a type finds its row by position, a text by searching the raw
 * names.
 */
#include "model/RedisKeyType.h"

#include <QCoreApplication>
#include <array>

namespace dravo {

namespace {

struct KeyTypeRow {
    RedisKeyType type;
    const char* raw;
    const char* shortName;
    const char* displayName;
};

// row() uses the enum's number as the index, so the rows must stand in the enum's order: zset is 4
// and has to be the fifth row. A new type needs its row at the same place and a larger array.
// QT_TRANSLATE_NOOP only marks a text; displayName() translates it at each call.
constexpr std::array<KeyTypeRow, 10> rows{{
    {RedisKeyType::string, "STRING", "STRING", QT_TRANSLATE_NOOP("RedisKeyType", "String")},
    {RedisKeyType::list, "LIST", "LIST", QT_TRANSLATE_NOOP("RedisKeyType", "List")},
    {RedisKeyType::hash, "HASH", "HASH", QT_TRANSLATE_NOOP("RedisKeyType", "Hash")},
    {RedisKeyType::set, "SET", "SET", QT_TRANSLATE_NOOP("RedisKeyType", "Set")},
    {RedisKeyType::zset, "ZSET", "ZSET", QT_TRANSLATE_NOOP("RedisKeyType", "Sorted Set")},
    {RedisKeyType::stream, "STREAM", "STREAM", QT_TRANSLATE_NOOP("RedisKeyType", "Stream")},
    {RedisKeyType::rejson, "REJSON-RL", "JSON", "JSON"},
    {RedisKeyType::unknown, "UNKNOWN", "UNKNOWN", QT_TRANSLATE_NOOP("RedisKeyType", "Unknown")},
    {RedisKeyType::notfound, "NONE", "NONE", QT_TRANSLATE_NOOP("RedisKeyType", "Not Found")},
    {RedisKeyType::loading, "LOADING", "LOADING", QT_TRANSLATE_NOOP("RedisKeyType", "Loading")},
}};

const KeyTypeRow& row(RedisKeyType type) { return rows[std::size_t(type)]; }

}  // namespace

QString rawValue(RedisKeyType type) { return QString::fromLatin1(row(type).raw); }

QString shortName(RedisKeyType type) { return QString::fromLatin1(row(type).shortName); }

QString displayName(RedisKeyType type) {
    if (type == RedisKeyType::rejson) return QStringLiteral("JSON");
    return QCoreApplication::translate("RedisKeyType", row(type).displayName);
}

std::optional<RedisKeyType> redisKeyTypeFromRawValue(const QString& text) {
    for (const auto& r : rows) {
        if (text == QLatin1String(r.raw)) return r.type;
    }
    return std::nullopt;
}

RedisKeyType redisKeyTypeFromTypeReply(const std::optional<QString>& reply) {
    if (!reply) return RedisKeyType::unknown;
    // The table search is case-sensitive, so "zset" matches only after this step; "none" gives
    // notfound, not unknown.
    QString text = reply->toUpper();
    if (text == QLatin1String("JSON")) text = QStringLiteral("REJSON-RL");
    return redisKeyTypeFromRawValue(text).value_or(RedisKeyType::unknown);
}

const QList<RedisKeyType>& contentRuleKeyTypes() {
    // Neither the enum's order nor its full range: stream and rejson are left out.
    static const QList<RedisKeyType> types{RedisKeyType::string, RedisKeyType::hash, RedisKeyType::set,
                                           RedisKeyType::zset, RedisKeyType::list};
    return types;
}

}  // namespace dravo
