// Register access of host builds, routed to the installed device bus.
#include "kf/io.h"

#include <cstdio>
#include <cstdlib>

#include "kf/sim/bus.h"

namespace kf::host {

namespace {
// Looked up again for each access, so a bus installed later takes effect at once.
sim::Bus& bus() {
  sim::Bus* b = sim::Bus::installed();
  if (!b) {
    std::fprintf(stderr, "kilnflash: register access with no simulated SoC installed\n");
    std::abort();
  }
  return *b;
}
}  // namespace

std::uint32_t bus_read(std::uint32_t addr, unsigned width) { return bus().read(addr, width); }
void bus_write(std::uint32_t addr, unsigned width, std::uint32_t value) { bus().write(addr, width, value); }

std::uint32_t checked_dev_addr(const volatile void* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  // The cast below keeps only 32 bits: without this check 0x123456000 would become 0x23456000 and
  // the device would reach unrelated memory.
  if (a > 0xFFFFFFFFu) {
    std::fprintf(stderr, "kilnflash: buffer %p handed to a device lies above 4 GiB\n", const_cast<void*>(p));
    std::abort();
  }
  return static_cast<std::uint32_t>(a);
}

}  // namespace kf::host
