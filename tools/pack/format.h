// The formats that kilnflash-pack writes and kilnflash reads: the 256-byte image header in front of every
// embedded image, and the image table that the image build places behind the last image.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "kf/sim/partitions.h"

namespace kf::tools {

// Image header: little-endian words at these offsets, the rest of the 256 bytes zero.
inline constexpr std::uint32_t kHeaderBytes = 256;
inline constexpr std::uint32_t kHeaderCrc32 = 0x00;
inline constexpr std::uint32_t kHeaderVerNum = 0x04;
inline constexpr std::uint32_t kHeaderVerDate = 0x08;
inline constexpr std::uint32_t kHeaderImgLen = 0x0C;
inline constexpr std::uint32_t kHeaderMemAddr = 0x10;
inline constexpr std::uint32_t kHeaderFlag = 0x14;
inline constexpr std::uint32_t kHeaderMagic = 0x18;
inline constexpr std::uint32_t kHeaderTargetCount = 0x1C;
inline constexpr std::uint32_t kHeaderTargetCrc32 = 0x20;
inline constexpr std::uint32_t kHeaderTargetImgLen = 0x24;
inline constexpr std::uint32_t kImageMagic = 0xA324EB90;

// The boot strap is written to flash as at most this many bytes; a longer payload holds variants, of
// which the utility writes variant 0 when the header's target words name it.
inline constexpr std::uint32_t kBootStrapMaxBytes = 2048;

// Every embedded image starts on this boundary from the image base.
inline constexpr std::uint32_t kImageAlign = 2048;

// Image table.
inline constexpr std::uint32_t kTableSlots = 32;
inline constexpr std::uint32_t kTableMagic = 0x33219FBD;
inline constexpr std::uint32_t kTableSizeWords = 32;
inline constexpr std::uint32_t kTableTuningWords = 10;
inline constexpr std::uint32_t kTableCmdlineBytes = 1024;

// The fifteen named image slots; slot i is programmed into partition i.
inline constexpr std::array<std::string_view, 15> kSlotNames = {
    "bst", "ptb", "bld", "hal", "pba", "kernel", "secondary", "backup", "ramdisk", "romfs", "dsp", "lnx",
    "swp", "add", "adc"};
inline constexpr std::uint32_t kSlotBst = 0;
inline constexpr std::uint32_t kSlotPtb = 1;  // the utility builds the partition table itself

// The partitions, in id order: the names of the table's size words (size_<name>).
using sim::kPartitionNames;

// The absolute symbols that name the image offsets of six slots.
struct OffsetSymbols {
  std::uint32_t slot;
  std::string_view begin;
  std::string_view end;
};
inline constexpr std::array<OffsetSymbols, 6> kOffsetSymbols = {{
    {0, "__BEGIN_KORBOOT_BST_IMAGE__", "__END_KORBOOT_BST_IMAGE__"},
    {2, "__BEGIN_KORBOOT_BLD_IMAGE__", "__END_KORBOOT_BLD_IMAGE__"},
    {3, "__BEGIN_HAL_IMAGE__", "__END_HAL_IMAGE__"},
    {5, "__BEGIN_KERNEL_IMAGE__", "__END_KERNEL_IMAGE__"},
    {9, "__BEGIN_ROMFS_IMAGE__", "__END_ROMFS_IMAGE__"},
    {10, "__BEGIN_DSP_IMAGE__", "__END_DSP_IMAGE__"},
}};

// What the image table carries besides the image offsets. The utility compiles the same values into its
// partition map, media-partition sizing and partition-table writer; the two copies must stay equal.
inline constexpr std::array<std::uint32_t, 20> kPartitionSizes = {
    0x800, 0x40000, 0x40000, 0x40000, 0, 0x1400000, 0, 0, 0, 0x1A00000,
    0x480000, 0, 0, 0, 0, 0x600000, 0, 0, 0x40000, 0x80000};

// One tuning word of the media partitions: its symbol is mp_<partition>_<suffix>.
struct TuningWord {
  std::string_view partition;
  std::uint32_t value;
};
struct TuningGroup {
  std::string_view suffix;
  std::array<TuningWord, 5> words;  // in table order
};
inline constexpr std::array<TuningGroup, 4> kTuningGroups = {{
    {"zonet", {{{"prf", 1000}, {"cal", 1000}, {"raw", 1000}, {"stg", 1000}, {"stg2", 1000}}}},
    {"rb_pzt", {{{"raw", 24}, {"stg2", 24}, {"stg", 24}, {"prf", 24}, {"cal", 24}}}},
    {"mrb_pz", {{{"raw", 24}, {"stg2", 24}, {"stg", 24}, {"prf", 5}, {"cal", 5}}}},
    {"trlb", {{{"raw", 16}, {"stg2", 16}, {"stg", 16}, {"prf", 0}, {"cal", 0}}}},
}};

inline constexpr std::string_view kCmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";

}  // namespace kf::tools
