// Plain register storage with byte-lane merging for narrow accesses.
#include "kf/sim/regfile.h"

namespace kf::sim {

namespace {
// Mask of the bytes an access touches within its word: width 1 at offset 2 gives 0x00FF0000. Width
// 4 avoids the undefined shift by 32.
std::uint32_t lane_mask(std::uint32_t offset, unsigned width) {
  const std::uint32_t bits = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1);
  return bits << (8 * (offset & 3));
}
}  // namespace

// A register that was never set reads as 0, and any offset inside a word finds that word.
std::uint32_t RegisterFile::reg(std::uint32_t offset) const {
  auto it = regs_.find(offset & ~3u);
  return it == regs_.end() ? 0 : it->second;
}

std::uint32_t RegisterFile::writes(std::uint32_t offset) const {
  auto it = write_count_.find(offset & ~3u);
  return it == write_count_.end() ? 0 : it->second;
}

bool RegisterFile::preset(std::uint32_t offset, std::uint32_t value) {
  set_reg(offset, value);
  return true;
}

std::uint32_t RegisterFile::read(std::uint32_t offset, unsigned width) {
  const std::uint32_t word = reg(offset);
  return (word & lane_mask(offset, width)) >> (8 * (offset & 3));
}

void RegisterFile::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  const std::uint32_t mask = lane_mask(offset, width);
  const std::uint32_t word = reg(offset);
  // Only the addressed lanes change: writing 0xAB with width 1 at offset 1 turns 0x11223344 into
  // 0x1122AB44.
  regs_[offset & ~3u] = (word & ~mask) | ((value << (8 * (offset & 3))) & mask);
  ++write_count_[offset & ~3u];
}

}  // namespace kf::sim
