// The partition map: names, compiled-in sizes, and the device kinds that follow the boot medium.
#include <cstdint>
#include <string>

#include "bld/partition.h"
#include "bld/util.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

// Checks the partition map against a simulated boot configuration: a test writes a sysconfig word
// with boot(), calls set_part_dev() and reads the kinds back through get_part_dev(). The kinds sit
// in the global g_part_dev, which outlives a test, so the constructor zeroes it each time. A zero
// entry counts as not yet set, and set_part_dev() fills only such entries.
class PartitionMap : public test::SocTest {
 protected:
  PartitionMap() { clear(); }
  static void clear() {
    for (std::uint32_t& d : g_part_dev) d = 0;
  }
  void boot(std::uint32_t sysconfig) { soc.rct.set_reg(sim::Rct::kSysConfig, sysconfig); }
  static bool all_are(std::uint32_t kind) {
    for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) {
      if (get_part_dev(id) != kind) return false;
    }
    return true;
  }
};

TEST_F(PartitionMap, DeviceKindFollowsTheOrderOfTheTests) {
  struct Case {
    std::uint32_t mask, kind;
  };
  // Masks with two bits set fix the precedence: 0x41 gives NAND, so 0x1 is tested before 0x40;
  // 0x10100 gives SM, so 0x10000 comes before 0x100; 0x300 gives 4, so 0x100 comes before 0x200.
  const Case cases[] = {
      {0x1, PART_DEV_NAND},        {0x40, PART_DEV_SM},      {0x41, PART_DEV_NAND},   {0x10, PART_DEV_SM},
      {0x10000, PART_DEV_SM},      {0x10100, PART_DEV_SM},   {0x100, 4},              {0x300, 4},
      {0x200, 5},                  {0x202, 5},               {0x2, PART_DEV_NAND},    {0x4, 0},
      {0x0, 0},                    {0x8, 0},                 {0xFFFE0C0C, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(part_dev_kind(c.mask), c.kind) << std::hex << c.mask;
}

TEST_F(PartitionMap, SetPartDevGivesEveryPartitionTheBootMediumsKind) {
  boot(sim::kSysconfigNandBoot);
  EXPECT_EQ(set_part_dev(), 0);
  EXPECT_TRUE(all_are(PART_DEV_NAND));
  // set_part_dev() leaves nonzero entries alone, so without this the SD boot would still find NAND
  // everywhere.
  clear();
  boot(sim::kSysconfigSdBoot);
  EXPECT_EQ(set_part_dev(), 0);
  EXPECT_TRUE(all_are(PART_DEV_SM));
}

TEST_F(PartitionMap, SetPartDevReportsABootMediumWithoutKindAndWritesNothing) {
  for (std::uint32_t sysconfig : {sim::kSysconfigSpiBoot, 0x00000401u /* boot type 2 */, 0x00010400u /* -1 */}) {
    boot(sysconfig);
    EXPECT_EQ(set_part_dev(), -1) << std::hex << sysconfig;
    EXPECT_TRUE(all_are(0));
  }
}

TEST_F(PartitionMap, SetPartDevKeepsKindsAlreadySet) {
  g_part_dev[PART_PRI] = 4;
  boot(sim::kSysconfigNandBoot);
  EXPECT_EQ(set_part_dev(), 0);
  EXPECT_EQ(get_part_dev(PART_PRI), 4u);
  EXPECT_EQ(get_part_dev(PART_BST), PART_DEV_NAND);
  g_part_dev[PART_PRI] = PART_DEV_NAND;
  boot(sim::kSysconfigSdBoot);  // a second call changes nothing
  EXPECT_EQ(set_part_dev(), 0);
  EXPECT_TRUE(all_are(PART_DEV_NAND));
}

TEST_F(PartitionMap, GetPartDevReadsCalAndNothingBeyond) {
  // Each value is nonzero and tied to its index, so 119 can only be entry 19.
  for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) g_part_dev[id] = 100 + id;
  EXPECT_EQ(get_part_dev(PART_CAL), 119u);
  EXPECT_EQ(get_part_dev(PART_ALL), 0u);
  EXPECT_EQ(get_part_dev(0xFFFFFFFF), 0u);
}

TEST_F(PartitionMap, GetPartSizeFillsExactlyFifteenWords) {
  // Two words more than the function may write; the fill pattern also shows that sizes of 0 are
  // really stored.
  std::uint32_t sizes[17];
  for (std::uint32_t& s : sizes) s = 0xA5A5A5A5;
  get_part_size(sizes);
  const std::uint32_t want[15] = {0x800, 0x40000, 0x40000, 0x40000, 0, 0x1400000, 0, 0,
                                  0,     0x1A00000, 0x480000, 0,     0, 0,         0};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(sizes[i], want[i]) << g_part_str[i];
  EXPECT_EQ(sizes[15], 0xA5A5A5A5u);
  EXPECT_EQ(sizes[16], 0xA5A5A5A5u);
}

TEST_F(PartitionMap, NamesAreIndexedByPartitionId) {
  std::string all;
  for (const char* name : g_part_str) all += std::string(name) + " ";
  EXPECT_EQ(all, "bst ptb bld hal pba pri sec bak rmd rom dsp lnx swp add adc raw stg2 stg prf cal all ");
}

}  // namespace
}  // namespace kf
