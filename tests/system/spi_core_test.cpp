// The SPI master of the image on the emulated core against the simulated SSI controller: a full-duplex
// transfer with a device on chip select 3, and a read on a stopped serial clock that ends on the free-running
// counter's time bound.
#include <gtest/gtest.h>

#include <vector>

#include "kf_test/machine_fixture.h"

namespace kf::test {
namespace {

class SpiOnCore : public MachineTest {
 protected:
  void SetUp() override {
    sim::Scenario sc;
    sc.spi_devices[3] = {sim::SpiDevice::Kind::echo, ""};
    m = std::make_unique<emu::Machine>(image_bin(), sc);
    ASSERT_EQ(m->boot_to_main().kind, emu::StopKind::returned);
  }
  std::int32_t call(const char* name, const std::vector<std::uint32_t>& args) {
    std::uint32_t ret = 0;
    EXPECT_EQ(m->call(name, args, &ret).kind, emu::StopKind::returned) << name;
    return static_cast<std::int32_t>(ret);
  }
};

TEST_F(SpiOnCore, FullDuplexTransferWithTheDeviceOnChipSelect3) {
  constexpr std::uint32_t kTx = kStubBase, kRx = kStubBase + 0x100;
  const std::uint16_t tx[2] = {0xA001, 0xA002};
  m->write(kTx, tx, sizeof tx);
  const std::vector<std::uint16_t> fill(6, 0xEEEE);
  m->write(kRx, fill.data(), 12);
  call("spi_master_config", {0, 3, 0, 0x0F, 1000000});
  EXPECT_EQ(call("spi_master_write_read", {0, 3, kTx, kRx, 2, 5}), 0);
  std::uint16_t rx[6] = {};
  m->read(kRx, rx, sizeof rx);
  const sim::SpiSlave* dev = m->soc().ssi.slave(3);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->sent(), (std::vector<std::uint16_t>{0, 0xA001, 0xA002, 0, 0}));
  EXPECT_EQ(std::vector<std::uint16_t>(rx, rx + 6), (std::vector<std::uint16_t>{0, 0xA001, 0xA002, 0, 0, 0xEEEE}));
  EXPECT_EQ(dev->received().size(), 5u);
  EXPECT_FALSE(m->soc().ssi.enabled());
  EXPECT_EQ(m->soc().ssi.reg(sim::Ssi::kSlaveEnable), 0u);
}

TEST_F(SpiOnCore, AReadOnAStoppedSerialClockEndsOnTheTimeBound) {
  call("spi_master_config", {0, 3, 0, 0x0F, 0xFFFFFFFF});
  const std::uint64_t begin = m->virtual_ns();
  EXPECT_EQ(call("spi_master_read", {0, 3, kStubBase, 4}), -1);
  const std::uint64_t took = m->virtual_ns() - begin;
  // The receive wait and the end's wait for idle, 20 ms each.
  EXPECT_GE(took, 40000000u);
  EXPECT_LE(took, 41000000u);
  EXPECT_FALSE(m->soc().ssi.enabled());
}

}  // namespace
}  // namespace kf::test
