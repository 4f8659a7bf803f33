// The NAND part table: the relations that every record must satisfy between its ID, name, control
// word and geometry, which catch a mistyped value, and the slot order that decides between records
// with the same ID.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "kf/sim/nand_parts.h"
#include "nand/db.h"

namespace kf {
namespace {

// The checks here read the part table as plain data and need no flash model running. Slot order
// matters because several parts share ID bytes: first_slot gives the lowest match, as a
// first-match search would, while slots_with lists every match. The relation tests mostly run over
// all_records, which adds the default record and the unlisted ones to the slots; tests about
// lookup order stay with the slots. Both search helpers stop at the null entry that ends the
// table, so the first test checks that entry.
constexpr std::uint64_t kMiB = 1u << 20;

// The maker goes into the top byte, so AD, F1, 00, 1D pack to 0xADF1001D. The fields are not
// masked, so a value above 0xFF would spill into its neighbour.
std::uint32_t id_word(const nand_chip_rec& r) {
  return r.maker_id << 24 | r.device_id << 16 | r.id_byte3 << 8 | r.id_byte4;
}

// Main data of one bank, without spare bytes: 1024 blocks of 64 pages of 2048 bytes give 128 MiB.
// The first factor is widened so that the whole product is computed in 64 bits.
std::uint64_t bank_bytes(const nand_chip_rec& r) {
  return std::uint64_t{r.bank_blocks} * r.block_pages * r.main_bytes;
}

// The two pointers act as an iterator range, not as two elements, so this copies NAND_DB_SLOTS
// entries and leaves out the closing null.
std::vector<const nand_chip_rec*> slot_records() {
  return {G_nand_db, G_nand_db + NAND_DB_SLOTS};
}

// The list macro applies this to each of its records; the comma left after the last one is allowed
// in an initializer.
#define RECORD_ADDRESS(record) &record,
const nand_chip_rec* const kUnreferenced[] = {NAND_DB_UNLISTED_RECORDS(RECORD_ADDRESS)};
#undef RECORD_ADDRESS

std::vector<const nand_chip_rec*> all_records() {
  auto all = slot_records();
  all.push_back(&nand_db_default);
  all.insert(all.end(), std::begin(kUnreferenced), std::end(kUnreferenced));
  return all;
}

// First slot whose four ID bytes equal id (mask 0xFFFF0000: maker and device only), or -1.
int first_slot(std::uint32_t id, std::uint32_t mask = 0xFFFFFFFF) {
  // Both sides are masked, so a caller can pass a full four-byte ID with the two-byte mask.
  for (int s = 0; G_nand_db[s]; ++s) {
    if ((id_word(*G_nand_db[s]) & mask) == (id & mask)) return s;
  }
  return -1;
}

std::vector<int> slots_with(std::uint32_t id, std::uint32_t mask = 0xFFFFFFFF) {
  std::vector<int> slots;
  for (int s = 0; G_nand_db[s]; ++s) {
    if ((id_word(*G_nand_db[s]) & mask) == (id & mask)) slots.push_back(s);
  }
  return slots;
}

TEST(NandDb, HoldsFiftySevenDistinctRecordsAndEndsWithANull) {
  auto slots = slot_records();
  for (std::size_t s = 0; s < slots.size(); ++s) ASSERT_NE(slots[s], nullptr) << "slot " << s;
  EXPECT_EQ(G_nand_db[NAND_DB_SLOTS], nullptr);
  std::map<const nand_chip_rec*, int> seen;
  for (std::size_t s = 0; s < slots.size(); ++s) {
    // The message is built only on failure, when the key is already in the map, so seen[] adds no
    // entry here.
    EXPECT_EQ(seen.count(slots[s]), 0u) << "slot " << s << " repeats slot " << seen[slots[s]];
    seen[slots[s]] = static_cast<int>(s);
  }
  EXPECT_EQ(seen.count(&nand_db_default), 0u);
  for (const auto* r : kUnreferenced) EXPECT_EQ(seen.count(r), 0u) << r->name;
}

TEST(NandDb, GeometryFieldsAgreeInEveryRecord) {
  for (const auto* r : all_records()) {
    SCOPED_TRACE(r->name);
    // The expectations below derive from the page size, so any other size ends the test here.
    ASSERT_TRUE(r->main_bytes == 512 || r->main_bytes == 2048);
    const bool large = r->main_bytes == 2048;
    EXPECT_EQ(r->spare_bytes, r->main_bytes / 32);
    EXPECT_EQ(r->raw_page_bytes, r->main_bytes + r->spare_bytes);
    EXPECT_EQ(r->block_pages, large ? 64u : 32u);
    EXPECT_EQ(r->col_addr_cycles, large ? 2u : 1u);
    EXPECT_TRUE(r->row_addr_cycles == 2 || r->row_addr_cycles == 3);
    EXPECT_TRUE(r->bank_count == 1 || r->bank_count == 2 || r->bank_count == 4);
    EXPECT_GE(r->bank_blocks, 512u);
    EXPECT_LE(r->bank_blocks, 8192u);
    EXPECT_EQ(r->bank_blocks & (r->bank_blocks - 1), 0u);
    // Comparing products rather than quotients means that a count which does not divide evenly
    // cannot pass through truncation.
    EXPECT_EQ(r->bank_planes * r->plane_blocks, r->bank_blocks);
    EXPECT_EQ(r->all_blocks, r->bank_blocks * r->bank_count);
    EXPECT_EQ(r->all_zones * r->zone_blocks, r->all_blocks);
    EXPECT_EQ(r->all_planes * r->plane_blocks, r->all_blocks);
    EXPECT_EQ(r->size_mbytes, bank_bytes(*r) * r->bank_count / kMiB);
    EXPECT_LE(r->hw_ecc, 1u);
    EXPECT_EQ(r->info_1, 1u);
    EXPECT_LE(r->info_20, 3u);
    EXPECT_TRUE(r->info_23 == 1 || r->info_23 == 2 || r->info_23 == 4);
    EXPECT_EQ(r->info_24, 8u);
    EXPECT_EQ(r->info_26, 8u);
    EXPECT_EQ(r->info_27, r->bank_count);
    EXPECT_EQ(r->timing_ns[19], 0u);
  }
}

TEST(NandDb, ControlWordMatchesTheGeometryInEveryRecord) {
  for (const auto* r : all_records()) {
    SCOPED_TRACE(r->name);
    const std::uint32_t c = r->ctrl_word;
    EXPECT_EQ(c & 0xF, 0u) << "chip-enable mode bits are filled in by the driver";
    EXPECT_EQ(c & 0x80, 0u);
    EXPECT_EQ(c & 0x100, 0x100u);
    EXPECT_EQ(c & 0x001FFE00, 0u) << "bits 20..9";
    EXPECT_EQ(c & 0xFC000000, 0u) << "bits 31..26";
    // Bits 23..21: 0x02E00140 gives 7 and 0x01A00130 gives 5.
    const std::uint32_t setting = (c >> 21) & 7;
    EXPECT_TRUE(setting == 0 || setting == 1 || setting == 5 || setting == 7) << setting;
    EXPECT_EQ((c & NAND_CTRL_COL_2) != 0, r->main_bytes == 2048);
    EXPECT_EQ((c & NAND_CTRL_ROW_3) != 0, r->row_addr_cycles == 3);
    const std::uint32_t code = (c & NAND_CTRL_SIZE_MASK) >> NAND_CTRL_SIZE_SHIFT;
    EXPECT_GE(code, 1u);
    // The code describes one bank, not the whole part: code 4 means 8 MiB << 4 = 128 MiB, and the
    // least allowed code, 1, means 16 MiB.
    EXPECT_EQ((8 * kMiB) << code, bank_bytes(*r)) << "size code " << code;
  }
}

TEST(NandDb, ThreeRowCyclesExactlyForBanksOfMoreThan65536Pages) {
  for (const auto* r : all_records()) {
    // This part's record keeps three row cycles on a 65536-page bank; slot 29 takes its ID first.
    if (r == &numonyx01gw3b2c) continue;
    // Two row cycles carry 16 bits, enough for pages 0 to 65535. A bank of 1024 blocks of 64 pages
    // just fits; 2048 such blocks make 131072 pages and need the third cycle.
    const std::uint64_t pages = std::uint64_t{r->bank_blocks} * r->block_pages;
    EXPECT_EQ(r->row_addr_cycles == 3, pages > 65536) << r->name;
  }
  // Pins the exception skipped above: if this record changes to two cycles, this fails and the
  // skip can go.
  EXPECT_EQ(numonyx01gw3b2c.row_addr_cycles, 3u);
}

TEST(NandDb, PartNameAgreesWithMakerSizeAndPageSize) {
  // Keyed by name because one maker byte can belong to several names, as 0xEC does to SAMSUNG and
  // Chipsip. The lookup is case-sensitive, hence both spellings of Hynix.
  const std::map<std::string, std::uint32_t> maker = {
      {"HYNIX", 0xAD}, {"Hynix", 0xAD}, {"SAMSUNG", 0xEC}, {"STMicroelectronics", 0x20},
      {"NUMONYX", 0x20}, {"TOSHIBA", 0x98}, {"Micron", 0x2C}, {"ATO", 0x9B}, {"MXIC", 0xC2}, {"PF", 0x92},
      {"Spansion", 0x01}, {"Winbond", 0xEF}, {"ESMT", 0xC8}, {"Chipsip", 0xEC}};
  const std::regex size_and_page(R"((\d+)(MB|GB)_PG(2K|512)$)");
  for (const auto* r : all_records()) {
    // The match results point into this string, so it has to outlive them.
    const std::string name = r->name;
    SCOPED_TRACE(name);
    const auto first_word = name.substr(0, name.find_first_of(" _"));
    ASSERT_EQ(maker.count(first_word), 1u);
    EXPECT_EQ(r->maker_id, maker.at(first_word));
    std::smatch m;
    if (name == "Micron MT29F2G08") continue;  // the one name without size and page tokens
    ASSERT_TRUE(std::regex_search(name, m, size_and_page));
    // The name gives the size of all banks together, so it is compared with size_mbytes and not
    // with bank_bytes.
    const std::uint32_t mib = std::stoul(m[1]) * (m[2] == "GB" ? 1024 : 1);
    EXPECT_EQ(r->size_mbytes, mib);
    EXPECT_EQ(r->main_bytes, m[3] == "2K" ? 2048u : 512u);
  }
}

TEST(NandDb, DeviceByteGivesTheBankSizeInEverySlot) {
  const std::map<std::uint32_t, std::uint32_t> bank_mib = {{0x73, 16},  {0x75, 32},  {0x76, 64},  {0x79, 128},
                                                           {0xF0, 64},  {0xF1, 128}, {0xD1, 128}, {0xDA, 256},
                                                           {0xDC, 512}, {0xD3, 1024}};
  // The unlisted records stay out: ct48248ns486g1 has device byte 0xF1 but is a 64 MB part, where
  // this map expects 128.
  auto records = slot_records();
  records.push_back(&nand_db_default);
  for (const auto* r : records) {
    ASSERT_EQ(bank_mib.count(r->device_id), 1u) << r->name;
    EXPECT_EQ(bank_bytes(*r), bank_mib.at(r->device_id) * kMiB) << r->name;
  }
}

TEST(NandDb, DefaultRecordEqualsHy27u1g8f2bInEveryFieldTheDriverReads) {
  const auto& d = nand_db_default;
  const auto& s = *G_nand_db[10];
  EXPECT_EQ(&s, &hy27u1g8f2b);
  EXPECT_STREQ(d.name, "HYNIX HY27U1G8F2B_128MB_PG2K");
  // The literals fix the values themselves; the comparisons further down would still pass if both
  // records changed alike.
  EXPECT_EQ(id_word(d), 0xADF1001Du);
  EXPECT_EQ(d.bank_count, 1u);
  EXPECT_EQ(d.ctrl_word, 0x02E00140u);
  EXPECT_EQ(id_word(d), id_word(s));
  EXPECT_EQ(d.bank_count, s.bank_count);
  EXPECT_EQ(d.ctrl_word, s.ctrl_word);
  EXPECT_EQ(d.main_bytes, s.main_bytes);
  EXPECT_EQ(d.spare_bytes, s.spare_bytes);
  EXPECT_EQ(d.block_pages, s.block_pages);
  EXPECT_EQ(d.bank_blocks, s.bank_blocks);
  EXPECT_EQ(d.hw_ecc, s.hw_ecc);
  for (std::uint32_t k = 0; k < NAND_TIMINGS; ++k) EXPECT_EQ(d.timing_ns[k], s.timing_ns[k]) << "t" << k;
}

TEST(NandDb, UnreferencedRecordsAreThePartsNamed) {
  const char* names[] = {"HYNIX HY27US08121M_64MB_PG512", "HYNIX HY27US08561M_32MB_PG512",
                         "Micron MT29F2G08ABA_256MB_PG2K", "Micron MT29F4G08ABADA_512MB_PG2K",
                         "Chipsip CT48248NS486G1_64MB_PG2K"};
  // The names follow the order in which NAND_DB_UNLISTED_RECORDS lists the records.
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_STREQ(kUnreferenced[i]->name, names[i]);
  EXPECT_EQ(id_word(ct48248ns486g1), 0xECF10000u);
  // This unlisted record's ID is also held by slot 16, so a search of the slots ends there.
  EXPECT_EQ(first_slot(0xECF10000), 16);
}

TEST(NandDb, SlotOrderSettlesTheSharedIds) {
  EXPECT_EQ(slots_with(0xAD760000), (std::vector<int>{6, 12}));
  EXPECT_EQ(slots_with(0x20F1001D), (std::vector<int>{29, 49}));
  EXPECT_EQ(slots_with(0xADF10000, 0xFFFF0000), (std::vector<int>{0, 10, 11}));
  // The IDs shared by parts with one, two and four banks: the bank count tells them apart.
  EXPECT_EQ(slots_with(0xECD35195), (std::vector<int>{24, 25, 27}));
  EXPECT_EQ(G_nand_db[24]->bank_count, 1u);
  EXPECT_EQ(G_nand_db[25]->bank_count, 4u);
  EXPECT_EQ(G_nand_db[27]->bank_count, 2u);
  EXPECT_EQ(slots_with(0xECDCC115), (std::vector<int>{23, 26}));
  EXPECT_EQ(G_nand_db[23]->bank_count, 1u);
  EXPECT_EQ(G_nand_db[26]->bank_count, 2u);
  // No four-byte match: the first record with the same maker and device.
  EXPECT_EQ(first_slot(0x2CDA9095), -1);
  EXPECT_EQ(first_slot(0x2CDA9095, 0xFFFF0000), 44);
}

TEST(NandDb, RecordsThatStandOutAreWhereExpected) {
  const auto& k9f1208 = *G_nand_db[14];
  EXPECT_EQ(first_slot(0xEC76A5C0), 14);
  EXPECT_EQ(k9f1208.main_bytes, 512u);
  EXPECT_EQ(k9f1208.spare_bytes, 16u);
  EXPECT_EQ(k9f1208.block_pages, 32u);
  EXPECT_EQ(k9f1208.bank_blocks, 4096u);
  EXPECT_EQ(k9f1208.ctrl_word, 0x01A00130u);

  // Collecting the slots and comparing whole lists catches an extra exception as well as a missing
  // one.
  std::vector<int> without_ecc, zero_t15;
  for (int s = 0; G_nand_db[s]; ++s) {
    if (G_nand_db[s]->hw_ecc == 0) without_ecc.push_back(s);
    if (G_nand_db[s]->timing_ns[15] == 0) zero_t15.push_back(s);
  }
  EXPECT_EQ(without_ecc, std::vector<int>{43});
  EXPECT_EQ(zero_t15, (std::vector<int>{47, 48}));  // the two MXIC parts
}

TEST(NandDb, HostToolsFitTheSlotsByRecordName) {
  // kilnflash-sim and kilnflash-inspect take parts from this table; the models' own default is the
  // firmware's default part.
  const auto& table = sim::nand_part_table();
  // Stops the test before a shorter table could be indexed past its end.
  ASSERT_EQ(table.size(), NAND_DB_SLOTS);
  for (std::uint32_t s = 0; s < NAND_DB_SLOTS; ++s) {
    const nand_chip_rec& r = *G_nand_db[s];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(table[s].id, id_word(r));
    EXPECT_EQ(table[s].geometry,
              (sim::NandGeometry{r.main_bytes, r.spare_bytes, r.block_pages, r.bank_blocks, r.bank_count}));
  }
  EXPECT_EQ(table[17].name, "k9f1g08u0b");
  // Slot 49 has the same ID as slot 29, so a first-match search by ID would not reach it; its name
  // tells it apart.
  EXPECT_EQ(table[49].name, "numonyx01gw3b2c");
  EXPECT_EQ(sim::nand_default_part().id, sim::default_part_record().id);
  EXPECT_EQ(sim::nand_default_part().geometry, sim::default_part_record().geometry);
}

}  // namespace
}  // namespace kf
