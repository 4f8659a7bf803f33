// JSON form of the NAND counters and events.
#include "kf/sim/nand_report.h"

#include "kf/sim/text.h"

namespace kf::sim {

namespace {
// Turns a list of timed events into a JSON array in list order, for both the controller's protocol
// errors and the DMA errors. Starting from array() makes an empty list come out as [] and not as
// null.
nlohmann::json events(const std::vector<TimedEvent>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const TimedEvent& e : list) out.push_back({{"time_ns", e.time_ns}, {"what", e.what}});
  return out;
}
}  // namespace

nlohmann::json nand_report(const NandFlash& nand, const FlashController& fio, const Dma& dma) {
  const PartDescription& p = nand.part();
  const NandTiming& t = nand.timing();
  nlohmann::json totals = nlohmann::json::object();
  // The loop casts a plain index to NandOp, so the enum values have to run from 0 to kNandOpCount
  // - 1 without gaps. Operations that never ran still get an entry.
  for (std::size_t i = 0; i < kNandOpCount; ++i) {
    const OpTotals& op = nand.totals(static_cast<NandOp>(i));
    totals[nand_op_name(static_cast<NandOp>(i))] = {{"count", op.count}, {"bytes", op.bytes}, {"busy_ns", op.busy_ns}};
  }
  std::uint32_t max_erases = 0;
  nlohmann::json erased = nlohmann::json::object();
  for (std::uint32_t b = 0; b < p.total_blocks(); ++b) {
    // A block with no erases is left out, so a missing key means zero. Counts 0, 3 and 1 for
    // blocks 0 to 2 give {"1": 3, "2": 1} and a max_erases of 3. Keys are text, so block "10"
    // sorts before "2".
    if (const std::uint32_t n = nand.erase_count(b)) {
      erased[std::to_string(b)] = n;
      max_erases = std::max(max_erases, n);
    }
  }
  // As in events(), the explicit array keeps a run without faults at [].
  nlohmann::json fired = nlohmann::json::array();
  for (const FiredFault& f : nand.fired()) {
    fired.push_back({{"time_ns", f.time_ns}, {"kind", fault_kind_name(f.kind)}, {"block", f.block},
                     {"page", f.page}, {"what", f.what}, {"spec", f.spec}});
  }
  nlohmann::json violations = nlohmann::json::array();
  for (const PartialProgramViolation& v : nand.partial_program_violations()) {
    violations.push_back({{"time_ns", v.time_ns}, {"block", v.block}, {"page", v.page},
                          {"programs", v.programs}, {"limit", v.limit}});
  }
  // A braced list whose elements are all pairs led by a string becomes a JSON object, which is why
  // every entry, nested ones too, keeps that shape. The key strings are what readers of the report
  // look up.
  return {
      {"part", {{"name", p.name}, {"id", hex(p.id, 8, true)}, {"banks", p.geometry.banks},
                {"bank_blocks", p.geometry.bank_blocks}, {"block_pages", p.geometry.block_pages},
                {"main_bytes", p.geometry.main_bytes}, {"spare_bytes", p.geometry.spare_bytes},
                {"partial_programs", p.partial_programs}}},
      {"timing", {{"page_read_ns", t.page_read_ns}, {"page_program_ns", t.page_program_ns},
                  {"block_erase_ns", t.block_erase_ns}, {"reset_ns", t.reset_ns}, {"byte_ns", t.byte_ns}}},
      {"totals", totals},
      {"busy_ns", nand.busy_ns()},
      {"erases_per_block", erased},
      {"max_erases", max_erases},
      {"factory_bad_blocks", nand.factory_bad_blocks()},
      {"factory_bad_erases", nand.factory_bad_erases()},
      {"write_protect_refusals", nand.write_protect_refusals()},
      {"faults_fired", fired},
      {"partial_program_violations", violations},
      {"controller", {{"commands", fio.commands()}, {"transfers", fio.transfers()},
                      {"ecc_errors", fio.ecc_errors()}, {"absent_bank_accesses", fio.absent_bank_accesses()},
                      {"protocol_errors", events(fio.protocol_errors())}}},
      {"dma", {{"transfers", dma.transfers()}, {"bytes", dma.bytes_moved()},
               {"descriptors_done", dma.descriptors_done()}, {"errors", events(dma.errors())}}},
  };
}

}  // namespace kf::sim
