// The NAND driver: identification and controller set-up at start-up, and the page, spare and erase
// operations through which everything else touches the flash.
#pragma once
#include <cstdint>

#include "nand/db.h"

namespace kf {

inline constexpr std::uint32_t NAND_PART_IDS = 20;

// The NAND part and the partition block map, filled at start-up. All words, in this order.
struct flnand_info {
  std::uint32_t ctrl_word;      // NAND control value; bits 3..2 the chip-enable mode
  std::uint32_t timing_reg[6];  // NAND timing 0 to 5
  std::uint32_t bank_count;     // banks answering with the part's ID, 0 to 4
  std::uint32_t bank_blocks;    // blocks per bank (the bad-block table covers bank 0)
  std::uint32_t main_bytes;     // 512 or 2048
  std::uint32_t spare_bytes;    // 16 or 64
  std::uint32_t block_pages;    // 32 or 64
  std::uint32_t block_bytes;    // main_bytes x block_pages
  std::uint32_t part_first_block[NAND_PART_IDS];
  std::uint32_t part_block_count[NAND_PART_IDS];
  std::uint32_t prog_flags;     // bit 0: the image stream carries spare data after every page
};

inline constexpr std::uint32_t FLNAND_PROG_SPARE = 1u << 0;

extern flnand_info flnand;
extern std::int32_t nand_db_id;  // slot of the selected record in G_nand_db, -1 for the default record
extern std::uint32_t flag_flnand_init;

// The blocks of the whole device, the bound of every walk over it: all banks that answered, and bank 0
// when the bank probe found none, since the part answered identification there and the bad-block table
// covers it.
inline std::uint32_t nand_device_blocks() {
  return (flnand.bank_count ? flnand.bank_count : 1) * flnand.bank_blocks;
}

// Start-up.
int nand_dev_init();
int nand_init();
int nand_reset();
int nand_probe_banks(std::uint32_t id, const nand_chip_rec* record);
int nand_set_timing();
int nand_update_bb_info();
int nand_is_init();

// Operations on one block; 0 on success, -1 on failure.
int nand_erase_block(std::uint32_t block);
// The erase alone: a marked block that erases cleanly keeps its bad-block table entry.
int nand_erase_block_raw(std::uint32_t block);
int nand_prog_pages(std::uint32_t block, std::uint32_t page, std::uint32_t count, const std::uint8_t* src);
int nand_read_pages(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst,
                    std::uint32_t ecc_on);
int nand_prog_spare(std::uint32_t block, std::uint32_t page, std::uint32_t count, const std::uint8_t* src);
int nand_read_spare(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst);
std::uint32_t addr_from_block_page(std::uint32_t block, std::uint32_t page);
int ecc_parity_err_chk(std::uint32_t block, std::uint32_t page, std::uint32_t count, const std::uint8_t* buf);

// The descriptor of the spare transfers, in the DMA engine's format; the report word sits in the next
// cache line so that invalidating it never discards the descriptor.
struct alignas(32) fio_dmadesc {
  std::uint32_t src;
  std::uint32_t dst;
  std::uint32_t next;
  std::uint32_t report_addr;
  std::uint32_t byte_count;
  std::uint32_t attr;
  std::uint32_t pad[2];
  alignas(32) std::uint32_t report;
};

extern fio_dmadesc G_fio_dmadesc;
extern std::uint8_t sbuf[64];

}  // namespace kf
