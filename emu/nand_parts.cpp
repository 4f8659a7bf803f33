// The NAND parts that kilnflash-sim can fit on the simulated board: the firmware's own device table,
// in its slot order, by record name.
#include "emu/nand_parts.h"

#include <stdexcept>

#include "nand/db.h"

namespace kf::emu {

namespace {

// Pairs a name with a firmware record. It owns nothing; both pointers refer to static data.
struct Named {
  const char* name;
  // Compared by address with the firmware table, so it must point to the very record that the
  // table holds; an equal copy would not match.
  const nand_chip_rec* rec;
};

// Entry i has to be the record that G_nand_db[i] points to. A part added to the firmware table
// needs its line here at the same position, not at the end.
const Named kSlots[] = {
    {"hy27uf081g2a", &kf::hy27uf081g2a},
    {"hy27uf082g2a", &kf::hy27uf082g2a},
    {"hy27uf082g2b", &kf::hy27uf082g2b},
    {"h27u2g8f2c", &kf::h27u2g8f2c},
    {"hy27uf084g2b", &kf::hy27uf084g2b},
    {"hy27uf084g2m", &kf::hy27uf084g2m},
    {"hy27us08121b", &kf::hy27us08121b},
    {"hy27us08281a", &kf::hy27us08281a},
    {"hy27us08561a", &kf::hy27us08561a},
    {"hy27ua081g1m", &kf::hy27ua081g1m},
    {"hy27u1g8f2b", &kf::hy27u1g8f2b},
    {"hy27u1g8f2c", &kf::hy27u1g8f2c},
    {"h27u518s2c", &kf::h27u518s2c},
    {"hy27us4g86f2d", &kf::hy27us4g86f2d},
    {"k9f1208", &kf::k9f1208},
    {"k9f1208x0c", &kf::k9f1208x0c},
    {"k9f1g08", &kf::k9f1g08},
    {"k9f1g08u0b", &kf::k9f1g08u0b},
    {"k9f2808", &kf::k9f2808},
    {"k9f2g08", &kf::k9f2g08},
    {"k9f2g08u0c", &kf::k9f2g08u0c},
    {"k9f4g08u0a", &kf::k9f4g08u0a},
    {"k9f5608", &kf::k9f5608},
    {"k9k4g08", &kf::k9k4g08},
    {"k9k8g08", &kf::k9k8g08},
    {"k9nbg08", &kf::k9nbg08},
    {"k9w8g08", &kf::k9w8g08},
    {"k9wag08", &kf::k9wag08},
    {"st01gw3a", &kf::st01gw3a},
    {"st01gw3b", &kf::st01gw3b},
    {"st02gw3b", &kf::st02gw3b},
    {"st128w3a", &kf::st128w3a},
    {"st256w3a", &kf::st256w3a},
    {"st512w3a", &kf::st512w3a},
    {"tc58dvm72a", &kf::tc58dvm72a},
    {"tc58dvm82a", &kf::tc58dvm82a},
    {"tc58dvm92a", &kf::tc58dvm92a},
    {"tc58nvg0s3c", &kf::tc58nvg0s3c},
    {"tc58nvg0s3e", &kf::tc58nvg0s3e},
    {"tc58nvg1s3e", &kf::tc58nvg1s3e},
    {"tc58nvg2s3e", &kf::tc58nvg2s3e},
    {"tc58nvm9s3c", &kf::tc58nvm9s3c},
    {"tc58dvg02d", &kf::tc58dvg02d},
    {"mt29f1g08abada", &kf::mt29f1g08abada},
    {"mt29f2g08aac", &kf::mt29f2g08aac},
    {"mt29f8g08daa", &kf::mt29f8g08daa},
    {"mst5d08g16gth", &kf::mst5d08g16gth},
    {"mx30lf1g08aa", &kf::mx30lf1g08aa},
    {"mx30lf1208aa", &kf::mx30lf1208aa},
    {"numonyx01gw3b2c", &kf::numonyx01gw3b2c},
    {"numonyx02gw3b2d", &kf::numonyx02gw3b2d},
    {"asu1ga30ht", &kf::asu1ga30ht},
    {"s34ml01g1", &kf::s34ml01g1},
    {"s34ml02g1", &kf::s34ml02g1},
    {"s34ml04g1", &kf::s34ml04g1},
    {"w29n01gv", &kf::w29n01gv},
    {"f59l1g81la", &kf::f59l1g81la},
};
// Catches a missing or surplus entry at compile time. It cannot see two swapped entries;
// nand_part_table checks the order when it is first called.
static_assert(sizeof kSlots / sizeof kSlots[0] == kNandDbSlots);

// Packs the four ID bytes into one word, the maker in the top byte: 0x12, 0x34, 0x56 and 0x78 give
// 0x12345678. Each must fit in eight bits, or it would spill into its neighbour. The geometry
// fields are passed on in the order that PartRecord expects.
sim::PartRecord to_part(const char* name, const nand_chip_rec& r) {
  return {name,
          r.maker_id << 24 | r.device_id << 16 | r.id_byte3 << 8 | r.id_byte4,
          {r.main_bytes, r.spare_bytes, r.block_pages, r.bank_blocks, r.bank_count}};
}

}  // namespace

const std::vector<sim::PartRecord>& nand_part_table() {
  // Built on the first call and kept for the rest of the program, so callers may hold the
  // reference. If the builder throws, the static stays uninitialised and the next call tries
  // again.
  static const std::vector<sim::PartRecord> table = [] {
    std::vector<sim::PartRecord> t;
    for (std::size_t i = 0; i < kNandDbSlots; ++i) {
      // The names follow the table's slots; a mismatch would fit the wrong part.
      if (kSlots[i].rec != G_nand_db[i]) throw std::logic_error("NAND part names out of step with the table");
      // Reached only for a slot that matched, so index i of the result is slot i of the firmware
      // table.
      t.push_back(to_part(kSlots[i].name, *kSlots[i].rec));
    }
    return t;
  }();
  return table;
}

const sim::PartRecord& nand_default_part() {
  // Made from a record of its own and not looked up in kSlots, so the slot check does not apply
  // and it works even if that check would throw.
  static const sim::PartRecord rec = to_part("default", nand_db_default);
  return rec;
}

}  // namespace kf::emu
