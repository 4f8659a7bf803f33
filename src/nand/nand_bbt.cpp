// The bad-block table: two bits per block of bank 0 in RAM, rebuilt from the markers at start-up and kept
// on flash in a main and a mirror copy near the top of bank 0. A copy's block holds the complemented
// table from page 0 on, and its signature (pattern and version) in page 0's spare area.
#include "nand/nand_bbt.h"

#include <cstring>

#include "bld/memcmp.h"
#include "bld/partition.h"
#include "bld/uart.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"

namespace kf {

namespace {

constexpr std::uint8_t bbt_pattern[] = {'B', 'b', 't', '0'};
constexpr std::uint8_t mirror_pattern[] = {'1', 't', 'b', 'B'};

constexpr std::uint8_t BBT_TAG = 0x10;
constexpr std::uint8_t BBT_FLAG_VERSION = 0x01;  // the version byte is written and read
constexpr std::uint8_t BBT_PAT_OFFSET = 1;
constexpr std::uint8_t BBT_VER_OFFSET = 13;
constexpr std::uint8_t BBT_PAT_LEN = 4;
constexpr std::uint8_t BBT_SEARCH_DEPTH = 128;
constexpr std::int32_t BBT_NO_BLOCK = -1;

// Entries, two bits each, four to a byte.
constexpr std::uint32_t ENTRIES_PER_BYTE = 4;
constexpr std::uint32_t ENTRY_BITS = 2;
constexpr std::uint8_t ENTRY_MASK = 3;
constexpr std::uint8_t ENTRY_GOOD = 0;
constexpr std::uint8_t ENTRY_WORN = 1;
constexpr std::uint8_t ENTRY_FACTORY = 3;
constexpr std::uint32_t TABLE_BLOCKS = BBT_BYTES * ENTRIES_PER_BYTE;

constexpr std::uint32_t BBT_BUF_BYTES = 2048;  // one large page, or the whole table on small pages
constexpr std::uint8_t ERASED = 0xFF;

// Erases of one copy's block, counting repeats after nested table updates (see write_bbt).
constexpr std::uint32_t COPY_ERASE_TRIES = 4;

// The blocks a copy may take lie this many blocks from the top of bank 0 at most (a search depth is 8
// bits).
constexpr std::uint32_t COPY_WINDOW = 256;

}  // namespace

std::uint8_t bbt[BBT_BYTES];
bbt_descr bbt_main_descr = {BBT_TAG,        BBT_FLAG_VERSION, BBT_NO_BLOCK,     BBT_PAT_OFFSET, BBT_VER_OFFSET,
                            0,              BBT_PAT_LEN,      BBT_SEARCH_DEPTH, bbt_pattern};
bbt_descr bbt_mirror_descr = {BBT_TAG,        BBT_FLAG_VERSION, BBT_NO_BLOCK,     BBT_PAT_OFFSET, BBT_VER_OFFSET,
                              0,              BBT_PAT_LEN,      BBT_SEARCH_DEPTH, mirror_pattern};
int BBT_EXIST = -1;

namespace {

// The module's own page and verify buffers, named as the programming core's pair (kf/firmfl_buf.h) for
// the same two jobs but apart from it: the table writer runs from inside the core's loops (marking,
// erase), whose data must survive it.
alignas(32) std::uint8_t page_data[BBT_BUF_BYTES];
alignas(32) std::uint8_t check_buf[BBT_BUF_BYTES];

// Counts the updates, so that a write can tell that its erase ran one.
std::uint32_t bbt_updates;

// The blocks that failed to take a copy since the table was built or loaded, by their distance from the
// top of bank 0: no copy goes into them again. And how many there are, so that a writer can tell that
// a round of writes failed somewhere new.
std::uint8_t failed_copy_blocks[COPY_WINDOW / 8];
std::uint32_t copy_failures;

// The lowest block that has held a copy, or failed to take one, since then: the blocks from it to the top
// of bank 0 are the table's (see nand_is_bbt_block).
std::int32_t table_bottom = BBT_NO_BLOCK;

// Set while both copies are written (the scan and every update), when the main copy may take the
// mirror's block: the mirror is written next and moves.
bool writing_both_copies;

std::uint8_t entry(std::uint32_t block) {
  return static_cast<std::uint8_t>((bbt[block / ENTRIES_PER_BYTE] >> (ENTRY_BITS * (block % ENTRIES_PER_BYTE))) &
                                   ENTRY_MASK);
}

void set_entry(std::uint32_t block, std::uint8_t value) {
  const std::uint32_t shift = ENTRY_BITS * (block % ENTRIES_PER_BYTE);
  std::uint8_t& byte = bbt[block / ENTRIES_PER_BYTE];
  byte = static_cast<std::uint8_t>((byte & ~(ENTRY_MASK << shift)) | (value << shift));
}

// Blocks with an entry: those of bank 0, at most the table's room.
bool in_table(std::uint32_t block) { return block < flnand.bank_blocks && block < TABLE_BLOCKS; }

std::uint32_t table_bytes() {
  const std::uint32_t blocks = flnand.bank_blocks < TABLE_BLOCKS ? flnand.bank_blocks : TABLE_BLOCKS;
  return (blocks + ENTRIES_PER_BYTE - 1) / ENTRIES_PER_BYTE;
}

// A table larger than a page's main area (small pages, more than 2048 blocks) continues on the pages
// behind page 0; the signature stays in page 0's spare area.
std::uint32_t table_pages() { return (table_bytes() + flnand.main_bytes - 1) / flnand.main_bytes; }

bool copy_failed_in(std::uint32_t block) {
  const std::uint32_t depth = flnand.bank_blocks - 1 - block;
  return depth < COPY_WINDOW && (failed_copy_blocks[depth / 8] >> (depth % 8) & 1) != 0;
}

void start_table_blocks() {
  std::memset(failed_copy_blocks, 0, sizeof failed_copy_blocks);
  copy_failures = 0;
  table_bottom = BBT_NO_BLOCK;
}

void lower_table_bottom(std::int32_t block) {
  if (block != BBT_NO_BLOCK && (table_bottom == BBT_NO_BLOCK || block < table_bottom)) table_bottom = block;
}

// A block of a firmware partition may hold data written since the table was built; no copy moves into
// one then.
bool in_firmware_partition(std::uint32_t block) {
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) {
    const std::uint32_t first = flnand.part_first_block[id];
    if (flnand.part_block_count[id] != 0 && block >= first && block - first < flnand.part_block_count[id]) return true;
  }
  return false;
}

// The block for a copy that has none, from the top of bank 0 down: -1 when no block may take it. The
// start-up scan takes the highest blocks that are not factory bad (worn-bad ones too). Once the table is
// built, a copy that moves takes only a block whose entry is good and that lies outside the firmware
// partitions, so that it never erases data. When both copies are written, the main copy takes the
// highest block that may take one, the mirror's own included (the mirror then moves below it): a
// reader's search from the top then meets the main copy before any block that failed to take one and
// may still hold a stale copy.
std::int32_t choose_copy_block(bbt_descr* descr, bbt_descr* other_descr) {
  const bool built = BBT_EXIST == 1;
  const bool main_on_top = writing_both_copies && descr == &bbt_main_descr && other_descr == &bbt_mirror_descr;
  for (std::uint32_t i = 0; i < descr->search_depth && i < flnand.bank_blocks; ++i) {
    const std::uint32_t block = flnand.bank_blocks - 1 - i;
    if (copy_failed_in(block)) continue;
    if (other_descr && other_descr->block == static_cast<std::int32_t>(block)) {
      if (!main_on_top) continue;
      other_descr->block = BBT_NO_BLOCK;
      return static_cast<std::int32_t>(block);
    }
    // A built table holds the factory-bad blocks already; it is asked instead of the markers, whose read
    // fails while the chip still reports an earlier failed program.
    if (built ? !in_table(block) || entry(block) != ENTRY_GOOD || in_firmware_partition(block)
              : _nand_is_bad_block(block) == NAND_BLOCK_FACTORY_BAD) {
      continue;
    }
    return static_cast<std::int32_t>(block);
  }
  return BBT_NO_BLOCK;
}

// A block that did not take its copy holds none from now on; it is entered worn bad and marked on the
// flash like any block that failed in use, and never chosen for a copy again while this table lives.
void copy_failed(bbt_descr* descr, std::uint32_t block) {
  descr->block = BBT_NO_BLOCK;
  lower_table_bottom(static_cast<std::int32_t>(block));
  const std::uint32_t depth = flnand.bank_blocks - 1 - block;
  if (depth < COPY_WINDOW) failed_copy_blocks[depth / 8] |= static_cast<std::uint8_t>(1u << (depth % 8));
  ++copy_failures;
  if (in_table(block)) set_entry(block, static_cast<std::uint8_t>(entry(block) | ENTRY_WORN));
  nand_write_late_marks(block);
}

void put_block_page0(const char* what, std::uint32_t block) {
  uart_putstr(what);
  uart_putdec(block);
  uart_putstr(", page 0 >\r\n");
}

int write_failed(bbt_descr* descr, const char* what, std::uint32_t block, int rc) {
  put_block_page0(what, block);
  uart_putstr("nand_bbt: Error while writing bad block table.\n");
  copy_failed(descr, block);
  return rc;
}

// Erases the copy's block. When the erase finds the block listed bad and the table present, it clears
// the entry and rewrites both copies from within (nand_erase_block): this write must then start again
// from an erased block, since the nested write may have programmed this very one. The nested write may
// also have put this copy into another block, and the other copy into this one (the main copy takes the
// mirror's block): this copy is written then, and the block is the other copy's. Returns 1 then, with
// the block untouched; -1 when the block has become the other copy's and this copy has none.
int erase_copy_block(const bbt_descr* descr, const bbt_descr* other_descr, std::uint32_t block) {
  int rc = 0;
  for (std::uint32_t i = 0; i < COPY_ERASE_TRIES; ++i) {
    const std::uint32_t updates = bbt_updates;
    rc = nand_erase_block(block);
    if (rc < 0 || updates == bbt_updates) return rc;
    if (descr->block != BBT_NO_BLOCK && descr->block != static_cast<std::int32_t>(block)) return 1;
    if (other_descr && other_descr->block == static_cast<std::int32_t>(block)) return -1;
  }
  return -1;
}

void scan_markers() {
  uart_putstr("Scanning device for bad blocks\r\n");
  std::memset(bbt, 0, BBT_BYTES);
  for (std::uint32_t b = 0; in_table(b); ++b) {
    const int answer = _nand_is_bad_block(b);
    if (answer == NAND_BLOCK_FACTORY_BAD) {
      uart_putstr("Initial bad block found at ");
      uart_putdec(b);
      uart_putstr("\r\n");
      set_entry(b, ENTRY_FACTORY);
    } else if (answer == NAND_BLOCK_WORN_BAD) {
      uart_putstr("Late developed bad block found at ");
      uart_putdec(b);
      uart_putstr("\r\n");
      set_entry(b, ENTRY_WORN);
    }
  }
}

// Main first, then the mirror, also when the main copy failed, so that one failure never leaves both
// copies on the flash stale. A copy that fails changes the table (its block becomes worn bad): then both
// are written again, the failed one into a block chosen anew, until a round passes without a new failure
// (each failed block is passed over from then on, so the rounds end). Returns the main copy's failure,
// else the mirror's, else 0.
int write_copies(bool main, bool mirror) {
  const bool outer_both = writing_both_copies;
  writing_both_copies = main && mirror;
  int main_rc = 0;
  int mirror_rc = 0;
  for (;;) {
    const std::uint32_t failures = copy_failures;
    if (main) main_rc = write_bbt(&bbt_main_descr, &bbt_mirror_descr);
    if (mirror) mirror_rc = write_bbt(&bbt_mirror_descr, &bbt_main_descr);
    if (copy_failures == failures) break;
  }
  writing_both_copies = outer_both;
  if (main_rc < 0) return main_rc;
  return mirror_rc < 0 ? mirror_rc : 0;
}

int erase_found(const bbt_descr& descr) {
  return descr.block == BBT_NO_BLOCK ? 0 : nand_erase_block(static_cast<std::uint32_t>(descr.block));
}

}  // namespace

int search_bbt(bbt_descr* descr) {
  std::uint32_t start = 0;
  for (std::uint32_t b = flnand.bank_blocks; b-- > 1;) {
    if (_nand_is_bad_block(b) == NAND_BLOCK_GOOD) {
      start = b;
      break;
    }
  }
  descr->block = BBT_NO_BLOCK;
  descr->version = 0;
  for (std::uint32_t i = 0; i < descr->search_depth && i <= start; ++i) {
    const std::uint32_t b = start - i;
    if (nand_read_spare(b, 0, 1, page_data) < 0) {
      put_block_page0("read spare failed. <block ", b);
      return 0;
    }
    if (memcmp(page_data + descr->pat_offset, descr->pat_ptr, descr->pat_len) == 0) {
      descr->block = static_cast<std::int32_t>(b);
      if (descr->flags & BBT_FLAG_VERSION) descr->version = page_data[descr->ver_offset];
      return 1;
    }
  }
  return 0;
}

int read_bbt(bbt_descr* descr) {
  const std::uint32_t block = static_cast<std::uint32_t>(descr->block);
  if (nand_read_pages(block, 0, table_pages(), page_data, 1) < 0) {
    put_block_page0("read failed. <block ", block);
    return -1;
  }
  for (std::uint32_t k = 0; k < table_bytes(); ++k) bbt[k] = static_cast<std::uint8_t>(~page_data[k]);
  return 0;
}

int write_bbt(bbt_descr* descr, bbt_descr* other_descr) {
  std::uint32_t block = static_cast<std::uint32_t>(descr->block);
  if (descr->block == BBT_NO_BLOCK) {
    const std::int32_t chosen = descr->search_depth == 0 ? BBT_NO_BLOCK : choose_copy_block(descr, other_descr);
    if (chosen == BBT_NO_BLOCK) {
      uart_putstr("No space left to write bad block table\n");
      return -1;
    }
    block = static_cast<std::uint32_t>(chosen);
  }

  // The page image is built only once the block is erased, so that it holds the table as a nested
  // update during the erase left it, not as it was before.
  int rc = erase_copy_block(descr, other_descr, block);
  if (rc > 0) return 0;
  if (rc < 0 && other_descr && other_descr->block == static_cast<std::int32_t>(block)) return rc;
  if (rc < 0) {
    uart_putstr("erase failed. <block ");
    uart_putdec(block);
    uart_putstr(">\r\n");
    uart_putstr("nand_bbt: Error while writing bad block table.\n");
    copy_failed(descr, block);
    return rc;
  }

  const std::uint32_t pages = table_pages();
  const std::uint32_t image_bytes = pages * flnand.main_bytes;
  std::memset(page_data, ERASED, image_bytes);
  for (std::uint32_t k = 0; k < table_bytes(); ++k) page_data[k] = static_cast<std::uint8_t>(~bbt[k]);
  rc = nand_prog_pages(block, 0, pages, page_data);
  if (rc < 0) return write_failed(descr, "program failed. <block ", block, rc);
  rc = nand_read_pages(block, 0, pages, check_buf, 1);
  if (rc < 0) return write_failed(descr, "read failed. <block ", block, rc);
  if (memcmp(page_data, check_buf, static_cast<std::int32_t>(image_bytes)) != 0) {
    return write_failed(descr, "check failed. <block ", block, -1);
  }

  std::memset(page_data, ERASED, flnand.spare_bytes);
  std::memcpy(page_data + descr->pat_offset, descr->pat_ptr, descr->pat_len);
  if (descr->flags & BBT_FLAG_VERSION) page_data[descr->ver_offset] = descr->version;
  rc = nand_prog_spare(block, 0, 1, page_data);
  if (rc < 0) return write_failed(descr, "program spare failed. <block ", block, rc);
  rc = nand_read_spare(block, 0, 1, check_buf);
  if (rc < 0) return write_failed(descr, "read spare failed. <block ", block, rc);
  if (memcmp_oob(page_data, check_buf, flnand.main_bytes) != 0) {
    return write_failed(descr, "oob check failed. <block ", block, -1);
  }

  descr->block = static_cast<std::int32_t>(block);
  lower_table_bottom(descr->block);
  return 0;
}

int nand_update_bbt(std::uint32_t mark_block, std::uint32_t clear_block, std::uint32_t mark_flags) {
  ++bbt_updates;
  ++bbt_main_descr.version;
  ++bbt_mirror_descr.version;
  // Blocks outside bank 0 have no entry: their markers on flash answer for them.
  if (mark_block != 0) {
    const std::uint8_t mark = (mark_flags & BBT_MARK_WORN) ? ENTRY_WORN : ENTRY_FACTORY;
    if (in_table(mark_block)) set_entry(mark_block, static_cast<std::uint8_t>(entry(mark_block) | mark));
  } else if (in_table(clear_block)) {
    set_entry(clear_block, ENTRY_GOOD);
  }
  return write_copies(true, true);
}

int bbt_load_or_create() {
  const bool main_found = bbt_main_descr.block != BBT_NO_BLOCK;
  const bool mirror_found = bbt_mirror_descr.block != BBT_NO_BLOCK;
  if (!main_found && !mirror_found) {
    scan_markers();
    bbt_main_descr.version = 1;
    bbt_mirror_descr.version = 1;
    return write_copies(true, true);
  }
  if (!main_found) {
    bbt_main_descr.version = bbt_mirror_descr.version;
    read_bbt(&bbt_mirror_descr);
    return write_copies(true, false);
  }
  if (!mirror_found || bbt_main_descr.version != bbt_mirror_descr.version) {
    // The main copy wins, whichever version is higher.
    bbt_mirror_descr.version = bbt_main_descr.version;
    read_bbt(&bbt_main_descr);
    return write_copies(false, true);
  }
  read_bbt(&bbt_main_descr);
  if (!(bbt_main_descr.flags & BBT_FLAG_VERSION)) read_bbt(&bbt_mirror_descr);
  return 0;
}

int nand_scan_bbt() {
  start_table_blocks();
  bbt_main_descr.block = BBT_NO_BLOCK;
  bbt_mirror_descr.block = BBT_NO_BLOCK;
  BBT_EXIST = 0;
  const int rc = bbt_load_or_create();
  BBT_EXIST = 1;
  return rc;
}

int nand_has_bbt() {
  if (BBT_EXIST != -1) return BBT_EXIST;
  BBT_EXIST = 0;
  start_table_blocks();
  const int main_found = search_bbt(&bbt_main_descr);
  const int mirror_found = search_bbt(&bbt_mirror_descr);
  if (!main_found && !mirror_found) return 0;
  if (bbt_load_or_create() < 0) return 0;
  BBT_EXIST = 1;
  return 1;
}

int nand_is_bbt_block(std::uint32_t block) {
  // Besides the copies, the blocks from the lowest one that has held a copy up to the top are bad or
  // failed to take a copy (and may still hold a stale one): they stay as they are, marked, so that a
  // reader's search, which starts at the highest block of bank 0 whose markers read good, meets a current
  // copy first, or no copy at all.
  if (BBT_EXIST != 1) return 0;
  std::int32_t bottom = table_bottom;
  for (const bbt_descr* d : {&bbt_main_descr, &bbt_mirror_descr}) {
    if (d->block != BBT_NO_BLOCK && (bottom == BBT_NO_BLOCK || d->block < bottom)) bottom = d->block;
  }
  return bottom != BBT_NO_BLOCK && block < flnand.bank_blocks && static_cast<std::int32_t>(block) >= bottom ? 1 : 0;
}

int nand_isbad_bbt(std::uint32_t block) {
  if (!in_table(block)) {
    // Blocks of the further banks have no entry: their markers answer. A block behind the last bank
    // does not exist; it is never usable and never read, since its address would reach another block.
    if (block >= nand_device_blocks()) return NAND_BLOCK_FACTORY_BAD;
    return _nand_is_bad_block(block);
  }
  switch (entry(block)) {
    case ENTRY_GOOD: return NAND_BLOCK_GOOD;
    case ENTRY_FACTORY: return NAND_BLOCK_FACTORY_BAD;
    default: return NAND_BLOCK_WORN_BAD;
  }
}

int nand_erase_bbt() {
  search_bbt(&bbt_main_descr);
  search_bbt(&bbt_mirror_descr);
  int rc = erase_found(bbt_main_descr);
  if (rc < 0) return rc;
  rc = erase_found(bbt_mirror_descr);
  if (rc < 0) return rc;
  uart_putstr("Erase BBT done!\n\r");
  return 0;
}

int nand_show_bbt() {
  for (std::uint32_t b = 0; b < flnand.bank_blocks; ++b) {
    if (nand_isbad_bbt(b) != NAND_BLOCK_GOOD) {
      uart_putstr("Bad block found at ");
      uart_putdec(b);
      uart_putstr("\r\n");
    }
  }
  return 0;
}

}  // namespace kf
