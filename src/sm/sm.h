// The sector-medium device: the partition map laid out in 512-byte sectors on an SD or MMC card, and
// byte-length reads and writes that start at a sector, for the programming core's sector-medium path.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bld/partition.h"

namespace kf {

// A partition's sectors; a count of 0 holds nothing.
struct sm_part_range {
  std::uint32_t start;  // first sector
  std::uint32_t count;  // sectors
};

inline constexpr std::uint32_t SM_SECTOR_BYTES = 512;
// The zero buffer's sectors: 128 KiB.
inline constexpr std::uint32_t SM_ERASE_CHUNK_SECTORS = 256;

struct sm_dev_info {
  sm_part_range part[PART_DEV_COUNT];  // partition ids 0 to 19
  std::uint32_t initialized;           // 1 once a layout is complete
  std::uint32_t dev_type;              // the device type last given to the start-up
  std::uint32_t sector_size;           // bytes per sector: 512, or 0 before any start-up
  std::uint32_t total_sectors;         // capacity of the card
};

// Zero until a card has been identified and laid out.
extern sm_dev_info G_smdev;

// Identifies the card of device type `type` (SDMMC_TYPE_HOST0, SDMMC_TYPE_HOST1 or SDMMC_TYPE_HOST0_FIO)
// and lays the partitions out on it in sectors, from the compiled-in sizes: those on the sector medium
// one behind the other from sector 0 (ptb always), prf and cal at the card's end, raw behind the
// firmware partitions, and stg from a 4 MiB boundary up to prf. A negative type returns itself at once
// and leaves G_smdev untouched. Otherwise 0 with G_smdev initialised, or, after
// "Secotr-Media initial failure: <type>", the identification's negative code or -1 (a type without a
// card host, a card without sectors, a card too small for the layout) with G_smdev not initialised.
int sm_dev_init_flprog(int type);
// The same identification, with the ranges of partition 1 and of every partition on the sector medium
// taken from the meta record on the card (partition 1 placed behind bst's sectors to find it). The meta
// reader's result, or its failure after "Secotr-Media get_meta fail" and the failure line.
int sm_dev_init(int type);

sm_dev_info* sm_get_dev();
// The range of partition id 0 to 19; nullptr for any other id.
sm_part_range* sm_get_part(int id);
int sm_is_init();

// Transfer bytes bytes starting at a sector: the whole sectors straight to or from the buffer, a last
// partial sector through a sector buffer of the device's own (written padded with zeros; read whole, of
// which only the bytes asked for reach the buffer). 0 or positive on success; -1 for 0 bytes; else the
// first failing transfer's negative result. A device that is not initialised (not laid out, or laid out
// by sm_dev_init only once its meta record has been read) fails at once and no device is touched.
int sm_read_sector(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t bytes);
int sm_write_sector(std::uint32_t sector, const std::uint8_t* buffer, std::uint32_t bytes);
// Writes zeros over count sectors from sector on, SM_ERASE_CHUNK_SECTORS at a time from the zero buffer
// at g_hugebuf_addr: 0, or the first negative result (no later chunk is written).
int sm_erase_sector(std::uint32_t sector, std::uint32_t count);

// The boot-parameter record of a partition that the card's boot code loads: where the partition lies
// and where its image goes in memory. Little-endian words.
inline constexpr std::uint32_t SM_BOOT_PARAM_MAGIC = 0x90ABC314;
inline constexpr std::uint32_t SM_BOOT_PARAM_WORD2 = 0x100;

struct sm_boot_param {
  std::uint32_t magic;      // SM_BOOT_PARAM_MAGIC
  std::uint32_t zero0;
  std::uint32_t word2;      // SM_BOOT_PARAM_WORD2
  std::uint32_t zero1[25];
  std::uint32_t start;      // first sector of the partition
  std::uint32_t count;      // its sectors
  std::uint32_t load_addr;  // where its image is loaded
  std::uint32_t zero2;
};
static_assert(sizeof(sm_boot_param) == 128);
static_assert(offsetof(sm_boot_param, word2) == 0x08 && offsetof(sm_boot_param, zero1) == 0x0C);
static_assert(offsetof(sm_boot_param, start) == 0x70 && offsetof(sm_boot_param, count) == 0x74);
static_assert(offsetof(sm_boot_param, load_addr) == 0x78 && offsetof(sm_boot_param, zero2) == 0x7C);

// Fills record for partition 2 (loaded at 0xC0000000), 4 or 5 (at 0xC0100000) from G_smdev: 0. Any other
// id returns -1 with only the magic and word 2 in the record.
int create_parameter(int id, sm_boot_param* record);

// Called before and after the boot strap is written to a sector medium. The cards of this system need no
// preparation for it and no switch back afterwards: both do nothing and return 0.
int sdmmc_prog_bootp();
int sdmmc_prog_accp();

// Reading data from the sector medium is not offered: -1.
int sm_read_data();

}  // namespace kf
