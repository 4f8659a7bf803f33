// The device address bus: dispatch by address range, virtual time per access, unclaimed accesses recorded.
#include "kf/sim/bus.h"

#include <cstdio>
#include <stdexcept>

namespace kf::sim {

namespace {
// Not owned: the bus must outlive its use here, and its destructor clears the pointer.
Bus* g_installed = nullptr;
}

Bus::~Bus() {
  // Destroying a bus that another has since replaced leaves the newer one installed.
  if (g_installed == this) g_installed = nullptr;
}

void Bus::map(std::uint32_t base, std::uint32_t size, Device& dev) {
  for (const Mapping& m : maps_) {
    // The ends are 64-bit so that a range up to 4 GiB does not wrap: 0xFFFFF000 + 0x1000 stays
    // 0x100000000. They are exclusive, so adjacent ranges are allowed.
    const std::uint64_t a0 = base, a1 = std::uint64_t{base} + size;
    const std::uint64_t b0 = m.base, b1 = std::uint64_t{m.base} + m.size;
    if (a0 < b1 && b0 < a1) throw std::logic_error(std::string("bus: ") + dev.name() + " overlaps " + m.dev->name());
  }
  maps_.push_back({base, size, &dev});
  // push_back may move the mappings, which would leave the cached pointer dangling.
  last_ = nullptr;
}

Bus::Mapping* Bus::find(std::uint32_t addr) {
  // One unsigned compare checks both ends: an address below the base wraps to a huge offset and
  // fails.
  if (last_ && addr - last_->base < last_->size) return last_;
  for (Mapping& m : maps_) {
    if (addr - m.base < m.size) return last_ = &m;
  }
  return nullptr;
}

std::uint32_t Bus::read(std::uint32_t addr, unsigned width) {
  // Time advances first, and for unclaimed accesses too, so the device sees a clock that includes
  // this access.
  clock_.advance(kAccessNs);
  std::uint32_t value = 0;
  if (Mapping* m = find(addr)) {
    value = m->dev->read(addr - m->base, width);
  } else {
    // An unclaimed read returns 0 to the caller.
    unclaimed_.push_back({addr, width, false, 0});
  }
  if (recording_) accesses_.push_back({addr, width, false, value});
  return value;
}

void Bus::write(std::uint32_t addr, unsigned width, std::uint32_t value) {
  clock_.advance(kAccessNs);
  // Recorded before the device acts; a read is recorded afterwards because its value is needed.
  if (recording_) accesses_.push_back({addr, width, true, value});
  if (Mapping* m = find(addr)) return m->dev->write(addr - m->base, width, value);
  unclaimed_.push_back({addr, width, true, value});
}

Device* Bus::device_at(std::uint32_t addr, std::uint32_t& offset) {
  Mapping* m = find(addr);
  if (!m) return nullptr;
  // `offset` is left untouched when no device claims the address.
  offset = addr - m->base;
  return m->dev;
}

std::string describe(const Access& a) {
  char line[96];
  std::snprintf(line, sizeof line, "%s%u 0x%08x%s0x%08x", a.write ? "write" : "read", a.width * 8, a.addr,
                a.write ? " := " : " -> ", a.value);
  return line;
}

std::string Bus::describe_unclaimed() const {
  std::string out;
  for (const Access& a : unclaimed_) out += describe(a) + "\n";
  return out;
}

void Bus::install() { g_installed = this; }
Bus* Bus::installed() { return g_installed; }

}  // namespace kf::sim
