// Device register access for host builds: every access goes to the device bus of the simulated SoC
// that the current test or tool installed (kf::sim::Bus::install).
#pragma once
#include <cstdint>

namespace kf {

namespace host {
std::uint32_t bus_read(std::uint32_t addr, unsigned width);
void bus_write(std::uint32_t addr, unsigned width, std::uint32_t value);
std::uint32_t checked_dev_addr(const volatile void* p);
}  // namespace host

inline std::uint8_t readb(std::uint32_t addr) { return static_cast<std::uint8_t>(host::bus_read(addr, 1)); }
inline std::uint16_t readw(std::uint32_t addr) { return static_cast<std::uint16_t>(host::bus_read(addr, 2)); }
inline std::uint32_t readl(std::uint32_t addr) { return host::bus_read(addr, 4); }
inline void writeb(std::uint32_t addr, std::uint8_t v) { host::bus_write(addr, 1, v); }
inline void writew(std::uint32_t addr, std::uint16_t v) { host::bus_write(addr, 2, v); }
inline void writel(std::uint32_t addr, std::uint32_t v) { host::bus_write(addr, 4, v); }

// Read-modify-write of a 32-bit register: one read, then one write of the changed value.
inline void setbitsl(std::uint32_t addr, std::uint32_t bits) { writel(addr, readl(addr) | bits); }
inline void clrbitsl(std::uint32_t addr, std::uint32_t bits) { writel(addr, readl(addr) & ~bits); }
inline void clrsetbitsl(std::uint32_t addr, std::uint32_t clear, std::uint32_t set) {
  writel(addr, (readl(addr) & ~clear) | set);
}

// The address a device sees for a firmware buffer. Host executables are linked without PIE, so static
// buffers lie below 4 GiB; anything else (a stack or heap buffer) aborts the test.
inline std::uint32_t dev_addr(const volatile void* p) { return host::checked_dev_addr(p); }

}  // namespace kf
