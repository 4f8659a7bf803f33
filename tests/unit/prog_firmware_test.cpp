// The table-driven run over a table and images built in the host build's image area: every slot checked
// before anything is written, the images programmed or refused for their length, the report over ids 0
// to 14, the boot strap slot by boot medium, and the validation bounded by the caller's area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "flprog/kilnflash.h"
#include "flprog/result.h"
#include "flprog/validate.h"
#include "bld/memset.h"
#include "kf/sim/scenario.h"
#include "kf_test/nand_fixture.h"
#include "kf_test/flprog_texts.h"
#include "kf_test/image_block.h"
#include "kf_test/images.h"
#include "kf_test/nand_stream.h"
#include "kf_test/sdmmc_fixture.h"
#include "kf_test/sm_fixture.h"
#include "nand/nand.h"
#include "sm/sm.h"

namespace kf {
namespace {

using test::ImageBlock;

constexpr std::uint32_t kDefaultId = 0xADF1001D;  // 1024 blocks of 64 pages of 2048 bytes
constexpr std::uint32_t kTableAt = 0x100000;     // the table's offset in the image area
const char* const kNames[] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak",
                              "rmd", "rom", "dsp", "lnx", "swp", "add", "adc"};
const std::string kClosing = "\r\n\t- Program Terminated -\r\n";
const std::string kLengthRefused = "\r\nfailed: (invalid length)!\r\n";

std::uint8_t* table_area() { return test::images_start() + kTableAt; }

// A board after start-up, as the caller of the run leaves it, whose result block holds what an earlier
// run left, and which the run must not touch. With a card, an SD card of 8 GiB sits in slot 0.
struct TableBoard : test::PoweredNandBoard {
  explicit TableBoard(std::uint32_t sysconfig = sim::kSysconfigNandBoot, bool card = false)
      : PoweredNandBoard(scenario(sysconfig, card)) {
    test::SdmmcBoard::fresh_driver();
    G_smdev = sm_dev_info{};
    nand_dev_init();
    bzero(&fw_prog_log, sizeof fw_prog_log);
    std::memset(__kilnflash_result, 0xA5, sizeof(result_block));
    soc.uart.clear_transcript();
  }
  // Other tests find the partition map and both devices as after reset.
  ~TableBoard() {
    test::SdmmcBoard::fresh_driver();
    G_smdev = sm_dev_info{};
    std::fill(std::begin(g_part_dev), std::end(g_part_dev), 0u);
  }
  static sim::Scenario scenario(std::uint32_t sysconfig, bool card) {
    sim::Scenario s = test::nand_board(kDefaultId, nand_db_default);
    s.sysconfig = sysconfig;
    if (card) s.sd[0] = test::sd_slot(test::sector_card());
    return s;
  }
  int run(const ImageBlock& block, std::uint32_t limit = 0) {
    std::copy(block.bytes.begin(), block.bytes.end(), table_area());
    return prog_firmware(table_area(), limit ? limit : block.limit());
  }
  std::uint64_t writes() const { return ops(sim::NandOp::erase) + ops(sim::NandOp::program_main) + ops(sim::NandOp::program_spare); }
  std::vector<std::uint32_t> blocks_of(std::uint32_t id) const {
    std::vector<std::uint32_t> blocks(flnand.part_block_count[id]);
    for (std::uint32_t i = 0; i < blocks.size(); ++i) blocks[i] = flnand.part_first_block[id] + i;
    return blocks;
  }
};

bool result_block_untouched() {
  return std::all_of(__kilnflash_result, __kilnflash_result + sizeof(result_block), [](std::uint8_t v) { return v == 0xA5; });
}

std::string found_lines() {
  std::string lines;
  for (std::uint32_t id = 0; id < test::kBlockSlots; ++id) {
    if (id != 1) lines += std::string(kNames[id]) + " code found in firmware!\r\n";
  }
  return lines;
}

// Every image that fits its partition is programmed and verified on the flash; an image longer than its
// partition (its length counts the header) gets code 2 and never reaches the programming. bld's length is
// exactly its partition's size, hal's one byte more; the partitions of size 0 take no image.
TEST(ProgFirmware, ACompleteTableIsProgrammedAndReported) {
  std::uint32_t img_len[test::kBlockSlots];
  std::copy(std::begin(test::kBlockImgLen), std::end(test::kBlockImgLen), img_len);
  img_len[2] = 0x40000 - 256;
  img_len[3] = 0x40000 - 255;
  const ImageBlock block(img_len);
  TableBoard b;
  ASSERT_EQ(b.run(block), 0);
  const std::string console = b.console();

  const std::vector<std::uint32_t> fits = {0, 2, 5, 9, 10};
  std::vector<std::string> expected = {"\x1b[4l" + found_lines() + "Scanning device for bad blocks\r\n"};
  std::string report = "\r\n------ Report ------\r\n";
  for (std::uint32_t id = 0; id < test::kBlockSlots; ++id) {
    if (id == 1) continue;
    const bool programmed = std::find(fits.begin(), fits.end(), id) != fits.end();
    if (programmed) {
      expected.push_back(test::header_dump(block.header(id)) + "program " + kNames[id] + " to NAND flash ...\r\n" +
                         "verifying image crc ... done\r\n");
      expected.push_back("\r\nprogram ok\r\n");
    } else {
      expected.push_back(kLengthRefused);
      EXPECT_EQ(fw_prog_log.entry[id].attempted, 0u) << kNames[id] << " reached the programming";
    }
    report += std::string(kNames[id]) + (programmed ? ":\tsuccess\r\n" : ":\t*** FAILED! ***\r\n");
  }
  expected.push_back(report + kClosing);
  EXPECT_TRUE(test::in_order(console, expected));
  EXPECT_EQ(console.find(" code is not correct!"), std::string::npos);
  EXPECT_EQ(console.find(" length is bigger than partition"), std::string::npos);
  EXPECT_EQ(console.find("failed!!"), std::string::npos);
  EXPECT_EQ(console.substr(console.size() - kClosing.size() - report.size()), report + kClosing);

  for (std::uint32_t id : fits) {
    SCOPED_TRACE(kNames[id]);
    EXPECT_EQ(test::expect_written(b.soc.nand, b.blocks_of(id), block.payload(id), img_len[id], false), 0u);
  }
  EXPECT_EQ(b.stored(flnand.part_first_block[3], 0, 1), std::vector<std::uint8_t>(2048, 0xFF)) << "hal is not written";
  EXPECT_TRUE(result_block_untouched());
  EXPECT_EQ(flprog_set_image_area_end(test::images_end()), test::images_end()) << "the image area's bound is back";
}

// The check of every slot before anything is written: a refused slot is named behind its own line and
// the run ends with minus the number of refused slots; a run whose slots all pass goes on to the report.
TEST(ProgFirmware, EverySlotIsCheckedBeforeAnythingIsWritten) {
  const ImageBlock complete;
  const std::uint32_t limit = complete.limit();
  struct Case {
    const char* what;
    std::vector<std::uint32_t> refused;
    void (*change)(ImageBlock&, std::uint32_t limit);
    std::uint32_t limit = 0;  // the run's limit; 0: the block's size
  } cases[] = {
      {"slot 7 empty", {7}, [](ImageBlock& t, std::uint32_t) { t.set_slot(7, 0, 0); }},
      {"an end equal to the limit", {}, [](ImageBlock& t, std::uint32_t l) { t.set_slot(14, t.begin(14), l); }},
      {"an end one above the limit", {14}, [](ImageBlock& t, std::uint32_t l) { t.set_slot(14, t.begin(14), l + 1); }},
      {"a slot of exactly 256 bytes", {}, [](ImageBlock& t, std::uint32_t) { t.set_slot(12, t.begin(12), t.begin(12) + 256); }},
      {"a slot of 255 bytes", {12}, [](ImageBlock& t, std::uint32_t) { t.set_slot(12, t.begin(12), t.begin(12) + 255); }},
      {"an end one below its begin", {13}, [](ImageBlock& t, std::uint32_t) { t.set_slot(13, t.begin(13), t.begin(13) - 1); }},
      {"an end far below its begin, its length taken unsigned within the limit", {13},
       [](ImageBlock& t, std::uint32_t) { t.set_slot(13, 0xF0000000, t.end(13)); }},
      {"a length too large to count as positive", {13},
       [](ImageBlock& t, std::uint32_t) { t.set_slot(13, t.begin(13), t.begin(13) + 0x80000000); }, 0xFFFFFFFF},
      {"the first and the last slot", {0, 14},
       [](ImageBlock& t, std::uint32_t) {
         t.set_slot(0, t.begin(0), t.begin(0) + 100);
         t.set_slot(14, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBlock block = complete;
    c.change(block, limit);
    TableBoard b;
    const std::uint64_t writes = b.writes();
    const int rc = b.run(block, c.limit);
    EXPECT_EQ(rc, -static_cast<int>(c.refused.size()));
    if (!c.refused.empty()) {
      std::string expected = "\x1b[4l";
      for (std::uint32_t id = 0; id < test::kBlockSlots; ++id) {
        if (id == 1) continue;
        expected += std::string(kNames[id]) + " code found in firmware!\r\n";
        if (std::find(c.refused.begin(), c.refused.end(), id) != c.refused.end())
          expected += std::string(kNames[id]) + " code is not correct!\r\n";
      }
      EXPECT_EQ(b.console(), expected);
      EXPECT_EQ(b.writes(), writes) << "nothing is written";
    } else {
      EXPECT_TRUE(test::in_order(b.console(), {found_lines(), "------ Report ------", kClosing}));
    }
    EXPECT_TRUE(result_block_untouched());
  }
}

// A header whose img_len reaches past the caller's area is refused by the validation, even where the
// bytes behind the area lie in the image area and match its CRC-32.
TEST(ProgFirmware, ValidationIsBoundedByTheCallersArea) {
  ImageBlock block;
  const std::uint32_t at = block.limit();
  block.bytes.resize(at + IMAGE_HEADER_SIZE + 6000);
  test::place_image(&block.bytes[at], {.img_len = 6000, .seed = 7});
  block.set_slot(10, at, at + IMAGE_HEADER_SIZE + 3000);
  TableBoard b;
  ASSERT_EQ(b.run(block, at + IMAGE_HEADER_SIZE + 3000), 0);
  EXPECT_TRUE(test::in_order(b.console(), {"program dsp to NAND flash ...\r\nimg_len reaches past the end of the image!\r\n" +
                                               kLengthRefused, "dsp:\t*** FAILED! ***\r\n"}));
  EXPECT_EQ(flprog_set_image_area_end(test::images_end()), test::images_end());
}

// The boot strap slot by boot medium: programmed on NAND (above); on a sector medium the boot-parameter
// record of bld written to sector 1 of the card, which fails when the card was never started; on SPI
// handed to the programming, which refuses the PROM; and on a boot medium of neither kind refused with
// -1 by the run itself.
TEST(ProgFirmware, TheBootStrapSlotFollowsTheBootMedium) {
  const ImageBlock block;
  const std::string bst_header = test::header_dump(block.header(0));
  const std::string record = "program sm boot parameters\r\n";
  struct Case {
    const char* what;
    std::uint32_t sysconfig;
    bool card;          // an SD card in slot 0, started before the run
    std::string lines;  // behind the check's lines and the bad-block table's rebuild
    bool done;          // bst reported as a success
  } cases[] = {
      {"a sector medium with its card started", sim::kSysconfigSdBoot, true, record + "done\r\n\r\nprogram ok\r\n", true},
      {"a sector medium without a started card", sim::kSysconfigSdBoot, false,
       record + "failed\r\n\r\nfailed: (wrong magic number)!\r\n", false},
      {"spi", sim::kSysconfigSpiBoot, false,
       bst_header + "program bst to PROM ...\r\nverifying image crc ... done\r\n\r\nfailed: (wrong magic number)!\r\n",
       false},
      {"a boot type without a medium", 0x401, false, "\r\nfailed: (wrong magic number)!\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableBoard b(c.sysconfig, c.sysconfig == sim::kSysconfigSdBoot);
    if (c.card) test::start_card(b.soc);
    ASSERT_EQ(b.run(block), 0);
    EXPECT_TRUE(test::in_order(b.console(), {found_lines() + "Scanning device for bad blocks\r\n" + c.lines,
                                             std::string("------ Report ------\r\nbst:\t") +
                                                 (c.done ? "success\r\n" : "*** FAILED! ***\r\n")}));
    if (c.sysconfig != sim::kSysconfigSdBoot) continue;
    // The record for bld, zeros behind it, in sector 1; nothing there when the write failed.
    std::vector<std::uint8_t> sector(512, 0);
    if (c.card) {
      test::put32(&sector[0x00], 0x90ABC314);
      test::put32(&sector[0x08], 0x100);
      test::put32(&sector[0x70], G_smdev.part[PART_BLD].start);
      test::put32(&sector[0x74], G_smdev.part[PART_BLD].count);
      test::put32(&sector[0x78], 0xC0000000);
      EXPECT_EQ(G_smdev.part[PART_BLD].start, 516u);
    }
    EXPECT_EQ(test::card_bytes(b.soc.sd[0].card(), 1, 512), sector);
  }
}

}  // namespace
}  // namespace kf
