// The sector-medium device before any card is laid out: its partition ranges, and transfers and erases
// that fail at once without touching a device.
#include <gtest/gtest.h>

#include <cstdint>

#include "kf_test/soc_fixture.h"
#include "sm/sm.h"

namespace kf {
namespace {

class SectorMedium : public test::SocTest {};

TEST_F(SectorMedium, GivesTheRangeOfEveryPartitionIdAndNoOther) {
  EXPECT_EQ(sm_get_dev(), &G_smdev);
  EXPECT_EQ(sm_get_part(0), &G_smdev.part[0]);
  EXPECT_EQ(sm_get_part(19), &G_smdev.part[19]);
  EXPECT_EQ(sm_get_part(20), nullptr);
  EXPECT_EQ(sm_get_part(-1), nullptr);
}

TEST_F(SectorMedium, TransfersOfADeviceNotInitialisedFailWithoutAnyAccess) {
  G_smdev = sm_dev_info{};
  G_smdev.sector_size = 512;
  alignas(32) static std::uint8_t buffer[1024];
  soc.bus.record_accesses(true);
  EXPECT_EQ(sm_read_sector(8, buffer, 1000), -1);
  EXPECT_EQ(sm_write_sector(8, buffer, 512), -1);
  EXPECT_EQ(sm_erase_sector(8, 600), -1);
  EXPECT_EQ(sm_erase_sector(8, 0), 0) << "no chunk to write";
  EXPECT_EQ(sm_is_init(), 0);
  soc.bus.record_accesses(false);
  EXPECT_TRUE(soc.bus.accesses().empty());
}

}  // namespace
}  // namespace kf
