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
  // Whether len bytes from addr are DRAM, which a device may read and write.
  virtual bool holds(std::uint32_t addr, std::size_t len) const = 0;

  std::uint32_t read32(std::uint32_t addr);
  void write32(std::uint32_t addr, std::uint32_t v);
};

// Host builds: a physical address is the address of a static object of the (non-PIE) test process. Only
// the first 64 KiB, where no object lies, are not DRAM: a device given address 0 refuses it instead of
// crashing the test.
class HostMemory final : public Memory {
 public:
  static constexpr std::uint32_t kLowestAddress = 0x10000;
  void read(std::uint32_t addr, void* dst, std::size_t len) override;
  void write(std::uint32_t addr, const void* src, std::size_t len) override;
  bool holds(std::uint32_t addr, std::size_t len) const override {
    return addr >= kLowestAddress && len <= std::size_t{0x100000000} - addr;
  }
};

}  // namespace kf::sim
