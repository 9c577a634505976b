/*
 * Splits a flat reply of alternating members and scores into pairs, failing as a whole on the
 * first bad score.
 */
#include "protocol/commands/SortedSetOptions.h"

#include "protocol/RESPValueConvertible.h"

namespace vantor {

RedisResult<ScoredValues> scoredPairs(const std::vector<RESPValue>& values) {
    ScoredValues pairs;
    if (values.empty()) return pairs;
    pairs.reserve(values.size() / 2);
    // For [a, 1, b] the second round has i = 2 and no element 3, so the error names b.
    for (std::size_t i = 0; i < values.size(); i += 2) {
        // An unpaired last member has no score: reported like a bad score.
        const RESPValue& scoreElement = i + 1 < values.size() ? values[i + 1] : values[i];
        const auto score = i + 1 < values.size() ? fromRESPValue<double>(scoreElement) : std::nullopt;
        if (!score) {
            return RedisClientError::assertionFailure("unexpected response: '" + scoreElement.description() + "'");
        }
        pairs.emplace_back(values[i], *score);
    }
    return pairs;
}

}  // namespace vantor
