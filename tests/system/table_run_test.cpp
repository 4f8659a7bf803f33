// The table-driven run of the image on the emulated core: a table with its images put into DRAM by
// kilnflash-sim --load, the partition map and the devices started by calls as a caller of the run starts
// them, and prog_firmware called over the table. Its result, its console and what it left on the flash
// or the card, for each board and table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kf/sim/clock.h"
#include "kf/sim/nand_flash.h"
#include "kf/sim/text.h"
#include "kf_test/flash_judge.h"
#include "kf_test/flprog_texts.h"
#include "kf_test/image_block.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::uint32_t kTableAddr = 0xC4000000;  // free DRAM behind the image's areas
const char* const kNames[] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec", "bak",
                              "rmd", "rom", "dsp", "lnx", "swp", "add", "adc"};
// The default part's blocks of the partitions that take this table's images.
struct Blocks {
  std::uint32_t id, first, count;
};
const Blocks kProgrammed[] = {{0, 0, 1}, {2, 3, 2}, {3, 5, 2}, {5, 7, 160}, {9, 167, 208}, {10, 375, 36}};

std::string report(const std::string& bst) {
  std::string r = "\r\n------ Report ------\r\nbst:\t" + bst + "\r\n";
  for (std::uint32_t id = 2; id < kBlockSlots; ++id) {
    const bool fits = id == 2 || id == 3 || id == 5 || id == 9 || id == 10;
    r += std::string(kNames[id]) + (fits ? ":\tsuccess\r\n" : ":\t*** FAILED! ***\r\n");
  }
  return r + "\r\n\t- Program Terminated -\r\n";
}

std::string checked(std::uint32_t refused) {
  std::string lines;
  for (std::uint32_t id = 0; id < kBlockSlots; ++id) {
    if (id == 1) continue;
    lines += std::string(kNames[id]) + " code found in firmware!\r\n";
    if (id == refused) lines += std::string(kNames[id]) + " code is not correct!\r\n";
  }
  return lines;
}

// What the run leaves: the images on NAND; nothing beyond the start-up's bad-block table copies; on a
// sector-medium boot the record and the images on the card; or no record, and on NAND only the copies
// of the start-up and of the run's own rebuild.
enum class Leaves { programmed, nothing, card, no_record };

struct TableRun {
  const char* name;
  std::function<void(ImageBlock&)> change = [](ImageBlock&) {};
  bool sd = false;               // a sector-medium boot with a card in slot 0 (started when it is to hold the record)
  std::int32_t limit_over = 0;  // the run's limit against the block's size
  std::int32_t result = 0;
  std::vector<std::string> says = {};  // in order; the whole console when nothing is written
  Leaves leaves = Leaves::programmed;
  std::uint32_t too_long = 99;  // a slot refused for its length: never programmed, its blocks erased
};
void PrintTo(const TableRun& t, std::ostream* os) { *os << t.name; }

class TableRunOnTheCore : public ToolTest, public ::testing::WithParamInterface<TableRun> {};

TEST_P(TableRunOnTheCore, TheRunReturnsAndLeavesWhatItsTableAndBoardGive) {
  const TableRun& t = GetParam();
  ImageBlock block;
  t.change(block);
  const std::string blob = (dir / "table.bin").string(), dump = (dir / "nand.dump").string();
  std::ofstream(blob, std::ios::binary).write(reinterpret_cast<const char*>(block.bytes.data()),
                                             static_cast<std::streamsize>(block.bytes.size()));
  const std::string card = (dir / "card.img").string();
  const std::string sd = t.sd ? " --boot sd --sd-card sdhc --sd-image " + card : "";
  const std::string start_card = t.leaves == Leaves::card ? " --call sm_dev_init_flprog 3" : "";
  const CommandResult r = run_command(
      std::string(KF_SIM_EXE) + " " + image_elf() + " --quiet --load " + blob + "@" + sim::hex(kTableAddr) + sd +
      " --call set_part_dev --call nand_dev_init" + start_card + " --call prog_firmware " + sim::hex(kTableAddr) + " " +
      std::to_string(block.limit() + t.limit_over) + " --console " + (dir / "console.txt").string() + " --json " +
      (dir / "run.json").string() + " --nand-dump " + dump);
  ASSERT_EQ(r.status, 0) << r.out;
  const Json run = json(dir / "run.json");
  EXPECT_EQ(static_cast<std::int32_t>(run["return"].get<std::uint32_t>()), t.result);
  std::ifstream in(dir / "console.txt", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string console = all.substr(std::min(all.size(), all.find("\x1b[4l")));  // the run's own lines
  EXPECT_TRUE(in_order(console, t.says));
  if (t.too_long != 99) {
    EXPECT_EQ(console.find(std::string("program ") + kNames[t.too_long]), std::string::npos) << "it never reaches the programming";
  }
  EXPECT_TRUE(run["unclaimed"].empty()) << run["unclaimed"];

  const Json& nand = run["nand"];
  switch (t.leaves) {
    case Leaves::programmed: {
      sim::NandScenario board;
      sim::Clock clock;
      sim::NandFlash flash(board, clock);
      flash.load_dump(dump);
      for (const Blocks& b : kProgrammed) {
        std::vector<std::uint32_t> blocks;
        for (std::uint32_t i = 0; i < b.count; ++i) blocks.push_back(b.first + i);
        const std::uint32_t length = b.id == t.too_long ? 0 : block.length(b.id) - kImageHeaderBytes;
        const auto departure = stream_departure(flash, blocks, block.payload(b.id), length, false);
        EXPECT_FALSE(departure) << kNames[b.id] << ": " << departure->what();
      }
      const CommandResult inspect = run_command(std::string(KF_INSPECT_EXE) + " " + dump);
      EXPECT_EQ(inspect.status, 0) << inspect.out;
      EXPECT_NE(inspect.out.find("\neverything agrees\n"), std::string::npos) << inspect.out;
      break;
    }
    case Leaves::nothing:
      EXPECT_EQ(console, t.says.at(0));
      EXPECT_EQ(nand["erases_per_block"], (Json{{"1022", 1}, {"1023", 1}})) << "the start-up's table copies only";
      EXPECT_EQ(nand["totals"]["page_program"]["count"], 2);
      break;
    case Leaves::no_record:
      EXPECT_EQ(nand["erases_per_block"], (Json{{"1022", 2}, {"1023", 2}}));
      EXPECT_EQ(nand["totals"]["page_program"]["count"], 4);
      EXPECT_EQ(run["sd"][0]["blocks_written"], 0);
      break;
    case Leaves::card: {
      // The boot-parameter record of bld in sector 1, zeros behind it; the images in their partitions.
      std::ifstream img(card, std::ios::binary);
      std::vector<std::uint8_t> sector(512);
      img.seekg(512);
      img.read(reinterpret_cast<char*>(sector.data()), 512);
      const auto word = [&](std::size_t at) {
        return sector[at] | sector[at + 1] << 8 | sector[at + 2] << 16 | std::uint32_t{sector[at + 3]} << 24;
      };
      EXPECT_EQ(word(0x00), 0x90ABC314u);
      EXPECT_EQ(word(0x08), 0x100u);
      EXPECT_EQ(word(0x70), 516u) << "bld's first sector";
      EXPECT_EQ(word(0x74), 512u);
      EXPECT_EQ(word(0x78), 0xC0000000u);
      for (std::size_t at : {0x04u, 0x0Cu, 0x6Cu, 0x7Cu, 0x80u, 0x1FCu}) EXPECT_EQ(word(at), 0u) << at;
      const CommandResult inspect = run_command(std::string(KF_INSPECT_EXE) + " --sd-image " + card);
      EXPECT_EQ(inspect.status, 0) << inspect.out;
      EXPECT_NE(inspect.out.find("\n  bld  516-1027          1.3     2017/1/11   5000 bytes"), std::string::npos) << inspect.out;
      EXPECT_NE(inspect.out.find("\neverything agrees\n"), std::string::npos) << inspect.out;
      break;
    }
  }
}

const std::string kSmRecord = "program sm boot parameters\r\n";

INSTANTIATE_TEST_SUITE_P(
    Tables, TableRunOnTheCore,
    ::testing::Values(
        TableRun{.name = "a_complete_table_on_nand",
                 .says = {"\x1b[4l" + checked(99) + "Scanning device for bad blocks\r\n",
                          "program bst to NAND flash ...\r\n", "\r\nprogram ok\r\n",
                          "program dsp to NAND flash ...\r\n", "\r\nprogram ok\r\n",
                          "\r\nfailed: (invalid length)!\r\n" + report("success")}},
        TableRun{.name = "slot_7_empty",
                 .change = [](ImageBlock& b) { b.set_slot(7, 0, 0); },
                 .result = -1,
                 .says = {"\x1b[4l" + checked(7)},
                 .leaves = Leaves::nothing},
        TableRun{.name = "an_end_above_the_limit",
                 .limit_over = -1,
                 .result = -1,
                 .says = {"\x1b[4l" + checked(14)},
                 .leaves = Leaves::nothing},
        TableRun{.name = "an_end_below_its_begin",
                 .change = [](ImageBlock& b) { b.set_slot(13, b.begin(13), b.begin(13) - 1); },
                 .result = -1,
                 .says = {"\x1b[4l" + checked(13)},
                 .leaves = Leaves::nothing},
        TableRun{.name = "a_slot_of_exactly_256_bytes",
                 .change = [](ImageBlock& b) { b.set_slot(12, b.begin(12), b.begin(12) + 256); },
                 .says = {checked(99), report("success")}},
        TableRun{.name = "an_image_longer_than_its_partition",
                 .change = [](ImageBlock& b) { b.set_slot(3, b.begin(3), b.begin(3) + 0x40001); },
                 .limit_over = 0x40001,
                 .says = {"program bld to NAND flash ...\r\n",
                          "\r\nprogram ok\r\n\r\nfailed: (invalid length)!\r\n\r\nfailed: (invalid length)!\r\n\tcrc32:",
                          "program pri to NAND flash ...\r\n", "\r\nhal:\t*** FAILED! ***\r\n"},
                 .too_long = 3},
        TableRun{.name = "a_sector_medium_with_its_card_started",
                 .sd = true,
                 .says = {checked(99) + "Scanning device for bad blocks\r\n" + kSmRecord + "done\r\n\r\nprogram ok\r\n",
                          "program bld to SDMMC ...\r\n", "\r\nprogram ok\r\n", "------ Report ------\r\nbst:\tsuccess\r\n"},
                 .leaves = Leaves::card},
        TableRun{.name = "a_sector_medium_without_its_card_started",
                 .sd = true,
                 .says = {checked(99) + "Scanning device for bad blocks\r\n" + kSmRecord +
                              "failed\r\n\r\nfailed: (wrong magic number)!\r\n",
                          "------ Report ------\r\nbst:\t*** FAILED! ***\r\n"},
                 .leaves = Leaves::no_record}),
    [](const ::testing::TestParamInfo<TableRun>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kf::test
