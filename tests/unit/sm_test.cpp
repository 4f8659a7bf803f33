// The sector-medium device before any card is laid out: its partition ranges, and transfers and erases
// that fail at once without touching a device.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kf/soc.h"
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

// The main run starts the device without a type: nothing changes and no device is touched. A type that
// names no card fails with the start-up's line, the record cleared but for its sector size and type.
TEST_F(SectorMedium, StartUpWithoutACardTypeLeavesTheDeviceWithoutLayout) {
  struct Case {
    int type;
    std::string console;
  } cases[] = {{-1, ""}, {-7, ""}, {5, "Secotr-Media initial failure: 5\r\n"}, {12, "Secotr-Media initial failure: 12\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    G_smdev = sm_dev_info{};
    G_smdev.part[2] = {7, 9};
    soc.uart.clear_transcript();
    soc.bus.record_accesses(true);
    const int rc = sm_dev_init_flprog(c.type);
    soc.bus.record_accesses(false);
    EXPECT_EQ(rc, c.type < 0 ? c.type : -1);
    EXPECT_EQ(soc.uart.transcript(), c.console);
    const bool untouched = c.type < 0;
    EXPECT_EQ(G_smdev.part[2].count, untouched ? 9u : 0u);
    EXPECT_EQ(G_smdev.sector_size, untouched ? 0u : 512u);
    EXPECT_EQ(G_smdev.dev_type, untouched ? 0u : static_cast<std::uint32_t>(c.type));
    EXPECT_EQ(G_smdev.initialized, 0u);
    for (const sim::Access& a : soc.bus.accesses()) {
      EXPECT_TRUE(a.addr >= UART_BASE && a.addr < UART_BASE + 0x1000) << "only the console: " << sim::describe(a);
    }
  }
}

}  // namespace
}  // namespace kf
