// The closing line and the JSON report of a kilnflash-sim run.
#include "emu/run_report.h"

#include "kf/sim/files.h"
#include "kf/sim/nand_report.h"
#include "kf/sim/partitions.h"
#include "kf/sim/sd_report.h"
#include "kf/sim/text.h"

namespace kf::emu {

namespace {

using sim::hex;

// The share of the run's virtual time that the flash devices were busy, in whole percent: all of them
// together, then each device that was busy at all, e.g. "flash busy 12% (nand 2%, sd0 10%)".
std::string busy_shares(const sim::Clock& clock) {
  // Whole percent by truncation: 2,500 ns busy out of 20,000 ns gives 12%. A clock still at zero
  // gives 0% rather than a division by zero.
  const auto percent = [&](std::uint64_t ns) {
    return std::to_string(clock.now_ns() ? ns * 100 / clock.now_ns() : 0) + "%";
  };
  std::string each;
  for (const auto& a : clock.busy_accounts()) {
    // Only the first busy device writes the opening parenthesis, so an empty `each` means that no
    // device was busy and the closing one must be left out too.
    if (a.ns) each += (each.empty() ? " (" : ", ") + a.device + " " + percent(a.ns);
  }
  // busy_ns() adds up the accounts, so two devices with 60% each read as 120% in total.
  return "flash busy " + percent(clock.busy_ns()) + (each.empty() ? "" : each + ")");
}

// The handler is used only for an exception and the detail only for a fault, the same split that
// run_report makes.
std::string describe(const Stop& s) {
  switch (s.kind) {
    case StopKind::done: return "stopped at done";
    case StopKind::returned: return "returned";
    case StopKind::exception: return "stopped in the " + s.handler + " handler at " + hex(s.pc);
    case StopKind::budget: return "ran out of instruction budget at " + hex(s.pc);
    case StopKind::fault: return "emulator fault at " + hex(s.pc) + ": " + s.detail;
  }
  return "?";
}

constexpr std::uint32_t kLengthMask = 0x00FFFFFF;
constexpr unsigned kCodeShift = 24;

std::uint32_t length_of(std::uint32_t word) { return word & kLengthMask; }
// The high byte holds a magnitude, so the sign is put back here: 0x05001000 is length 0x1000 with
// code -5. The cast comes before the minus because negating the unsigned value would wrap.
int code_of(std::uint32_t word) { return -static_cast<int>(word >> kCodeShift); }

// Built even when the magic is wrong; "magic" is then false and the remaining values are whatever
// the memory held.
nlohmann::json result_json(const ResultBlock& r) {
  nlohmann::json parts = nlohmann::json::object();
  for (std::size_t id = 0; id < sim::kPartitionNames.size(); ++id) {
    const std::uint32_t word = r.part_word(id);
    // The whole word is tested, so a partition with a code but no length is listed here, while
    // result_summary leaves it out.
    if (word != 0) parts[std::string(sim::kPartitionNames[id])] = {{"length", length_of(word)}, {"code", code_of(word)}};
  }
  return {{"address", r.address}, {"magic", r.valid()}, {"words", r.words}, {"failed_mask", r.failed_mask()},
          {"partitions", parts}};
}

}  // namespace

std::optional<ResultBlock> read_result_block(Machine& machine, const Stop& stop) {
  if (stop.kind != StopKind::done) return std::nullopt;
  ResultBlock r;
  r.address = machine.read32(machine.image().load_addr() + ResultBlock::kAddressOffset);
  // The size is the full 88 bytes (22 words of 4) that the read below copies. The address comes
  // from the image's own memory, so it is checked before it is used.
  if (!plain_memory(r.address, sizeof r.words)) return std::nullopt;
  machine.read(r.address, r.words.data(), sizeof r.words);
  return r;
}

std::string result_summary(const ResultBlock& r) {
  // Without the magic the other words have no meaning, so none of them is counted.
  if (!r.valid()) return "result: no magic at " + hex(r.address) + ": nothing programmed";
  unsigned programmed = 0, failures = 0;
  std::string failed;
  for (std::size_t id = 0; id < sim::kPartitionNames.size(); ++id) {
    const std::uint32_t word = r.part_word(id);
    if (length_of(word) == 0) continue;
    if (code_of(word) == 0) {
      ++programmed;
    } else {
      // The old value of `failures` picks the separator: 0 for the first name gives none, later
      // names get a comma.
      failed += (failures++ ? ", " : "") + std::string(sim::kPartitionNames[id]);
    }
  }
  return "result: " + std::to_string(programmed) + " programmed, " + std::to_string(failures) + " failed" +
         (failures ? " (" + failed + ")" : "");
}

std::string run_summary(Machine& machine, const Stop& stop) {
  return describe(stop) + " (mode " + mode_name(stop.cpsr) + ", " + std::to_string(machine.instructions()) +
         " instructions, virtual time " + std::to_string(machine.virtual_ns() / 1000) + " us, " +
         busy_shares(machine.soc().clock) + ")";
}

nlohmann::json run_report(Machine& machine, const Stop& stop, const std::vector<std::uint32_t>* returns) {
  nlohmann::json report;
  // A null `returns` leaves out both keys. An empty list gives "returns" as [] without "return",
  // since back() needs an element.
  if (returns) {
    if (!returns->empty()) report["return"] = returns->back();
    report["returns"] = *returns;
  }
  report["stop"] = stop_name(stop.kind);
  if (stop.kind == StopKind::exception) report["handler"] = stop.handler;
  if (stop.kind == StopKind::fault) report["fault"] = stop.detail;
  report["pc"] = stop.pc;
  report["mode"] = mode_name(stop.cpsr);
  report["virtual_ns"] = machine.virtual_ns();
  report["flash_busy_ns"] = machine.soc().clock.busy_ns();
  report["busy_ns"] = nlohmann::json::object();
  // Accounts at zero are kept here, unlike in the closing line.
  for (const auto& a : machine.soc().clock.busy_accounts()) report["busy_ns"][a.device] = a.ns;
  report["instructions"] = machine.instructions();
  nlohmann::json unclaimed = nlohmann::json::array();
  for (const auto& a : machine.soc().bus.unclaimed()) {
    unclaimed.push_back({{"addr", a.addr}, {"width", a.width}, {"write", a.write}, {"value", a.value}});
  }
  report["unclaimed"] = unclaimed;
  report["nand"] = sim::nand_report(machine.soc().nand, machine.soc().fio, machine.soc().dma);
  // Set before the loop so that the key is an empty array, not missing, when there are no hosts.
  report["sd"] = nlohmann::json::array();
  for (const sim::SdHost& host : machine.soc().sd) report["sd"].push_back(sim::sd_report(host));
  // The key is absent when no block could be read.
  if (const std::optional<ResultBlock> result = read_result_block(machine, stop)) report["result"] = result_json(*result);
  return report;
}

// dump() throws on strings that are not valid UTF-8, so the stop details and device names put into
// the report must be.
void write_run_report(sim::OutputFile& out, const nlohmann::json& report) { out.write(report.dump(2) + "\n"); }

}  // namespace kf::emu
