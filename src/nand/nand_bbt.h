// The bad-block table: two bits per block of bank 0 in RAM, and a main and a mirror copy on flash, each
// in one block: the complemented table from page 0 on (continuing on the next pages when it is larger
// than a page's main area), its pattern and version in page 0's spare area.
#pragma once
#include <cstdint>

namespace kf {

struct bbt_descr {
  std::uint8_t tag;
  std::uint8_t flags;  // bit 0: the version byte is written and read
  std::int32_t block;  // block holding this copy, -1 when none is known
  std::uint8_t pat_offset;
  std::uint8_t ver_offset;
  std::uint8_t version;
  std::uint8_t pat_len;
  std::uint8_t search_depth;
  const std::uint8_t* pat_ptr;
};

inline constexpr std::uint32_t BBT_BYTES = 2048;  // 4 entries a byte: room for 8192 blocks
inline constexpr std::uint32_t BBT_MARK_WORN = 1u << 1;  // nand_update_bbt mark_flags: worn bad, else factory bad

extern std::uint8_t bbt[BBT_BYTES];
extern bbt_descr bbt_main_descr;
extern bbt_descr bbt_mirror_descr;
extern int BBT_EXIST;

// Rebuilds the table from the markers of bank 0 and writes both copies; 0 or the writer's negative result.
int nand_scan_bbt();
// 1 when a table is present; the first call without a scan finds and loads one from the flash.
int nand_has_bbt();
// 1 for a block of a present table: the blocks of bank 0 from the lowest one that has held a copy, or
// failed to take one, since the table was built, up to the top (the copies, and blocks that are bad or failed to
// take a copy). Writers of data (the block loops, the partition erase) leave such a block alone as they
// leave a factory-bad one, without marking it, so that data never lands in it and no table write erases
// data; only the erase of every block erases them on purpose (the copies are written again at the next
// table update). A copy moves, downward, only when its block fails.
int nand_is_bbt_block(std::uint32_t block);
// 0 good, 1 factory bad, 2 worn bad. Blocks of further banks answer from their markers, blocks behind
// the last bank as factory bad.
int nand_isbad_bbt(std::uint32_t block);
// Marks mark_block (worn bad with BBT_MARK_WORN, else factory bad) or, when it is 0, clears clear_block;
// bumps both versions and rewrites both copies, moving a copy whose block fails; returns the main copy's
// failure in the last round of writes, else the mirror's, else 0.
int nand_update_bbt(std::uint32_t mark_block, std::uint32_t clear_block, std::uint32_t mark_flags);
int nand_erase_bbt();  // erases the blocks of the copies found on the flash
int nand_show_bbt();   // lists the blocks the table holds bad

int search_bbt(bbt_descr* descr);
int read_bbt(bbt_descr* descr);
int write_bbt(bbt_descr* descr, bbt_descr* other_descr);
int bbt_load_or_create();

}  // namespace kf
