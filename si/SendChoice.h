// Which in-band session sends the next block: the smallest product of the
// bytes it sent in the last 10 s and the weight of its priority, so that a
// "High" session gets about four times the blocks of a "Low" one. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "plugin/SessionTypes.h"

namespace qfx {

// 4 for "Low", 2 for "Midle", 1 for "High", 2 for anything else.
int PriorityWeight(int priority);

// Index of the winner (on a tie the earlier one), nullopt for none.
std::optional<std::size_t> ChooseSender(const std::vector<SendCandidate>& candidates);

}  // namespace qfx
