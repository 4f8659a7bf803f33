// A simulated SoC for host tests of firmware modules: one line in a test gives the device models,
// installs the bus for readl/writel and resets the recorded CP15 state. Any access to an address that
// no model claims fails the test.
#pragma once
#include <gtest/gtest.h>

#include <ostream>

#include "kf/cp15.h"
#include "kf/outside.h"
#include "kf/psr.h"
#include "kf/sim/soc.h"
#include "kf/sim/text.h"

// Readable failure messages for CP15 log events and bus accesses.
namespace kf::cp15 {
inline void PrintTo(const Event& e, std::ostream* os) { *os << op_name(e.op) << "(" << sim::hex(e.value) << ")"; }
}  // namespace kf::cp15

namespace kf::sim {
inline void PrintTo(const Access& a, std::ostream* os) { *os << describe(a); }
}  // namespace kf::sim

namespace kf::test {

class SocTest : public ::testing::Test {
 protected:
  explicit SocTest(const sim::Scenario& scenario = {}) : soc(memory, scenario) {
    soc.bus.install();
    cp15::state() = cp15::State{};
    psr::state() = psr::State{};
    host::install_outside_table({});
  }
  void TearDown() override { EXPECT_TRUE(soc.bus.unclaimed().empty()) << soc.bus.describe_unclaimed(); }

  sim::HostMemory memory;
  sim::Soc soc;
};

}  // namespace kf::test
