#pragma once

#include <QString>

#include <optional>

namespace dravo {

class SettingsStore;

// Kinds of events that weigh into the review-worthiness of the program.
enum class ReviewEvent { major, moderate, minor };

// The weight of an event: 6, 3 or 1.
int reviewEventWeight(ReviewEvent event);

// Weighs what the user does into "reviewWorthyLevel". Counting stops for a
// major version once a review request was recorded for it
// ("lastReviewRequestMajorVersion"); nothing in the program asks for a
// review or records one. Main thread only.
class RatingManager {
public:
    // `shortVersion` is the program's version text ("2.14.1"); the stored
    // last request is read once, now.
    RatingManager(SettingsStore& settings, const QString& shortVersion);

    // The process-wide counter over the standard settings and the program's
    // version, made on first use.
    static RatingManager& shared();

    // The first non-empty part of the version split at "."; none without one.
    static std::optional<QString> majorVersion(const QString& shortVersion);

    const std::optional<QString>& currentMajorVersion() const { return currentMajorVersion_; }
    const std::optional<QString>& lastReviewRequestMajorVersion() const { return lastRequest_; }

    void addEvent(ReviewEvent event);
    // Looks at the level and does nothing with it (no review is requested).
    void checkReviewRequest();

private:
    bool counting() const;

    SettingsStore& settings_;
    std::optional<QString> lastRequest_;
    std::optional<QString> currentMajorVersion_;
};

} // namespace dravo
