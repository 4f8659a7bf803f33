// The NAND values of kilnflash-sim's command line, parsed into scenario data. Every parser throws
// std::invalid_argument with a one-line message that names the option and the bad value.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kf/sim/nand_fault.h"
#include "kf/sim/nand_part.h"

namespace kf::sim {

// --fault SPEC (the syntax of kFaultSpecHelp).
Fault parse_fault_spec(const std::string& spec);
extern const char* const kFaultSpecHelp;

// --bad-blocks B,B,...: block numbers over all banks, decimal or 0x-hex.
std::vector<std::uint32_t> parse_block_list(const std::string& text);
// --banks N: 1 to 4.
unsigned parse_banks(const std::string& text);
// --seed N: decimal or 0x-hex, 64 bits.
std::uint64_t parse_seed(const std::string& text);

// --nand ID|NAME with --banks: the part that the simulated board carries. A name (any case) picks the
// record of that name; an ID word keeps its four ID bytes and takes the geometry of the first record with
// that ID, else of the first with the same maker and device bytes, else of `fallback`. An empty text gives
// `fallback`. `banks`, when given, sets how many banks are fitted; otherwise the record's count holds.
PartDescription select_part(const std::string& nand, std::optional<unsigned> banks,
                            std::span<const PartRecord> table, const PartRecord& fallback = default_part_record());

}  // namespace kf::sim
