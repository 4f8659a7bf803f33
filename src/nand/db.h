// The table of supported NAND parts: one constant record per part (src/nand/db/), the slot order in
// which identification searches them (the list in db_list.h), and the built-in default part. Nothing
// writes the records.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "nand/db_list.h"

namespace kf {

inline constexpr std::uint32_t NAND_TIMINGS = 23;  // t0 to t22, in nanoseconds

// Records in G_nand_db before its null: one per entry of the list.
#define NAND_DB_COUNT(record) +1
inline constexpr std::uint32_t NAND_DB_SLOTS = 0 NAND_DB_SLOT_RECORDS(NAND_DB_COUNT);
#undef NAND_DB_COUNT

// One part, 52 words. Identification reads the ID bytes, bank_count (only to choose among records that
// share an ID), ctrl_word, the page and block geometry and the timings; the page operations read hw_ecc.
// The other words describe the part further and nothing reads them.
struct nand_chip_rec {
  const char* name;               // part number text; no output shows it
  std::uint32_t info_1;           // 1
  std::uint32_t bank_count;       // banks (chip enables): 1, 2 or 4
  std::uint32_t ctrl_word;        // NAND control register value, chip-enable mode bits 3..2 clear
  std::uint32_t maker_id;         // ID byte 1
  std::uint32_t device_id;        // ID byte 2
  std::uint32_t id_byte3;
  std::uint32_t id_byte4;
  std::uint32_t main_bytes;       // per page: 512 or 2048
  std::uint32_t spare_bytes;      // per page: main_bytes / 32
  std::uint32_t raw_page_bytes;   // main_bytes + spare_bytes
  std::uint32_t block_pages;      // 32 for 512-byte pages, 64 for 2048-byte pages
  std::uint32_t plane_blocks;
  std::uint32_t zone_blocks;
  std::uint32_t bank_blocks;      // 512 to 8192
  std::uint32_t bank_planes;      // bank_blocks / plane_blocks
  std::uint32_t all_blocks;       // bank_blocks x bank_count
  std::uint32_t all_zones;        // all_blocks / zone_blocks
  std::uint32_t all_planes;       // all_blocks / plane_blocks
  std::uint32_t plane_addr_mask;
  std::uint32_t info_20;          // a code 0 to 3
  std::uint32_t col_addr_cycles;  // 1 for 512-byte pages, 2 for 2048-byte pages
  std::uint32_t row_addr_cycles;  // 2 or 3
  std::uint32_t info_23;          // 1, 2 or 4
  std::uint32_t info_24;          // 8
  std::uint32_t size_mbytes;      // MiB over all banks
  std::uint32_t info_26;          // 8
  std::uint32_t info_27;          // bank_count
  std::uint32_t hw_ecc;           // 1: main-area transfers use the controller's ECC
  std::uint32_t timing_ns[NAND_TIMINGS];
};
static_assert(sizeof(void*) != 4 || sizeof(nand_chip_rec) == 52 * sizeof(std::uint32_t));

// ctrl_word fields that the geometry fixes.
inline constexpr std::uint32_t NAND_CTRL_SIZE_SHIFT = 4;     // bank size = 8 MiB << code
inline constexpr std::uint32_t NAND_CTRL_SIZE_MASK = 0x70;
inline constexpr std::uint32_t NAND_CTRL_ROW_3 = 1u << 24;   // three row-address cycles
inline constexpr std::uint32_t NAND_CTRL_COL_2 = 1u << 25;   // two column-address cycles (2048-byte pages)

// A record as a part's module states it: the ID word (maker << 24 | device << 16 | third << 8 |
// fourth byte), banks, control word, page and block geometry, ECC use and the 23 timings. nand_rec
// derives the descriptive words from these.
struct nand_part {
  const char* name;
  std::uint32_t id;
  std::uint32_t banks;
  std::uint32_t ctrl_word;
  std::uint32_t main_bytes;
  std::uint32_t spare_bytes;
  std::uint32_t block_pages;
  std::uint32_t bank_blocks;
  std::uint32_t hw_ecc;
  std::initializer_list<std::uint32_t> timing_ns;
};

// Not constexpr: a record whose timing list is not 23 long fails to compile where nand_rec calls it.
void nand_part_needs_23_timings();

consteval nand_chip_rec nand_rec(const nand_part& p) {
  if (p.timing_ns.size() != NAND_TIMINGS) nand_part_needs_23_timings();
  const std::uint32_t all_blocks = p.bank_blocks * p.banks;
  const std::uint32_t plane_blocks = p.bank_blocks;
  const std::uint32_t zone_blocks = p.bank_blocks < 1024 ? p.bank_blocks : 1024;
  const std::uint64_t all_bytes = std::uint64_t{all_blocks} * p.block_pages * p.main_bytes;
  nand_chip_rec r{
      .name = p.name,
      .info_1 = 1,
      .bank_count = p.banks,
      .ctrl_word = p.ctrl_word,
      .maker_id = p.id >> 24,
      .device_id = (p.id >> 16) & 0xFF,
      .id_byte3 = (p.id >> 8) & 0xFF,
      .id_byte4 = p.id & 0xFF,
      .main_bytes = p.main_bytes,
      .spare_bytes = p.spare_bytes,
      .raw_page_bytes = p.main_bytes + p.spare_bytes,
      .block_pages = p.block_pages,
      .plane_blocks = plane_blocks,
      .zone_blocks = zone_blocks,
      .bank_blocks = p.bank_blocks,
      .bank_planes = p.bank_blocks / plane_blocks,
      .all_blocks = all_blocks,
      .all_zones = all_blocks / zone_blocks,
      .all_planes = all_blocks / plane_blocks,
      .plane_addr_mask = 0,
      .info_20 = 0,
      .col_addr_cycles = p.main_bytes == 2048 ? 2u : 1u,
      .row_addr_cycles = (p.ctrl_word & NAND_CTRL_ROW_3) ? 3u : 2u,
      .info_23 = 1,
      .info_24 = 8,
      .size_mbytes = static_cast<std::uint32_t>(all_bytes >> 20),
      .info_26 = 8,
      .info_27 = p.banks,
      .hw_ecc = p.hw_ecc,
      .timing_ns = {},
  };
  std::uint32_t k = 0;
  for (std::uint32_t t : p.timing_ns) r.timing_ns[k++] = t;
  return r;
}

// The table in slot order, ended by a null pointer. Identification scans it from slot 0 and takes the
// first hit, so the order decides between records with the same ID.
extern const nand_chip_rec* const G_nand_db[NAND_DB_SLOTS + 1];

// Used for maker 0xAD with device 0xF1 and when no record matches (nand_db_id -1); in every field that
// the driver reads it equals hy27u1g8f2b.
extern const nand_chip_rec nand_db_default;

// The records, declared from the one list.
#define NAND_DB_DECLARE(record) extern const nand_chip_rec record;
NAND_DB_SLOT_RECORDS(NAND_DB_DECLARE)
NAND_DB_UNLISTED_RECORDS(NAND_DB_DECLARE)
#undef NAND_DB_DECLARE

}  // namespace kf
