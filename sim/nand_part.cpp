// Part descriptions and the spare-area layouts of the two page sizes.
#include "kf/sim/nand_part.h"

#include <stdexcept>

namespace kf::sim {

namespace {
// Small pages: marker at byte 5, the one sector's ECC at bytes 6 to 8, data in bytes 0 to 4 and 11 to 15.
constexpr SpareLayout kSmallPage{16, 5, 1, 6, 0, {{{0, 5}, {11, 5}}}, 2};
// Large pages: marker at byte 0, sector q's ECC at bytes 16q + 8 to 16q + 10, data in bytes 16q + 1 to
// 16q + 7 and 16q + 13 to 16q + 15.
constexpr SpareLayout kLargePage{
    64, 0, 4, 8, 16, {{{1, 7}, {13, 3}, {17, 7}, {29, 3}, {33, 7}, {45, 3}, {49, 7}, {61, 3}}}, 8};
}  // namespace

const SpareLayout& spare_layout(std::uint32_t main_bytes) { return main_bytes == 512 ? kSmallPage : kLargePage; }

std::vector<std::uint32_t> SpareLayout::free_bytes() const {
  std::vector<std::uint32_t> bytes;
  for (std::uint32_t a = 0; a < free_area_count; ++a) {
    for (std::uint32_t i = 0; i < free_areas[a].length; ++i) bytes.push_back(free_areas[a].offset + i);
  }
  return bytes;
}

std::string dump_shape(const NandGeometry& g) {
  return std::to_string(g.banks) + (g.banks == 1 ? " bank x " : " banks x ") + std::to_string(g.bank_blocks) +
         " blocks x " + std::to_string(g.block_pages) + " pages x (" + std::to_string(g.main_bytes) + " + " +
         std::to_string(g.spare_bytes) + ") bytes";
}

PartDescription make_part(std::uint32_t id, const NandGeometry& g, std::string name) {
  const auto bad = [&](const std::string& what) {
    throw std::invalid_argument("NAND part geometry: " + what);
  };
  if (g.main_bytes != 512 && g.main_bytes != 2048) bad("page main bytes must be 512 or 2048");
  if (g.spare_bytes != g.main_bytes / 32) bad("spare bytes must be main bytes / 32");
  if (g.block_pages == 0 || g.block_pages > 256) bad("pages per block must be 1 to 256");
  if (g.bank_blocks == 0 || g.bank_blocks > 65536) bad("blocks per bank must be 1 to 65536");
  if (g.banks < 1 || g.banks > 4) bad("banks must be 1 to 4");
  PartDescription p;
  p.name = std::move(name);
  p.id = id;
  p.geometry = g;
  p.partial_programs = g.main_bytes == 512 ? 2 : 4;
  return p;
}

const PartRecord& default_part_record() {
  static const PartRecord kDefault{"default", 0xADF1001D, NandGeometry{2048, 64, 64, 1024, 1}};
  return kDefault;
}

PartDescription default_part() {
  const PartRecord& r = default_part_record();
  return make_part(r.id, r.geometry, r.name);
}

}  // namespace kf::sim
