/*
 * Builds and posts the notifications about a key, and decides whether a received one concerns the
 * receiver's own key. Refresh and value-written posts carry the whole context, which
 * contextMatches takes out again and compares through sameKey. A notification without that entry
 * matches no key.
 */
#include "values/KeyNotifications.h"

namespace dravo {

bool sameKey(const KeyContentContext& a, const KeyContentContext& b)
{
    return a.configId == b.configId && a.db == b.db && a.type == b.type && a.name == b.name;
}

bool contextMatches(const KeyContentContext& mine, const UserInfo& userInfo)
{
    const auto other = userInfo.get<KeyContentContext>(QStringLiteral("context"));
    return other && sameKey(mine, *other);
}

void postRefreshKey(const KeyContentContext& context)
{
    NotificationCenter::defaultCenter().post(refreshKeyNotification, nullptr,
                                             UserInfo().setObject(QStringLiteral("context"), context));
}

void postKeyValueWritten(const KeyContentContext& context)
{
    NotificationCenter::defaultCenter().post(keyValueWrittenNotification, nullptr,
                                             UserInfo().setObject(QStringLiteral("context"), context));
}

void postKeyTypeChanged(const KeyContentContext& context, const QString& replyText)
{
    // Sends the key's parts as separate entries, with the reply text as UTF-8 bytes, and no
    // "context" entry, so contextMatches returns false for this notification.
    NotificationCenter::defaultCenter().post(keyTypeChangedNotification, nullptr,
                                             UserInfo()
                                                 .set(QStringLiteral("name"), context.name)
                                                 .set(QStringLiteral("type"), replyText.toUtf8())
                                                 .set(QStringLiteral("db"), context.db)
                                                 .set(QStringLiteral("configId"), context.configId));
}

} // namespace dravo
