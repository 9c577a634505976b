/*
 * Posts three notifications, each built as a fresh user-info map and sent on the given center with
 * a null object, so the map carries all the data.
 */
#include "connections/AppNotifications.h"

namespace dravo::AppNotifications {

void postKeyCreated(const RedisKey& key, const std::optional<QString>& configId, std::optional<qint64> db,
                    WindowId windowId, NotificationCenter& center) {
    UserInfo info;
    info.setObject(Keys::key, key);
    // An absent id travels as an empty string and an absent database as 0, so both entries are set
    // in either case.
    info.set(Keys::configId, configId.value_or(QString()));
    info.set(Keys::db, db.value_or(0));
    info.setObject(Keys::windowId, windowId);
    center.post(keyCreated, nullptr, std::move(info));
}

void postFavoriteChanged(const QString& configId, std::optional<qint64> db, NotificationCenter& center) {
    UserInfo info;
    info.set(Keys::configId, configId);
    info.set(Keys::db, db.value_or(0));
    center.post(favoriteChanged, nullptr, std::move(info));
}

void postNewConfigAppended(const ConfigPtr& config, NotificationCenter& center) {
    UserInfo info;
    info.setObject(Keys::config, config);
    center.post(newConfigAppended, nullptr, std::move(info));
}

}  // namespace dravo::AppNotifications
