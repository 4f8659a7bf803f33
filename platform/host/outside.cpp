// Outside routine table calls of host builds, routed to the stand-in that the test installed.
#include "kf/outside.h"

#include <cstdio>
#include <cstdlib>

namespace kf {

namespace host {
namespace {
OutsideTable& installed() {
  static OutsideTable t;
  return t;
}
}  // namespace

void install_outside_table(OutsideTable table) { installed() = std::move(table); }
}  // namespace host

std::uint32_t call_outside(std::uint32_t table, std::uint32_t slot, std::uint32_t a0, std::uint32_t a1,
                           std::uint32_t a2, std::uint32_t a3) {
  if (!host::installed()) {
    std::fprintf(stderr, "kilnflash: call of outside routine 0x%08x slot 0x%x with no stand-in installed\n",
                 table, slot);
    std::abort();
  }
  return host::installed()(table, slot, a0, a1, a2, a3);
}

}  // namespace kf
