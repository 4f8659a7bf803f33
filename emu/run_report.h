// How a kilnflash-sim run ended, as its closing console line and its JSON report tell it.
#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "emu/machine.h"

namespace kf::sim {
class OutputFile;
}

namespace kf::emu {

// The closing line without its program name: how the run stopped, the mode, the instructions, the virtual
// time and the shares of it that the flash devices were busy.
std::string run_summary(Machine& machine, const Stop& stop);

// The result block that the image leaves for the host: the magic, the mask of the partitions whose
// programming failed, and one result word per partition id (the image's length in the low 24 bits, the
// magnitude of its result code in the high 8 bits).
struct ResultBlock {
  static constexpr std::uint32_t kMagic = 0xB0329AC3;
  static constexpr std::size_t kWords = 22;
  static constexpr std::uint32_t kAddressOffset = 0x40;  // the image head's word that holds its address

  std::uint32_t address = 0;
  std::array<std::uint32_t, kWords> words{};

  bool valid() const { return words[0] == kMagic; }
  std::uint32_t failed_mask() const { return words[1]; }
  std::uint32_t part_word(std::size_t id) const { return words[2 + id]; }
};

// The result block of a run that ended at done, found through the image head; nothing for any other
// end, or when the head's word does not name plain memory.
std::optional<ResultBlock> read_result_block(Machine& machine, const Stop& stop);

// "result: 5 programmed, 1 failed (hal)": the partitions with a length, as the image's report counts
// them; "result: no magic at 0x...: nothing programmed" without the magic.
std::string result_summary(const ResultBlock& result);

// The JSON report: stop, pc, mode, times and counts, the unclaimed device accesses, the NAND model's
// report and one section per SD host; with `returns` (a run of calls) also the value of each call that
// returned and the last one; for a run that ended at done the result block.
nlohmann::json run_report(Machine& machine, const Stop& stop, const std::vector<std::uint32_t>* returns);

// The report as the JSON file holds it, into an output that the caller commits.
void write_run_report(sim::OutputFile& out, const nlohmann::json& report);

}  // namespace kf::emu
