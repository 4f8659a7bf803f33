// The NAND driver as the image runs it on the emulated core: start-up against the simulated flash, and
// page transfers by DMA between emulated DRAM and the chip.
#include <vector>

#include "kf_test/machine_fixture.h"

namespace kf::test {
namespace {

using NandCoreTest = MachineTest;

TEST_F(NandCoreTest, StartUpIdentifiesThePartAndWritesBothTableCopies) {
  // Starts at 1 so that a call which never stores its result cannot pass for a success.
  std::uint32_t r = 1;
  ASSERT_EQ(m->call("set_part_dev", {}, &r).kind, emu::StopKind::returned);
  ASSERT_EQ(r, 0u);
  ASSERT_EQ(m->call("nand_dev_init", {}, &r).kind, emu::StopKind::returned);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(m->read32(sym("kf::nand_db_id")), 0xFFFFFFFFu) << "the default part";
  EXPECT_EQ(m->read32(sym("kf::BBT_EXIST")), 1u);
  EXPECT_NE(m->soc().uart.transcript().find("Scanning device for bad blocks\r\n"), std::string::npos);
  const std::uint32_t top = m->soc().nand.geometry().bank_blocks - 1;
  const std::vector<std::uint8_t> copy = m->soc().nand.peek(top, 0);
  // The copy holds the page's 2048 main bytes followed by its spare bytes, so the four letters are
  // spare bytes 1 to 4 of the bank's last block.
  EXPECT_EQ(std::string(copy.begin() + 2048 + 1, copy.begin() + 2048 + 5), "Bbt0");
  EXPECT_TRUE(m->soc().fio.protocol_errors().empty());
  EXPECT_TRUE(m->soc().bus.unclaimed().empty()) << m->soc().bus.describe_unclaimed();
}

TEST_F(NandCoreTest, PagesRoundTripThroughEmulatedDram) {
  constexpr std::uint32_t kSrc = 0xC8000000, kDst = 0xC8100000, kBytes = 3 * 2048;
  std::uint32_t r = 1;
  ASSERT_EQ(m->call("set_part_dev", {}, &r).kind, emu::StopKind::returned);
  ASSERT_EQ(m->call("nand_dev_init", {}, &r).kind, emu::StopKind::returned);
  std::vector<std::uint8_t> data(kBytes);
  // i * 7 repeats every 256 bytes, so the sector number is added to tell the 512-byte sectors
  // apart: byte 0 is 0, byte 512 is 1 and byte 2048 is 4. Swapped sectors or pages therefore show.
  for (std::uint32_t i = 0; i < kBytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  m->write(kSrc, data.data(), data.size());
  // Clears the target, so a read that moves no data cannot pass on what lay there before.
  m->fill(kDst, kBytes, 0);
  // Programming NAND can only turn ones into zeros, so the block must be erased first.
  ASSERT_EQ(m->call("nand_erase_block", {40}, &r).kind, emu::StopKind::returned);
  EXPECT_EQ(r, 0u);
  ASSERT_EQ(m->call("nand_prog_pages", {40, 1, 3, kSrc}, &r).kind, emu::StopKind::returned);
  EXPECT_EQ(r, 0u);
  ASSERT_EQ(m->call("nand_read_pages", {40, 1, 3, kDst, 1}, &r).kind, emu::StopKind::returned);
  EXPECT_EQ(r, 0u);
  std::vector<std::uint8_t> back(kBytes);
  m->read(kDst, back.data(), back.size());
  EXPECT_EQ(back, data);
  // Looks at the chip directly and not through the driver's read. The run starts at page 1, so
  // page 2 must hold the second 2048 bytes of the data.
  const std::vector<std::uint8_t> page = m->soc().nand.peek(40, 2);
  EXPECT_TRUE(std::equal(page.begin(), page.begin() + 2048, data.begin() + 2048));
}

}  // namespace
}  // namespace kf::test
