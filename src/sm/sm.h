// The sector-medium device: the partition map laid out in 512-byte sectors on an SD or MMC card, and
// byte-length reads and writes that start at a sector, for the programming core's sector-medium path.
#pragma once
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

// Identifies the card of device type `type` (SDMMC_TYPE_*) and lays the partitions out on it. A negative type returns
// itself at once and leaves G_smdev untouched; any other failure prints one line and returns a negative
// value with G_smdev not initialised.
int sm_dev_init_flprog(int type);

sm_dev_info* sm_get_dev();
// The range of partition id 0 to 19; nullptr for any other id.
sm_part_range* sm_get_part(int id);
int sm_is_init();

// Transfer bytes bytes starting at a sector: 0 or positive on success, negative on failure. A device
// that is not initialised fails at once and no device is touched.
int sm_read_sector(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t bytes);
int sm_write_sector(std::uint32_t sector, const std::uint8_t* buffer, std::uint32_t bytes);
// Writes zeros over count sectors from sector on, SM_ERASE_CHUNK_SECTORS at a time from the zero buffer
// at g_hugebuf_addr: 0, or the first negative result (no later chunk is written).
int sm_erase_sector(std::uint32_t sector, std::uint32_t count);

// Called before and after the boot strap is written to a sector medium. The cards of this system need no
// preparation for it and no switch back afterwards: both do nothing and return 0.
int sdmmc_prog_bootp();
int sdmmc_prog_accp();

}  // namespace kf
