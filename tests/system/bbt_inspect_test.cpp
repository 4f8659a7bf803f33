// The bad-block table that a run of the image leaves on the flash, as kilnflash-inspect reads it back from
// kilnflash-sim's dump, and what kilnflash-inspect does with input it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

CommandResult run_inspect(const std::string& args) { return run_command(std::string(KF_INSPECT_EXE) + " " + args); }
CommandResult run_sim(const std::string& args) { return run_command(std::string(KF_SIM_EXE) + " " + args); }

class BbtInspect : public ToolTest {};

// hy27us08281a: 1024 blocks of 32 pages of 512 + 16 bytes.
constexpr std::uintmax_t kSmallPartDump = 1024u * 32 * (512 + 16);

TEST_F(BbtInspect, TheTableThatStartUpWritesReadsBackFromTheDump) {
  const struct {
    std::string part;
    std::vector<std::uint32_t> bad;
    std::uint32_t main, mirror;
  } cases[] = {
      {"k9f1g08u0b", {5, 1023}, 1022, 1021},        // 2048 + 64 bytes a page
      {"k9f1208", {0, 7, 4094}, 4095, 4093},       // 512 + 16, a table of two pages
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    std::string bad;
    for (std::uint32_t b : c.bad) bad += (bad.empty() ? "" : ",") + std::to_string(b);
    const fs::path dump = dir / (c.part + ".dump");
    const std::string board = " --quiet --nand " + c.part + " --bad-blocks " + bad + " --nand-dump " + dump.string();
    CommandResult r = run_sim(image_elf() + board + " --call set_part_dev --call nand_dev_init");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_inspect(dump.string() + " --nand " + c.part + " --json " + (dir / "i.json").string());
    EXPECT_EQ(r.status, 0) << r.out;
    auto j = json(dir / "i.json");
    EXPECT_EQ(j["factory_bad"], nlohmann::json(c.bad));
    EXPECT_EQ(j["bbt"]["main"]["block"], c.main);
    EXPECT_EQ(j["bbt"]["mirror"]["block"], c.mirror);
    EXPECT_EQ(j["bbt"]["main"]["version"], 1);
    EXPECT_EQ(j["bbt"]["main"]["bad"].size(), c.bad.size());

    // The next run starts from that flash: it rebuilds the table into the same blocks, then a marking
    // rewrites both copies in place with the next version.
    r = run_sim(image_elf() + board + " --call set_part_dev --call nand_dev_init --call nand_mark_bad_block 500");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_inspect(dump.string() + " --nand " + c.part + " --json " + (dir / "i.json").string());
    EXPECT_EQ(r.status, 0) << r.out;
    j = json(dir / "i.json");
    EXPECT_EQ(j["worn_bad"], nlohmann::json{500});
    EXPECT_EQ(j["bbt"]["main"]["block"], c.main);
    EXPECT_EQ(j["bbt"]["mirror"]["version"], 2);
  }
}

// On the 16 MiB part the partition map reaches past the top of the device, where the table's copies lie.
// A write into pri's range leaves them alone while it erases every block behind its data; a write that
// needs their blocks does not fit.
TEST_F(BbtInspect, WritesOverTheTopOfTheDeviceLeaveTheTableAlone) {
  const struct {
    std::string loop;  // data, length, first block, block count, progress
    std::int32_t result;
  } cases[] = {
      {"0xC1000000 65536 49 1280 0", 0},
      {"0xC1000000 393216 1000 24 0", -6},  // 24 blocks from block 1000, where 22 can take data
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    const fs::path dump = dir / "top.dump";
    fs::remove(dump);
    CommandResult r = run_sim(image_elf() + " --nand hy27us08281a --call set_part_dev --call nand_dev_init" +
                              " --call nand_prog_block_loop " + c.loop + " --nand-dump " + dump.string() +
                              " --json " + (dir / "run.json").string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(json(dir / "run.json")["returns"][2], static_cast<std::uint32_t>(c.result));
    EXPECT_EQ(r.out.find("Not enough space for programming this partition!") != std::string::npos, c.result != 0);
    r = run_inspect(dump.string() + " --nand hy27us08281a --json " + (dir / "i.json").string());
    EXPECT_EQ(r.status, 0) << r.out;
    const auto j = json(dir / "i.json");
    EXPECT_EQ(j["bbt"]["main"]["block"], 1023);
    EXPECT_EQ(j["bbt"]["mirror"]["block"], 1022);
  }
}

TEST_F(BbtInspect, ABlankDumpHasNoTableAndFailsTheCheck) {
  const fs::path dump = dir / "blank.dump";
  {
    std::ofstream out(dump, std::ios::binary);
    const std::string page(512 + 16, '\xFF');
    for (std::uintmax_t i = 0; i < kSmallPartDump / page.size(); ++i) out << page;
  }
  const CommandResult r = run_inspect(dump.string() + " --nand hy27us08281a --json " + (dir / "r.json").string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("main copy: not found\nmirror copy: not found\n"), std::string::npos) << r.out;
  const auto j = json(dir / "r.json");
  EXPECT_TRUE(j["bbt"]["main"].is_null());
  EXPECT_FALSE(j["bbt"]["consistent"]);
}

TEST_F(BbtInspect, BadInputGetsOneLineAndStatusTwoAndTheDumpStaysAsItWas) {
  const fs::path odd = dir / "odd.dump";
  std::ofstream(odd, std::ios::binary) << "a truncated dump";
  fs::create_symlink("odd.dump", dir / "link.dump");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const fs::path junk = dir / "junk.bin";  // no ELF beside it, and no image table in it
  std::ofstream(junk, std::ios::binary) << std::string(4096, '\x33');
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"", "DUMP"},
      {(dir / "none.dump").string(), "no such file"},
      {odd.string() + " --nand hy27us08281a", "16 bytes, but a dump of hy27us08281a has 17301504"},
      {odd.string() + " --nand no_such_part", "--nand"},
      {odd.string() + " --banks 5", "--banks"},
      {odd.string() + " --no-such-option", "kilnflash-inspect:"},
      {dir.string(), "not a regular file"},
      {(dir / "fifo").string(), "not a regular file"},
      // The report never replaces the dump, however the two are named.
      {odd.string() + " --json " + odd.string(), "--json " + odd.string() + " would overwrite the input dump"},
      {odd.string() + " --json " + (dir / "link.dump").string(), "would overwrite the input dump " + odd.string()},
      {odd.string() + " --json " + (dir / "./odd.dump").string(), "would overwrite the input dump"},
      {odd.string() + " --json " + dir.string(), "cannot write --json " + dir.string() + ": a directory"},
      {odd.string() + " --json " + (dir / "no/r.json").string(), "there is no folder"},
      // A card image instead of a dump, and the image file the run programmed.
      {odd.string() + " --sd-image " + odd.string(), "give either a NAND dump DUMP or --sd-image FILE"},
      {"--sd-image " + odd.string() + " --nand k9f1208", "--nand and --banks describe a NAND dump"},
      {"--sd-image " + odd.string() + " --by-markers", "--by-markers: reads a NAND dump's blocks, not a card image"},
      {"--sd-image " + odd.string(), "16 bytes, not a whole number of 512-byte sectors"},
      {"--sd-image " + (dir / "none.card").string(), "cannot read card image " + (dir / "none.card").string()},
      {"--sd-image " + odd.string() + " --json " + odd.string(), "would overwrite the input card image"},
      {odd.string() + " --image " + (dir / "none.bin").string(), "cannot read --image " + (dir / "none.bin").string()},
      {odd.string() + " --image " + odd.string(), "is not an ELF file"},
      {odd.string() + " --image " + junk.string(), "no image table"},
      {odd.string() + " --image " + junk.string() + " --json " + junk.string(), "would overwrite the input --image"},
  };
  const FolderState before = folder_state(dir);
  for (const auto& c : cases) {
    expect_refused(run_inspect(c.args), c.says, c.args);
    EXPECT_TRUE(folder_state(dir) == before) << c.args;
  }
  EXPECT_EQ(fs::file_size(odd), 16u);
}

}  // namespace
}  // namespace kf::test
