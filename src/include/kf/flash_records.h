// The programming core's records in partition 1 of the NAND flash. The first block of partition 1 that
// carries no bad-block mark holds the partition table from byte 0, the meta record behind it, and the
// programming log's copy behind both. Little-endian words, the same layout in memory and on flash. On a
// sector medium the partition table is the first PART_TABLE_BYTES of partition 1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bld/partition.h"
#include "kf/image.h"

namespace kf {

// Bytes of the records in front of the log's copy.
inline constexpr std::uint32_t PART_TABLE_BYTES = 4096;
inline constexpr std::uint32_t PART_META_BYTES = 2048;

// Bytes of a partition's name field in the meta record and the log: the name, zero padded.
inline constexpr std::uint32_t PART_NAME_BYTES = 8;

// The partition table: for every firmware partition the first six header words of the image programmed
// there, and a device area with the command line for the software that starts from the flash. A valid
// entry and a valid device area carry PTB_MAGIC.
inline constexpr std::uint32_t PTB_MAGIC = 0x8732DFE6;
inline constexpr std::uint32_t PTB_ENTRY_COUNT = 32;  // one per partition id; 0 to 14 describe images
inline constexpr std::uint32_t PTB_CMDLINE_BYTES = 1023;

struct part_entry {
  std::uint32_t crc32;  // the image header's words 0 to 5, as they stand
  std::uint32_t ver_num;
  std::uint32_t ver_date;
  std::uint32_t img_len;
  std::uint32_t mem_addr;
  std::uint32_t flag;
  std::uint32_t magic;  // PTB_MAGIC
};

// The device area sits at an offset that is not word aligned: its magic is four bytes, read and written
// one at a time (le32_get, le32_set).
struct dev_param {
  std::uint8_t reserved[33];
  std::uint8_t flag;                // 1 once the command line is written
  char cmdline[PTB_CMDLINE_BYTES];  // zero padded
  std::uint8_t reserved2[233];
  le32 magic;  // PTB_MAGIC
  std::uint8_t reserved3[6];
};

struct part_table {
  part_entry entry[PTB_ENTRY_COUNT];
  dev_param dev;
  std::uint8_t reserved[1900];  // not interpreted; kept as read
};
static_assert(sizeof(part_entry) == 28);
static_assert(offsetof(part_entry, crc32) == 0 && offsetof(part_entry, ver_num) == 4);
static_assert(offsetof(part_entry, ver_date) == 8 && offsetof(part_entry, img_len) == 12);
static_assert(offsetof(part_entry, mem_addr) == 16 && offsetof(part_entry, flag) == 20);
static_assert(offsetof(part_entry, magic) == 24);
static_assert(sizeof(dev_param) == 1300 && alignof(dev_param) == 1);
static_assert(offsetof(dev_param, reserved) == 0x000 && offsetof(dev_param, flag) == 0x021);
static_assert(offsetof(dev_param, cmdline) == 0x022 && offsetof(dev_param, reserved2) == 0x421);
static_assert(offsetof(dev_param, magic) == 0x50A && offsetof(dev_param, reserved3) == 0x50E);
static_assert(offsetof(part_table, entry) == 0x000);
static_assert(offsetof(part_table, dev) == 0x380);
static_assert(offsetof(part_table, dev) + offsetof(dev_param, flag) == 0x3A1);
static_assert(offsetof(part_table, dev) + offsetof(dev_param, cmdline) == 0x3A2);
static_assert(offsetof(part_table, dev) + offsetof(dev_param, magic) == 0x88A);
static_assert(offsetof(part_table, reserved) == 0x894);
static_assert(sizeof(part_table) == PART_TABLE_BYTES);

// The meta record: where every partition lies (blocks on NAND, sectors on a sector medium), its name
// and its device kind, for the software that starts from the flash later.
inline constexpr std::uint32_t META_MAGIC = 0x33219FBD;
inline constexpr std::uint32_t META_PART_COUNT = PART_DEV_COUNT;  // partition ids 0 to 19
inline constexpr std::uint32_t META_CRC_BYTES = 0x224;            // the bytes in front of the CRC

struct part_info {
  std::uint32_t start;  // first block, or first sector on a sector medium
  std::uint32_t count;  // blocks, or sectors
  char name[PART_NAME_BYTES];
};

struct part_meta {
  part_info part[META_PART_COUNT];
  std::uint32_t magic;
  std::uint32_t part_dev[META_PART_COUNT];  // g_part_dev
  std::uint8_t reserved[144];
  std::uint32_t crc32;  // over the META_CRC_BYTES bytes in front of it
  std::uint8_t reserved2[1496];
};
static_assert(sizeof(part_info) == 16);
static_assert(offsetof(part_info, start) == 0 && offsetof(part_info, count) == 4 && offsetof(part_info, name) == 8);
static_assert(offsetof(part_meta, part) == 0x000);
static_assert(offsetof(part_meta, magic) == 0x140);
static_assert(offsetof(part_meta, part_dev) == 0x144);
static_assert(offsetof(part_meta, reserved) == 0x194);
static_assert(offsetof(part_meta, crc32) == META_CRC_BYTES);
static_assert(offsetof(part_meta, reserved2) == 0x228);
static_assert(sizeof(part_meta) == PART_META_BYTES);

// Reads the meta record into buffer (PART_META_BYTES): 0 on NAND, the sector read's result on a sector
// medium, or FLPROG_ERR_GET_META with the buffer set to 0xFF. Overwrites page_data. The programming
// core's reader, which the sector-medium device's start-up from the record uses as well.
int flprog_get_meta(std::uint8_t* buffer);

// The programming log: what happened to each partition during a run.
inline constexpr std::uint32_t LOG_NAME_BYTES = PART_NAME_BYTES;

struct log_entry {
  std::uint32_t attempted;   // 1 once programming of the partition has started
  std::int32_t status;       // table read after a write, or the sizing code of a media partition
  std::uint32_t fail_count;  // failed writes since the last good one
  char name[LOG_NAME_BYTES]; // from g_part_str, zero padded; filled only for the flash copy
};

inline constexpr std::uint32_t FW_PROG_LOG_BYTES = 2048;
inline constexpr std::uint32_t LOG_HEADER_BYTES = 260;
inline constexpr std::uint32_t LOG_ENTRY_COUNT = PART_DEV_COUNT;  // partition ids 0 to 19

struct fw_prog_log_info {
  std::uint8_t header[LOG_HEADER_BYTES];  // reserved
  log_entry entry[LOG_ENTRY_COUNT];
  std::uint8_t reserved[FW_PROG_LOG_BYTES - LOG_HEADER_BYTES - LOG_ENTRY_COUNT * sizeof(log_entry)];
};
static_assert(sizeof(log_entry) == 20);
static_assert(offsetof(fw_prog_log_info, entry) == 0x104);
static_assert(offsetof(fw_prog_log_info, reserved) == 0x294);
static_assert(sizeof(fw_prog_log_info) == FW_PROG_LOG_BYTES);

}  // namespace kf
