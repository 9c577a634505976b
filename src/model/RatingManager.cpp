/*
 * Adds up weighted user events in the settings until a review request is on record for the running
 * major version. The last request and the version are read once, at construction, and counting()
 * compares them as text, so a request stored later goes unnoticed by a live manager.
 */
#include "model/RatingManager.h"

#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QStringList>

namespace dravo {

int reviewEventWeight(ReviewEvent event)
{
    switch (event) {
    case ReviewEvent::major:
        return 6;
    case ReviewEvent::moderate:
        return 3;
    case ReviewEvent::minor:
        return 1;
    }
    return 0;
}

RatingManager::RatingManager(SettingsStore& settings, const QString& shortVersion)
    : settings_(settings),
      lastRequest_(settings.optionalText(QString::fromLatin1(SettingsKeys::lastReviewRequestMajorVersion))),
      currentMajorVersion_(majorVersion(shortVersion))
{
}

RatingManager& RatingManager::shared()
{
    // The application version must be set before the first call: with an empty version counting()
    // stays false and no event is added.
    static RatingManager manager(SettingsStore::standard(), QCoreApplication::applicationVersion());
    return manager;
}

std::optional<QString> RatingManager::majorVersion(const QString& shortVersion)
{
    const QStringList parts = shortVersion.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    return parts.first();
}

bool RatingManager::counting() const
{
    if (!currentMajorVersion_)
        return false;
    return !(lastRequest_ && *lastRequest_ == *currentMajorVersion_);
}

void RatingManager::addEvent(ReviewEvent event)
{
    if (!counting())
        return;
    const QString key = QString::fromLatin1(SettingsKeys::reviewWorthyLevel);
    // A stored level of 4 becomes 7 after a moderate event.
    settings_.setValue(key, settings_.integer(key) + reviewEventWeight(event));
}

void RatingManager::checkReviewRequest()
{
    if (!counting())
        return;
    (void)settings_.integer(QString::fromLatin1(SettingsKeys::reviewWorthyLevel));
}

} // namespace dravo
