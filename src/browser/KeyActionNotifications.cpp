/*
 * Packs the facts of a key action into a user-info map and posts it with a null sender. Deleted
 * and created notifications store the window id as an optional, while renamed stores a plain
 * integer or no entry at all. Receivers should therefore read it through windowIdOf, which accepts
 * both forms.
 */
#include "browser/KeyActionNotifications.h"

namespace dravo::KeyActionNotifications {

void postKeyDeleted(const QList<QByteArray>& names, const QString& configId, qint64 db,
                    std::optional<qint64> windowId, NotificationCenter& center)
{
    UserInfo info;
    info.setObject(QStringLiteral("name"), names);
    info.set(QStringLiteral("configId"), configId);
    info.set(QStringLiteral("db"), db);
    // The optional itself is stored, so the entry exists even when there is no window id.
    info.setObject(QStringLiteral("windowId"), windowId);
    center.post(keyDeleted, nullptr, std::move(info));
}

void postKeyCreated(const RedisKey& key, const QString& configId, qint64 db, std::optional<qint64> windowId,
                    NotificationCenter& center)
{
    UserInfo info;
    info.setObject(QStringLiteral("key"), key);
    info.set(QStringLiteral("configId"), configId);
    info.set(QStringLiteral("db"), db);
    info.setObject(QStringLiteral("windowId"), windowId);
    center.post(keyCreated, nullptr, std::move(info));
}

void postKeyRenamed(const QByteArray& oldName, const QByteArray& newName, const QString& configId, qint64 db,
                    std::optional<qint64> windowId, NotificationCenter& center)
{
    UserInfo info;
    info.set(QStringLiteral("oldName"), oldName);
    info.set(QStringLiteral("newName"), newName);
    info.set(QStringLiteral("configId"), configId);
    info.set(QStringLiteral("db"), db);
    // Without a window id the entry is missing, not empty.
    if (windowId)
        info.set(QStringLiteral("windowId"), *windowId);
    center.post(keyRenamed, nullptr, std::move(info));
}

std::optional<qint64> windowIdOf(const UserInfo& info)
{
    if (auto id = info.integer(QStringLiteral("windowId")))
        return id;
    // Two layers: the lookup tells whether an optional was stored, and *id is that optional, which
    // may itself be empty.
    if (auto id = info.get<std::optional<qint64>>(QStringLiteral("windowId")))
        return *id;
    return std::nullopt;
}

} // namespace dravo::KeyActionNotifications
