// The whole inspection of a NAND flash: the markers and both bad-block table copies, the layout, the
// records of partition 1 in their block, the payload of every entry, and the summary and JSON of it all.
// A flash of a real part's geometry is too large to be an input, so the input says what to write where:
//   part    one byte: a part of the part table (of at most 2048 blocks)
//   banks   one byte: bit 7 set: banks 1 to 4 from bits 1..0 (as --banks), unless more than 4096 blocks
//   writes  each: block (2 bytes), page (1), column (2), length (2), the bytes; numbers little-endian and
//           taken modulo the part's blocks, pages and page bytes; a write ends at its page's end
// Any exception fails: the dump has the part's size, so every reading of it must come to an answer.
#include <sstream>

#include "fuzz/fuzz_input.h"
#include "kf/sim/clock.h"
#include "kf/sim/nand_flash.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/nand_parts.h"
#include "tools/inspect/inspection.h"

namespace {

constexpr std::uint32_t kMaxPartBlocks = 2048;
constexpr std::uint32_t kMaxBlocks = 4096;

const std::vector<kf::sim::PartRecord>& small_parts() {
  static const std::vector<kf::sim::PartRecord> parts = [] {
    std::vector<kf::sim::PartRecord> v;
    for (const kf::sim::PartRecord& r : kf::sim::nand_part_table()) {
      if (r.geometry.bank_blocks * r.geometry.banks <= kMaxPartBlocks) v.push_back(r);
    }
    return v;
  }();
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf;
  fuzz::Input in(data, size);
  const sim::PartRecord& record = small_parts()[in.u8() % small_parts().size()];
  const std::uint8_t banks = in.u8();
  std::optional<unsigned> bank_count;
  if ((banks & 0x80) && record.geometry.bank_blocks * (1u + (banks & 3)) <= kMaxBlocks) bank_count = 1u + (banks & 3);

  sim::Clock clock;
  sim::NandScenario scenario;
  scenario.part = sim::select_part(record.name, bank_count, sim::nand_part_table());
  sim::NandFlash flash(scenario, clock);
  const sim::PartDescription& part = flash.part();
  while (in.left() > 0) {
    const std::uint32_t block = in.u16() % part.total_blocks();
    const std::uint32_t page = in.u8() % part.geometry.block_pages;
    const std::uint32_t column = in.u16() % part.page_bytes();
    const std::size_t length = std::min<std::size_t>(in.u16(), part.page_bytes() - column);
    flash.poke(block, page, column, in.bytes(length));
  }

  const tools::NandDump dump(flash);
  const tools::Inspection r = tools::inspect_nand(dump, nullptr);
  std::ostringstream out;
  tools::print_inspection(r, out);
  (void)tools::inspection_json_text(r);
  return 0;
}
