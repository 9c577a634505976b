#pragma once

#include "model/RedisKeyType.h"
#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace dravo {

// The notifications that the key actions post so that every window showing
// the same connection and database follows. Names and user-info keys are the
// application's ("keyDeleted", "name", "configId", …); posted on the main
// thread with no object.
namespace KeyActionNotifications {

inline const QString keyDeleted = QStringLiteral("keyDeleted");
inline const QString keyCreated = QStringLiteral("keyCreated");
inline const QString keyRenamed = QStringLiteral("keyRenamed");
inline const QString keyTypeChanged = QStringLiteral("keyTypeChanged");
inline const QString favoriteChanged = QStringLiteral("favoriteChanged");
inline const QString keyListStyleChanged = QStringLiteral("keyListStyleChanged");

// "name": the list of names (QList<QByteArray>).
void postKeyDeleted(const QList<QByteArray>& names, const QString& configId, qint64 db,
                    std::optional<qint64> windowId,
                    NotificationCenter& center = NotificationCenter::defaultCenter());
// "key": a RedisKey; "windowId" holds an optional (empty when absent).
void postKeyCreated(const RedisKey& key, const QString& configId, qint64 db, std::optional<qint64> windowId,
                    NotificationCenter& center = NotificationCenter::defaultCenter());
// "windowId" is left out when absent.
void postKeyRenamed(const QByteArray& oldName, const QByteArray& newName, const QString& configId, qint64 db,
                    std::optional<qint64> windowId,
                    NotificationCenter& center = NotificationCenter::defaultCenter());

// The integer "windowId" of a notification: a plain integer or a filled optional.
std::optional<qint64> windowIdOf(const UserInfo& info);

} // namespace KeyActionNotifications
} // namespace dravo
