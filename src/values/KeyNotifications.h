#pragma once

#include "browser/KeyContentHost.h"
#include "platform/NotificationCenter.h"

namespace dravo {

// Notification names and user-info keys the value views share.
inline const QString refreshKeyNotification = QStringLiteral("refreshKey");
inline const QString keyTTLChangedNotification = QStringLiteral("keyTTLChanged");
inline const QString keyTypeChangedNotification = QStringLiteral("keyTypeChanged");
inline const QString favoriteChangedNotification = QStringLiteral("favoriteChanged");
// A write of a value view changed what the key holds (a row added, edited or
// deleted): figures read from the key before it are stale.
inline const QString keyValueWrittenNotification = QStringLiteral("keyValueWritten");

// Two contexts stand for the same key when connection id, database, type and
// name bytes agree; the connection object is not compared.
bool sameKey(const KeyContentContext& a, const KeyContentContext& b);

// Whether a notification's "context" entry is the same key as `mine`.
bool contextMatches(const KeyContentContext& mine, const UserInfo& userInfo);

void postRefreshKey(const KeyContentContext& context);
void postKeyValueWritten(const KeyContentContext& context);
void postKeyTypeChanged(const KeyContentContext& context, const QString& replyText);

} // namespace dravo
