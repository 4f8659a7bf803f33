// Calls into an outside routine table for host builds: a host process cannot run code at the table's
// address, so the call goes to a stand-in that the test installs, which sees the table, the slot and the
// four arguments.
#pragma once
#include <cstdint>
#include <functional>

namespace kf {

namespace host {
using OutsideTable = std::function<std::uint32_t(std::uint32_t table, std::uint32_t slot, std::uint32_t a0,
                                                 std::uint32_t a1, std::uint32_t a2, std::uint32_t a3)>;
// An empty function removes the stand-in; a call without one aborts the test.
void install_outside_table(OutsideTable table);
}  // namespace host

std::uint32_t call_outside(std::uint32_t table, std::uint32_t slot, std::uint32_t a0, std::uint32_t a1,
                           std::uint32_t a2, std::uint32_t a3);

}  // namespace kf
