// The layouts this system gives the partitions, from the configured sizes and the media tuning that the
// image table carries, and from the bad blocks that the walks meet.
#include "tools/inspect/layout.h"

#include <algorithm>

#include "tools/pack/format.h"

namespace kf::tools {

namespace {

constexpr std::uint32_t kEndAreaGoodBlocks = 2;  // unmarked blocks left free at the top of the device
constexpr std::uint32_t kReservePer = 1000;      // the reserve is given in blocks per this many blocks
constexpr std::uint32_t kStgAlignSectors = 8192;  // a card's stg starts on a 4 MiB boundary

std::uint32_t tuning(std::string_view suffix, std::string_view partition) {
  for (const TuningGroup& g : kTuningGroups) {
    if (g.suffix != suffix) continue;
    for (const TuningWord& w : g.words) {
      if (w.partition == partition) return w.value;
    }
  }
  return 0;
}

struct ZoneReserve {
  std::uint32_t zones;
  std::uint32_t reserve;  // blocks per zone
};

// Zones of the partition's zone size over `blocks` (at least 1), and the blocks each zone keeps in
// reserve: its share per 1000 blocks, rounded up, and no fewer than the partition's minimum.
ZoneReserve zone_reserve(std::uint32_t blocks, std::uint32_t id) {
  const std::string_view name = partition_name(id);
  const std::uint32_t zone = tuning("zonet", name);
  const std::uint32_t zones = (blocks + zone - 1) / zone;
  const std::uint64_t per_zone = blocks / zones;
  const std::uint32_t reserve = static_cast<std::uint32_t>(
      (per_zone * tuning("rb_pzt", name) + kReservePer - 1) / kReservePer);
  return {zones, std::max(reserve, tuning("mrb_pz", name))};
}

// The blocks a media partition takes from block `from` walking by `step` (+1 up, -1 down): its size in
// blocks, its zones' reserve, and one more for each factory-bad block the walk meets. The walk stops at
// the device's edges; a block outside the device adds nothing.
std::uint32_t need_of(std::uint32_t id, std::uint64_t block_bytes, std::int64_t from, int step, std::uint64_t total,
                      const BlockAnswer& answer) {
  const std::uint64_t bytes = kPartitionSizes[id];
  if (bytes == 0) return 0;
  const auto n = static_cast<std::uint32_t>((bytes + block_bytes - 1) / block_bytes);
  const ZoneReserve zr = zone_reserve(n, id);
  std::uint32_t need = n + zr.zones * zr.reserve;
  std::int64_t b = from;
  for (std::uint32_t walked = 0; walked < need && b >= 0 && static_cast<std::uint64_t>(b) < total; ++walked, b += step) {
    if (answer(static_cast<std::uint32_t>(b)) == BlockState::factory_bad) ++need;
  }
  return need;
}

std::string short_of(std::uint32_t id, std::int64_t blocks) {
  return std::string(partition_name(id)) + " does not fit: " + std::to_string(blocks) +
         " blocks short (the partitions behind it are not placed)";
}

// Media partitions from the top of the device down (the end area, cal, prf) and from the end of the
// firmware partitions up (raw, then stg in what is left); the first that does not fit ends the sizing.
void size_media(Layout& l, std::uint64_t block_bytes, const BlockAnswer& answer) {
  std::uint32_t bad = 0, good = 0;
  for (std::int64_t b = static_cast<std::int64_t>(l.total) - 1; b >= 0 && good < kEndAreaGoodBlocks; --b) {
    if (answer(static_cast<std::uint32_t>(b)) == BlockState::good) {
      ++good;
    } else {
      ++bad;
    }
  }
  l.end_area = good < kEndAreaGoodBlocks ? 0 : static_cast<std::uint32_t>(l.total - kEndAreaGoodBlocks - bad);
  if (l.used >= l.end_area) {
    l.media_problem = "no room for the media partitions: the firmware partitions reach " +
                      std::to_string(l.used - l.end_area) + " blocks into the end area";
    return;
  }

  // cal below the end area, prf below cal: a range that would start below block 0 is cut there.
  std::int64_t upper = l.end_area;
  for (std::uint32_t id : {kPartCal, kPartPrf}) {
    const std::uint32_t need = need_of(id, block_bytes, upper - 1, -1, l.total, answer);
    const std::int64_t start = upper - need;
    l.part[id] = start < 0 ? Range{0, static_cast<std::uint32_t>(upper)}
                           : Range{static_cast<std::uint32_t>(start), need};
    if (l.used > start) {
      l.media_problem = short_of(id, l.used - start);
      return;
    }
    upper = start;
  }
  const auto prf_start = static_cast<std::uint32_t>(upper);

  // raw from the end of the firmware partitions, cut at the last block.
  std::uint64_t used = l.used;
  if (kPartitionSizes[kPartRaw] != 0) {
    const std::uint32_t need = need_of(kPartRaw, block_bytes, l.used, 1, l.total, answer);
    l.part[kPartRaw] = {l.used, static_cast<std::uint32_t>(std::min<std::uint64_t>(need, l.total - l.used))};
    used += need;
    if (prf_start < used) {
      l.media_problem = short_of(kPartRaw, static_cast<std::int64_t>(used - prf_start));
      return;
    }
  }

  // stg: the rest up to prf, its end lowered to a multiple of its zone count, when more than its reserve.
  if (prf_start == used) return;
  const auto at = static_cast<std::uint32_t>(used);
  std::uint32_t m = prf_start - at;
  const ZoneReserve zr = zone_reserve(m, kPartStg);
  if (prf_start % zr.zones != 0) m = prf_start - prf_start % zr.zones - at;
  if (zr.zones * zr.reserve < m) l.part[kPartStg] = {at, m};
}

}  // namespace

std::string_view partition_name(std::uint32_t id) { return id < kPartitionNames.size() ? kPartitionNames[id] : "?"; }

Layout nand_layout(const sim::NandGeometry& g, const BlockAnswer& answer) {
  Layout l;
  l.unit = "block";
  l.total = std::uint64_t{g.banks} * g.bank_blocks;
  const std::uint64_t block_bytes = std::uint64_t{g.main_bytes} * g.block_pages;

  // Back to back from block 0 in id order; an empty partition starts at block 0.
  std::uint32_t next = 0;
  for (std::uint32_t id = 0; id < kImagePartitions; ++id) {
    const auto n = static_cast<std::uint32_t>((kPartitionSizes[id] + block_bytes - 1) / block_bytes);
    l.part[id] = {n == 0 ? 0 : next, n};
    next += n;
  }
  // Partitions 3 to 14 move past the factory-bad blocks before and in them, and grow by those in them;
  // the walk ends at the device's last block.
  std::uint32_t shift = 0;
  for (std::uint32_t id = 3; id < kImagePartitions; ++id) {
    Range& r = l.part[id];
    if (r.count == 0) continue;
    r.start += shift;
    for (std::uint32_t b = r.start; b < r.start + r.count && b < l.total; ++b) {
      if (answer(b) != BlockState::factory_bad) continue;
      ++r.count;
      ++shift;
    }
  }
  for (std::uint32_t id = 0; id < kImagePartitions; ++id) l.used += l.part[id].count;
  size_media(l, block_bytes, answer);
  return l;
}

Layout card_layout(std::uint32_t sectors) {
  Layout l;
  l.unit = "sector";
  l.total = sectors;
  const auto n = [](std::uint32_t id) {
    return static_cast<std::uint32_t>((std::uint64_t{kPartitionSizes[id]} + CardImage::kSectorBytes - 1) /
                                      CardImage::kSectorBytes);
  };
  // Partitions 0 to 14 one behind the other from sector 0, an empty one at the current position.
  std::uint32_t next = 0;
  for (std::uint32_t id = 0; id < kImagePartitions; ++id) {
    l.part[id] = {next, n(id)};
    next += n(id);
  }
  // prf and cal at the card's end, raw behind the firmware partitions, stg on a 4 MiB boundary up to prf.
  const std::uint32_t end_area = n(kPartPrf) + n(kPartCal);
  if (sectors < end_area) {
    l.media_problem = "the card has fewer sectors than prf and cal take";
    return l;
  }
  l.part[kPartCal] = {sectors - n(kPartCal), n(kPartCal)};
  l.part[kPartPrf] = {sectors - end_area, n(kPartPrf)};
  l.part[kPartRaw] = {next, n(kPartRaw)};
  next += n(kPartRaw);
  const std::uint64_t stg = (std::uint64_t{next} + kStgAlignSectors - 1) / kStgAlignSectors * kStgAlignSectors;
  if (stg >= sectors - end_area) {
    l.media_problem = "the card is too small for its layout: stg would start at sector " + std::to_string(stg) +
                      ", not below prf at " + std::to_string(sectors - end_area);
    return l;
  }
  l.part[kPartStg] = {static_cast<std::uint32_t>(stg), static_cast<std::uint32_t>(sectors - end_area - stg)};
  return l;
}

}  // namespace kf::tools
