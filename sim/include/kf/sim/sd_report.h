// JSON form of an SD host's counters and events and of the card in its slot.
#pragma once
#include <nlohmann/json.hpp>

#include "kf/sim/sd_host.h"

namespace kf::sim {

// The host's section of a run report: the card, commands by name, blocks, DMA boundary stops, error bits
// by name, protocol errors, the faults that fired and the host's busy time.
nlohmann::json sd_report(const SdHost& host);

}  // namespace kf::sim
