/*
 * Picks the in-band session that sends next by multiplying each candidate's recent byte count by
 * its priority weight and taking the smallest product.
 */
#include "si/SendChoice.h"

#include "plugin/SessionTypes.h"

namespace qfx {

int PriorityWeight(int priority) {
    switch (priority) {
        case kPriorityLow:
            return 4;
        case kPriorityMidle:
            return 2;
        case kPriorityHigh:
            return 1;
        default:
            return 2;
    }
}

std::optional<std::size_t> ChooseSender(const std::vector<SendCandidate>& candidates) {
    std::optional<std::size_t> best;
    std::uint64_t bestProduct = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::uint64_t product =
            candidates[i].slotSum *
            static_cast<std::uint64_t>(PriorityWeight(candidates[i].priority));
        // Strict < keeps the earlier candidate on a tie. Example: 1000 bytes at Low gives 4000 and
        // 3000 bytes at High gives 3000, so High is chosen.
        if (!best || product < bestProduct) {
            best = i;
            bestProduct = product;
        }
    }
    return best;
}

}  // namespace qfx
