// How a kilnflash-sim run ended, as its closing console line and its JSON report tell it.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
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

// The JSON report: stop, pc, mode, times and counts, the unclaimed device accesses, the NAND model's
// report and one section per SD host; with `returns` (a run of calls) also the value of each call that
// returned and the last one.
nlohmann::json run_report(Machine& machine, const Stop& stop, const std::vector<std::uint32_t>* returns);

// The report as the JSON file holds it, into an output that the caller commits.
void write_run_report(sim::OutputFile& out, const nlohmann::json& report);

}  // namespace kf::emu
