// JSON form of the SD host counters and events.
#include "kf/sim/sd_report.h"

#include "kf/sim/text.h"

namespace kf::sim {

namespace {
// Error Interrupt Status bits by name; the others are reported as "bitN".
constexpr const char* kErrorNames[16] = {"command_timeout", "command_crc", "command_end_bit", "command_index",
                                         "data_timeout",    "data_crc",    "data_end_bit",    "current_limit",
                                         "auto_cmd12",      "adma"};
}  // namespace

// Only reads from the host, through a const reference, so making a report changes no counter or
// event list.
nlohmann::json sd_report(const SdHost& host) {
  const SdCard& card = host.card();
  nlohmann::json slot = {{"kind", sd_kind_name(card.kind())}};
  // For an empty slot the object holds just "kind"; readers of the JSON must not expect the size
  // and clock fields then.
  if (card.kind() != SdKind::none) {
    slot["sectors"] = card.sectors();
    slot["bytes"] = card.capacity_bytes();
    slot["bus_lines"] = card.wired_lines();
    slot["max_clock_hz"] = card.configured_max_clock_hz();
    slot["rca"] = card.rca();
    slot["stored_sectors"] = card.stored_sectors();
    slot["erased_sectors"] = card.erased_sectors();
  }
  // Made an object explicitly so that a host without errors reports {} and not null. The arrays
  // below are made explicitly for the same reason.
  nlohmann::json errors = nlohmann::json::object();
  for (unsigned b = 0; b < 16; ++b) {
    // Counters at zero are left out. The table names bits 0 to 9 and its other entries are null,
    // so bit 12 is reported as "bit12".
    if (const std::uint64_t n = host.error_count(b)) errors[kErrorNames[b] ? kErrorNames[b] : "bit" + std::to_string(b)] = n;
  }
  nlohmann::json protocol = nlohmann::json::array();
  for (const TimedEvent& e : host.protocol_errors()) protocol.push_back({{"time_ns", e.time_ns}, {"what", e.what}});
  nlohmann::json fired = nlohmann::json::array();
  for (const SdFiredFault& f : host.fired()) {
    // "kind" is "cmd" for application commands too; the spec text tells the two apart.
    fired.push_back({{"time_ns", f.time_ns}, {"kind", sd_fault_kind_name(f.kind)}, {"what", f.what}, {"spec", f.spec}});
  }
  return {
      {"host", host.index()},
      {"base", hex(host.base())},
      {"card", slot},
      {"commands", host.command_counts()},
      {"commands_sent", host.commands_sent()},
      {"blocks_read", host.blocks_read()},
      {"blocks_written", host.blocks_written()},
      {"dma_boundary_stops", host.dma_boundary_stops()},
      {"errors", errors},
      {"protocol_errors", protocol},
      {"faults_fired", fired},
      {"busy_ns", host.busy_ns()},
  };
}

}  // namespace kf::sim
