// DRAM as the DMA engines and SD hosts see it: bytes at 32-bit physical addresses.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kf::sim {

class Memory {
 public:
  virtual ~Memory() = default;
  virtual void read(std::uint32_t addr, void* dst, std::size_t len) = 0;
  virtual void write(std::uint32_t addr, const void* src, std::size_t len) = 0;

  std::uint32_t read32(std::uint32_t addr);
  void write32(std::uint32_t addr, std::uint32_t v);
};

// Host builds: a physical address is the address of a static object of the (non-PIE) test process.
class HostMemory final : public Memory {
 public:
  void read(std::uint32_t addr, void* dst, std::size_t len) override;
  void write(std::uint32_t addr, const void* src, std::size_t len) override;
};

}  // namespace kf::sim
