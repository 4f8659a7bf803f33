// The memory that devices read and write by physical address.
#include "kf/sim/memory.h"

#include <cstring>

namespace kf::sim {

// Builds 32-bit accesses from the byte-range read and write, least significant byte first whatever
// the host's order; HostMemory serves such ranges by using the address itself as a host pointer.
std::uint32_t Memory::read32(std::uint32_t addr) {
  std::uint8_t b[4];
  read(addr, b, 4);
  // The top byte is widened first: promoted to int, it could be shifted into the sign bit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

void Memory::write32(std::uint32_t addr, std::uint32_t v) {
  const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  write(addr, b, 4);
}

void HostMemory::read(std::uint32_t addr, void* dst, std::size_t len) {
  std::memcpy(dst, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(addr)), len);
}

void HostMemory::write(std::uint32_t addr, const void* src, std::size_t len) {
  std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)), src, len);
}

}  // namespace kf::sim
