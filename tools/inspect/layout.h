// Where each partition should lie, computed from the configured sizes alone: on NAND the firmware block
// map (partitions 0 to 14 back to back from block 0, 3 to 14 moved and widened past factory-bad blocks)
// and the media-partition sizing behind it; on a card the sector layout of every partition.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "kf/sim/nand_part.h"
#include "tools/inspect/bad_blocks.h"

namespace kf::tools {

inline constexpr std::uint32_t kPartitionCount = 20;  // ids 0 to 19
inline constexpr std::uint32_t kImagePartitions = 15;  // ids 0 to 14 hold firmware images
inline constexpr std::uint32_t kPartBst = 0;
inline constexpr std::uint32_t kPartPtb = 1;
inline constexpr std::uint32_t kPartRaw = 15;
inline constexpr std::uint32_t kPartStg2 = 16;
inline constexpr std::uint32_t kPartStg = 17;
inline constexpr std::uint32_t kPartPrf = 18;
inline constexpr std::uint32_t kPartCal = 19;

struct Range {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  bool operator==(const Range&) const = default;
};

struct Layout {
  const char* unit = "block";  // "block" on NAND, "sector" on a card
  std::array<Range, kPartitionCount> part{};
  std::uint64_t total = 0;        // blocks or sectors of the device
  std::uint32_t used = 0;         // NAND: blocks of partitions 0 to 14
  std::uint32_t end_area = 0;     // NAND: first block of the free end area
  std::string media_problem;      // why the media partitions do not fit, empty when they do
};

// The bad-block answer of a block, as the sizing and the block map test it.
using BlockAnswer = std::function<BlockState(std::uint32_t block)>;

Layout nand_layout(const sim::NandGeometry& g, const BlockAnswer& answer);
Layout card_layout(std::uint32_t sectors);

std::string_view partition_name(std::uint32_t id);

}  // namespace kf::tools
