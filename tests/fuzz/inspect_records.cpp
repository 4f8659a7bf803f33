// The inspector's readers of the records of partition 1: the partition table, the meta record held against
// a layout and the log copy, then their summary and JSON. Input: one byte that picks the medium (bit 0: a
// card, of the next four bytes' sectors; else NAND, the part of the byte's other bits), then the records
// as they stand from the start of partition 1 (table, meta record at 4096, log copy at 6144), erased
// (0xff) where the input ends.
#include <sstream>

#include "fuzz/fuzz_input.h"
#include "kf/sim/nand_parts.h"
#include "tools/inspect/inspection.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kf::tools;
  kf::fuzz::Input in(data, size);
  const std::uint8_t medium = in.u8();
  Inspection r;
  std::uint32_t kind = kDeviceNand;
  if (medium & 1) {
    r.card = true;
    kind = kDeviceCard;
    r.layout = card_layout(in.u32());
  } else {
    const auto& parts = kf::sim::nand_part_table();
    r.layout = nand_layout(parts[(medium >> 1) % parts.size()].geometry, [](std::uint32_t) { return BlockState::good; });
  }
  Bytes records = in.bytes(kRecordBytes);
  records.resize(kRecordBytes, 0xFF);
  const auto part = [&](std::uint32_t from, std::uint32_t n) {
    return Bytes(records.begin() + from, records.begin() + from + n);
  };

  r.table = read_table(part(0, kTableBytes));
  r.meta = read_meta(part(kMetaOffset, kMetaBytes), r.layout, kind);
  r.log = read_log(part(kLogOffset, kLogBytes));
  std::ostringstream out;
  print_inspection(r, out);
  (void)inspection_json_text(r);
  return 0;
}
