// The host tools' NAND part table, made from the firmware's list of part records: the same records in
// the same slot order, named as the list names them.
#include "kf/sim/nand_parts.h"

#include "nand/db.h"

namespace kf::sim {

namespace {

PartRecord to_part(const char* name, const nand_chip_rec& r) {
  return {name,
          r.maker_id << 24 | r.device_id << 16 | r.id_byte3 << 8 | r.id_byte4,
          {r.main_bytes, r.spare_bytes, r.block_pages, r.bank_blocks, r.bank_count}};
}

}  // namespace

const std::vector<PartRecord>& nand_part_table() {
#define NAND_PART_RECORD(record) to_part(#record, kf::record),
  static const std::vector<PartRecord> table{NAND_DB_SLOT_RECORDS(NAND_PART_RECORD)};
#undef NAND_PART_RECORD
  return table;
}

const PartRecord& nand_default_part() {
  static const PartRecord rec = to_part("default", nand_db_default);
  return rec;
}

}  // namespace kf::sim
