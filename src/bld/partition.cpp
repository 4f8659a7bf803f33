// The partition map. Names and sizes are fixed at build time; the device kinds follow the boot medium.
#include "bld/partition.h"

#include "bld/util.h"

namespace kf {

const char* const g_part_str[PART_NAME_COUNT] = {
    "bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak", "rmd", "rom", "dsp",
    "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal", "all",
};

std::uint32_t g_part_dev[PART_DEV_COUNT];

namespace {

const std::uint32_t PART_SIZE[PART_FW_COUNT] = {
    0x800,      // bst
    0x40000,    // ptb
    0x40000,    // bld
    0x40000,    // hal
    0,          // pba
    0x1400000,  // pri
    0,          // sec
    0,          // bak
    0,          // rmd
    0x1A00000,  // rom
    0x480000,   // dsp
    0,          // lnx
    0,          // swp
    0,          // add
    0,          // adc
};

}  // namespace

// The tests in this order: the first that matches gives the kind.
std::uint32_t part_dev_kind(std::uint32_t media) {
  if (media & BOOT_MEDIA_NAND) return PART_DEV_NAND;
  if (media & BOOT_MEDIA_SECTOR_MASK) return PART_DEV_SM;
  if (media & BOOT_MEDIA_NAND_KIND4) return PART_DEV_NAND_KIND4;
  if (media & BOOT_MEDIA_KIND5) return PART_DEV_KIND5;
  if (media & BOOT_MEDIA_NAND_TYPE) return PART_DEV_NAND;
  return 0;
}

void get_part_size(std::uint32_t* sizes) {
  for (std::uint32_t i = 0; i < PART_FW_COUNT; ++i) sizes[i] = PART_SIZE[i];
}

int set_part_dev() {
  const std::uint32_t kind = part_dev_kind(rct_boot_from());
  if (kind == 0) return -1;
  for (std::uint32_t& dev : g_part_dev) {
    if (dev == 0) dev = kind;
  }
  return 0;
}

// An id without a device kind (20 and above) reads as not set rather than past the table.
std::uint32_t get_part_dev(std::uint32_t id) { return id < PART_DEV_COUNT ? g_part_dev[id] : 0; }

}  // namespace kf
