// The device bus and the plain register model.
#include <gtest/gtest.h>

#include "kf/sim/bus.h"
#include "kf/sim/regfile.h"

namespace kf::sim {
namespace {

// Checks that the bus hands each access to the device mapped at its address, as an offset from the
// start of that range, and that the register model behind it merges narrow writes. Addresses
// outside the maps read as 0 and go into a list of their own, apart from the log that fills only
// while recording is on.
TEST(Bus, DispatchesByRangeAndRecordsUnclaimedAccesses) {
  Clock clock;
  Bus bus(clock);
  RegisterFile a("a", 0x100), b("b", 0x100);
  bus.map(0x70000000, 0x100, a);
  bus.map(0x70000100, 0x100, b);
  bus.write(0x70000004, 4, 0x11223344);
  bus.write(0x70000104, 4, 0x55667788);
  EXPECT_EQ(a.reg(4), 0x11223344u);
  EXPECT_EQ(b.reg(4), 0x55667788u);
  EXPECT_TRUE(bus.unclaimed().empty());

  EXPECT_EQ(bus.read(0x70000200, 4), 0u);
  bus.write(0x6FFFFFFC, 2, 0xBEEF);
  ASSERT_EQ(bus.unclaimed().size(), 2u);
  EXPECT_EQ(bus.unclaimed()[0], (Access{0x70000200, 4, false, 0}));
  EXPECT_EQ(bus.unclaimed()[1], (Access{0x6FFFFFFC, 2, true, 0xBEEF}));
  // Two claimed and two unclaimed accesses: both kinds cost the same time.
  EXPECT_EQ(clock.now_ns(), 4 * Bus::kAccessNs);
}

TEST(Bus, RecordsEveryAccessInOrderOnlyWhileRecordingIsOn) {
  Clock clock;
  Bus bus(clock);
  RegisterFile a("a", 0x100);
  bus.map(0x70000000, 0x100, a);
  bus.write(0x70000000, 4, 1);  // before recording starts
  bus.record_accesses(true);
  bus.write(0x70000008, 4, 0xCAFEF00D);
  EXPECT_EQ(bus.read(0x70000008, 2), 0xF00Du);
  EXPECT_EQ(bus.read(0x70000200, 4), 0u);  // unclaimed accesses are recorded too
  bus.record_accesses(false);
  bus.write(0x7000000C, 4, 2);
  EXPECT_EQ(bus.accesses(), (std::vector<Access>{{0x70000008, 4, true, 0xCAFEF00D},
                                                  {0x70000008, 2, false, 0xF00D},
                                                  {0x70000200, 4, false, 0}}));
  bus.clear_accesses();
  EXPECT_TRUE(bus.accesses().empty());
  bus.clear_unclaimed();
}

TEST(Bus, RefusesOverlappingMaps) {
  Clock clock;
  Bus bus(clock);
  RegisterFile a("a", 0x100), b("b", 0x100);
  bus.map(0x70000000, 0x100, a);
  // The first range ends at 0x700000FF, so the two share just their last and first four bytes.
  EXPECT_THROW(bus.map(0x700000FC, 0x100, b), std::logic_error);
}

TEST(RegisterFile, NarrowAccessesMergeIntoTheirByteLanes) {
  RegisterFile r("r", 0x10);
  r.write(0x0, 4, 0xAABBCCDD);
  // Offset 1 is bits 8 to 15: 0xAABBCCDD becomes 0xAABB11DD, and the halfword at offset 2 then
  // makes it 0x223311DD.
  r.write(0x1, 1, 0x11);
  r.write(0x2, 2, 0x2233);
  EXPECT_EQ(r.reg(0), 0x223311DDu);
  EXPECT_EQ(r.read(0x3, 1), 0x22u);
  EXPECT_EQ(r.read(0x2, 2), 0x2233u);
  EXPECT_EQ(r.writes(0), 3u);
}

}  // namespace
}  // namespace kf::sim
