// Device register access for the image: volatile loads and stores of the access width.
#pragma once
#include <cstdint>

namespace kf {

inline std::uint8_t readb(std::uint32_t addr) { return *reinterpret_cast<volatile std::uint8_t*>(addr); }
inline std::uint16_t readw(std::uint32_t addr) { return *reinterpret_cast<volatile std::uint16_t*>(addr); }
inline std::uint32_t readl(std::uint32_t addr) { return *reinterpret_cast<volatile std::uint32_t*>(addr); }
inline void writeb(std::uint32_t addr, std::uint8_t v) { *reinterpret_cast<volatile std::uint8_t*>(addr) = v; }
inline void writew(std::uint32_t addr, std::uint16_t v) { *reinterpret_cast<volatile std::uint16_t*>(addr) = v; }
inline void writel(std::uint32_t addr, std::uint32_t v) { *reinterpret_cast<volatile std::uint32_t*>(addr) = v; }

// Read-modify-write of a 32-bit register: one read, then one write of the changed value.
inline void setbitsl(std::uint32_t addr, std::uint32_t bits) { writel(addr, readl(addr) | bits); }
inline void clrbitsl(std::uint32_t addr, std::uint32_t bits) { writel(addr, readl(addr) & ~bits); }
inline void clrsetbitsl(std::uint32_t addr, std::uint32_t clear, std::uint32_t set) {
  writel(addr, (readl(addr) & ~clear) | set);
}

// The address a device sees for a firmware buffer: DRAM is identity mapped.
inline std::uint32_t dev_addr(const volatile void* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace kf
