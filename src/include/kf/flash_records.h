// The programming core's records in partition 1 of the NAND flash. The first block of partition 1 that
// carries no bad-block mark holds the partition table from byte 0, the meta record behind it, and the
// programming log's copy behind both. Little-endian words, the same layout in memory and on flash.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bld/partition.h"

namespace kf {

// Bytes of the records in front of the log's copy.
inline constexpr std::uint32_t PART_TABLE_BYTES = 4096;
inline constexpr std::uint32_t PART_META_BYTES = 2048;

// The programming log: what happened to each partition during a run.
inline constexpr std::uint32_t LOG_NAME_BYTES = 8;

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
