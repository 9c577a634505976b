#pragma once

#include "model/RedisCommandManager.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace dravo {

// One completion offered in the console's pop-up.
struct Candidate {
    QString value;                          // inserted on accepting; the row's text
    std::optional<StyledText> description;  // shown while the row is selected
    std::optional<QString> group;           // the row's badge
    std::optional<bool> shouldAppendSpace;  // only true adds a blank and keeps completing

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// What the completing text view asks for candidates. The word's range is
// (start, length) in UTF-16 units of the text view's text.
class RedisAutoCompleteDataSource {
public:
    virtual ~RedisAutoCompleteDataSource() = default;
    virtual std::vector<Candidate> completionCandidates(const QString& partialWord,
                                                        std::pair<qint64, qint64> partialWordRange) = 0;
};

} // namespace dravo
