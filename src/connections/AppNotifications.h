#pragma once

#include <QString>
#include <optional>

#include "model/Config.h"
#include "model/RedisKeyType.h"
#include "platform/NotificationCenter.h"

namespace dravo {

// Names and user-info keys of the notifications that keep windows showing
// the same connection current. Posted on the main thread, with no object.
namespace AppNotifications {

inline const QString keyRenamed = QStringLiteral("keyRenamed");
inline const QString keyDeleted = QStringLiteral("keyDeleted");
inline const QString keyCreated = QStringLiteral("keyCreated");
inline const QString keyTypeChanged = QStringLiteral("keyTypeChanged");
inline const QString keyTTLChanged = QStringLiteral("keyTTLChanged");
inline const QString protectionLevelChanged = QStringLiteral("protectionLevelChanged");
inline const QString tableStyleChanged = QStringLiteral("tableStyleChanged");
inline const QString favoriteChanged = QStringLiteral("favoriteChanged");
inline const QString keyListStyleChanged = QStringLiteral("keyListStyleChanged");
inline const QString newConfigAppended = QStringLiteral("newConfigAppended");
inline const QString refreshKey = QStringLiteral("refreshKey");

namespace Keys {
inline const QString configId = QStringLiteral("configId");
inline const QString db = QStringLiteral("db");
inline const QString windowId = QStringLiteral("windowId");
inline const QString context = QStringLiteral("context");
inline const QString oldName = QStringLiteral("oldName");
inline const QString newName = QStringLiteral("newName");
inline const QString name = QStringLiteral("name");
inline const QString type = QStringLiteral("type");
inline const QString key = QStringLiteral("key");
inline const QString alertMode = QStringLiteral("alertMode");
inline const QString config = QStringLiteral("config");
}  // namespace Keys

// "windowId" stays in the map even when absent: it then holds an empty optional.
using WindowId = std::optional<qint64>;

// After a key was written by the create-key or duplicate-key sheet.
void postKeyCreated(const RedisKey& key, const std::optional<QString>& configId, std::optional<qint64> db,
                    WindowId windowId, NotificationCenter& center = NotificationCenter::defaultCenter());
// After the value view stored the connection's favourites.
void postFavoriteChanged(const QString& configId, std::optional<qint64> db,
                         NotificationCenter& center = NotificationCenter::defaultCenter());
// After a new connection was stored with ConfigManager::update.
void postNewConfigAppended(const ConfigPtr& config,
                           NotificationCenter& center = NotificationCenter::defaultCenter());

}  // namespace AppNotifications
}  // namespace dravo
