// The whole programming run of the image on the emulated core, as a user makes it with kilnflash-sim and
// checks it with kilnflash-inspect: the console, the result block that the host reads through the image
// head, the JSON report and the flash that the run leaves, on the default board and on boards with
// other boot media, bad blocks, faults and parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "kf/sim/clock.h"
#include "kf/sim/nand_flash.h"
#include "kf/sim/scenario.h"
#include "kf_test/flash_judge.h"
#include "kf_test/flprog_texts.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The partitions of this build's six images, by id, and their blocks on the default part as the meta
// record lists them with the media partitions.
const std::map<std::uint32_t, const char*> kImages = {{0, "bst"}, {2, "bld"}, {3, "hal"}, {5, "pri"}, {9, "rom"}, {10, "dsp"}};
struct Range {
  std::uint32_t start, count;
  bool operator==(const Range&) const = default;
};
const std::map<std::string, Range> kDefaultRanges = {
    {"bst", {0, 1}},     {"ptb", {1, 2}},     {"bld", {3, 2}},     {"hal", {5, 2}},      {"pri", {7, 160}},  {"rom", {167, 208}},
    {"dsp", {375, 36}},  {"raw", {411, 72}},  {"stg", {483, 523}}, {"prf", {1006, 7}},   {"cal", {1013, 9}}};
// The result block of the default run: the magic, no failure, and each image's extent with code 0.
const std::map<std::uint32_t, std::uint32_t> kDefaultWords = {{0, 0x00000900}, {2, 0x00021ED4}, {3, 0x000121A8},
                                                               {5, 0x005D5104}, {9, 0x00EBC100}, {10, 0x00419100}};
constexpr std::uint32_t kResultMagic = 0xB0329AC3;

// The image file: each image's header and payload as the image table places them.
class ImageFile {
 public:
  ImageFile() : elf_(emu::ElfImage::load(image_bin())) {}
  const std::uint8_t* header(std::uint32_t slot) const { return &elf_.bytes()[word(table_ + 4 * slot)]; }
  const std::uint8_t* payload(std::uint32_t slot) const { return header(slot) + 256; }
  std::uint32_t header_word(std::uint32_t slot, std::uint32_t at) const { return word(word(table_ + 4 * slot) + at); }
  // The banner, through the pointer that the image holds.
  std::string logo() const {
    const std::uint32_t text = word(elf_.address_of("kf::KILNFLASH_LOGO") - elf_.load_addr()) - elf_.load_addr();
    return reinterpret_cast<const char*>(&elf_.bytes()[text]);
  }

 private:
  std::uint32_t word(std::uint32_t offset) const {
    const std::vector<std::uint8_t>& b = elf_.bytes();
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | static_cast<std::uint32_t>(b[offset + 3]) << 24;
  }
  emu::ElfImage elf_;
  std::uint32_t table_ = elf_.address_of("__END_FIRMWARE_IMAGE__") - elf_.load_addr();
};

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// One run of kilnflash-sim on a board, with its console, report and NAND dump in files, and the
// inspector's reading of the dump against the image file.
struct SimRun {
  CommandResult sim, inspect;
  std::string console;
  Json report, inspection;
};

class MainRun : public ToolTest {
 protected:
  std::string dump() const { return (dir / "nand.dump").string(); }

  SimRun run(const std::string& board) {
    SimRun r;
    r.sim = run_command(std::string(KF_SIM_EXE) + " " + image_bin() + " --quiet " + board + " --console " +
                        (dir / "console.txt").string() + " --json " + (dir / "run.json").string() + " --nand-dump " + dump());
    r.console = file_bytes((dir / "console.txt").string());
    r.report = json(dir / "run.json");
    std::smatch part;
    const std::string nand = std::regex_search(board, part, std::regex("--nand [a-z0-9]+")) ? " " + part.str() : "";
    r.inspect = run_command(std::string(KF_INSPECT_EXE) + " " + dump() + nand + " --image " + image_bin() + " --json " +
                            (dir / "inspect.json").string());
    r.inspection = json(dir / "inspect.json");
    return r;
  }

  // The result block's 22 words: the magic, the mask and the given result words, all others 0.
  static Json words(std::map<std::uint32_t, std::uint32_t> part_words, std::uint32_t mask, bool magic = true) {
    std::vector<std::uint32_t> w(22, 0);
    w[0] = magic ? kResultMagic : 0;
    w[1] = mask;
    for (const auto& [id, word] : part_words) w[2 + id] = word;
    return w;
  }

  ImageFile image;
};

// The console with its progress lines taken out, and the progress lines of each image in order.
struct Progress {
  std::string rest;
  std::vector<std::vector<int>> runs;  // percentages of each uninterrupted sequence
};
Progress split_progress(const std::string& console) {
  Progress p;
  const std::regex line("progress: ([0-9]+)%\r");
  std::size_t at = 0;
  for (std::sregex_iterator i(console.begin(), console.end(), line), end; i != end; ++i) {
    const auto pos = static_cast<std::size_t>(i->position());
    if (p.runs.empty() || pos != at) p.runs.emplace_back();
    p.rest += console.substr(at, pos - at);
    p.runs.back().push_back(std::stoi((*i)[1]));
    at = pos + static_cast<std::size_t>(i->length());
  }
  p.rest += console.substr(at);
  return p;
}

// The default board: every image written, verified and recorded, the report and the result block as
// the host expects them, and the flash as the inspector reads it. A second run on that flash writes the
// same flash again and finds its partition table valid.
TEST_F(MainRun, TheDefaultRunProgramsEveryImageAndReportsItsResult) {
  const SimRun r = run("");
  ASSERT_EQ(r.sim.status, 0) << r.sim.out;
  EXPECT_EQ(r.report["stop"], "done");
  EXPECT_TRUE(r.report["unclaimed"].empty()) << r.report["unclaimed"];
  EXPECT_GT(r.report["busy_ns"]["nand"].get<std::uint64_t>(), 0u);

  std::string expected = "\x1b[4l\r\n" + image.logo() + "Scanning device for bad blocks\r\n";
  for (const auto& [id, name] : kImages) {
    expected += std::string(id ? "\r\n" : "") + name + " code found in firmware!\r\n" + header_dump(image.header(id)) +
                "program " + name + " to NAND flash ...\r\nverifying image crc ... done\r\n" +
                (id ? "" : "PTB on flash is outdated, sanitizing ...\r\n") + "\r\nprogram ok\r\n";
  }
  expected += "\r\n------ Report ------\r\n";
  for (const auto& [id, name] : kImages) expected += std::string(name) + ":\tsuccess\r\n";
  expected += "\r\n\t- Program Terminated -\r\n";
  const Progress progress = split_progress(r.console);
  EXPECT_EQ(progress.rest, expected);
  ASSERT_EQ(progress.runs.size(), kImages.size()) << "one sequence of progress lines per image";
  for (const std::vector<int>& run : progress.runs) {
    EXPECT_TRUE(std::is_sorted(run.begin(), run.end()));
    EXPECT_EQ(run.back(), 100);
  }

  // The host's view: the result block through the image head, and the summary behind the closing line.
  const Json& result = r.report["result"];
  EXPECT_EQ(result["address"], 0xC1A20000u);
  EXPECT_EQ(result["magic"], true);
  EXPECT_EQ(result["words"], words(kDefaultWords, 0));
  EXPECT_EQ(result["partitions"]["pri"], (Json{{"length", 0x5D5104}, {"code", 0}}));
  EXPECT_EQ(result["partitions"].size(), kImages.size());
  EXPECT_NE(r.sim.out.find(")\nkilnflash-sim: result: 6 programmed, 0 failed\n"), std::string::npos) << r.sim.out;

  // The flash: every entry of the table is its image's header, every payload stands in place, and the
  // meta record lists the blocks of every partition.
  EXPECT_EQ(r.inspect.status, 0) << r.inspect.out;
  EXPECT_NE(r.inspect.out.find("\neverything agrees\n"), std::string::npos) << r.inspect.out;
  std::map<std::string, Range> ranges;
  for (const Json& p : r.inspection["records"]["meta"]["partitions"]) {
    if (p["count"] != 0) ranges[p["name"]] = {p["start"], p["count"]};
  }
  EXPECT_EQ(ranges, kDefaultRanges);
  for (const auto& [id, name] : kImages) {
    SCOPED_TRACE(name);
    const Json& p = r.inspection["partitions"][id];
    EXPECT_EQ(p["state"], "image");
    EXPECT_EQ(p["entry"]["crc32"], image.header_word(id, 0x00));
    EXPECT_EQ(p["entry"]["img_len"], image.header_word(id, 0x0C));
    EXPECT_EQ(p["entry"]["mem_addr"], image.header_word(id, 0x10));
    EXPECT_EQ(p["payload_crc32"], image.header_word(id, 0x00));
  }

  const std::string first = file_bytes(dump());
  const SimRun again = run("");
  ASSERT_EQ(again.sim.status, 0) << again.sim.out;
  EXPECT_EQ(again.console.find("sanitizing"), std::string::npos) << again.console;
  EXPECT_EQ(again.report["result"]["words"], words(kDefaultWords, 0));
  EXPECT_TRUE(first == file_bytes(dump())) << "the second run leaves the same flash";
}

// What a board other than the default one leaves. Result words and the failure mask as they differ from
// the default run's; the console texts in order; the inspector's disagreements with the image file.
// Beyond the inspector's reading: a flash with only the bad-block table's copies, a flash never touched,
// or payloads in the blocks of the default layout, where no partition table or meta record says so.
enum class Flash { programmed, bad_block_table_only, untouched, payloads_without_records };
struct Variant {
  const char* name;
  std::string board;
  std::map<std::uint32_t, std::uint32_t> words = {};  // over the default run's
  std::uint32_t mask = 0;
  std::vector<std::string> says;
  std::string summary;                          // kilnflash-sim's line behind its closing line
  std::vector<std::string> disagreements = {};  // of the inspector with the image file
  Flash flash = Flash::programmed;
  bool magic = true;
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class MainRunVariant : public MainRun, public ::testing::WithParamInterface<Variant> {};

std::string no_image(const char* name, const char* slot = nullptr) {
  return std::string(name) + ": holds no image, but the image file carries slot " +
         (slot ? std::string(slot) + " (" + name + ")" : std::string(name));
}
const std::vector<std::string> kNoImages = {no_image("bst"), no_image("bld"), no_image("hal"),
                                            no_image("pri", "kernel"), no_image("rom", "romfs"), no_image("dsp")};
std::string report(const std::map<std::string, bool>& ok) {
  std::string r = "\r\n------ Report ------\r\n";
  for (const char* name : {"bst", "bld", "hal", "pri", "rom", "dsp"}) {
    r += std::string(name) + ":\t" + (ok.count(name) && !ok.at(name) ? "*** FAILED! ***" : "success") + "\r\n";
  }
  return r;
}

TEST_P(MainRunVariant, TheRunEndsAtDoneWithTheResultsOfItsBoard) {
  const Variant& v = GetParam();
  const SimRun r = run(v.board);
  ASSERT_EQ(r.sim.status, 0) << r.sim.out;
  EXPECT_EQ(r.report["stop"], "done");
  EXPECT_TRUE(r.report["unclaimed"].empty()) << r.report["unclaimed"];
  EXPECT_TRUE(in_order(r.console, v.says));
  EXPECT_NE(r.console.find(v.magic ? "\r\n\t- Program Terminated -\r\n" : "no flash to program"), std::string::npos);

  std::map<std::uint32_t, std::uint32_t> part_words = v.magic ? kDefaultWords : std::map<std::uint32_t, std::uint32_t>{};
  for (const auto& [id, word] : v.words) part_words[id] = word;
  EXPECT_EQ(r.report["result"]["words"], words(part_words, v.mask, v.magic));
  EXPECT_EQ(r.report["result"]["magic"], v.magic);
  EXPECT_NE(r.sim.out.find("\nkilnflash-sim: " + v.summary + "\n"), std::string::npos) << r.sim.out;
  for (const Json& host : r.report["sd"]) EXPECT_TRUE(host["commands"].empty()) << "the SD hosts are never touched";

  EXPECT_EQ(r.inspection["disagreements"], Json(v.disagreements)) << r.inspect.out;
  EXPECT_EQ(r.inspect.status, v.disagreements.empty() ? 0 : 1) << r.inspect.out;
  const Json& nand = r.report["nand"];
  switch (v.flash) {
    case Flash::programmed: break;
    case Flash::bad_block_table_only:
      EXPECT_EQ(nand["erases_per_block"], (Json{{"1022", 1}, {"1023", 1}})) << "the two copies' blocks";
      EXPECT_EQ(nand["totals"]["page_program"]["count"], 2);
      break;
    case Flash::untouched:
      EXPECT_EQ(r.report["flash_busy_ns"], 0);
      EXPECT_EQ(nand["totals"]["read_id"]["count"], 0) << "the NAND is never started";
      break;
    case Flash::payloads_without_records: {
      sim::NandScenario board;
      sim::Clock clock;
      sim::NandFlash flash(board, clock);
      flash.load_dump(dump());
      for (const auto& [id, name] : kImages) {
        const Range range = kDefaultRanges.at(name);
        std::vector<std::uint32_t> blocks;
        for (std::uint32_t b = range.start; b < range.start + range.count; ++b) blocks.push_back(b);
        const auto departure = stream_departure(flash, blocks, image.payload(id), image.header_word(id, 0x0C), false);
        EXPECT_FALSE(departure) << name << ": " << departure->what();
      }
      break;
    }
  }
}

const std::string kFailedProgram = "\r\nfailed: (program image failed)!\r\n";

INSTANTIATE_TEST_SUITE_P(
    Boards, MainRunVariant,
    ::testing::Values(
        Variant{.name = "sector_medium_boot_without_card",
                .board = "--boot sd",
                .says = {"bst code found in firmware!\r\n\r\nprogram ok\r\n", "\r\nbld code found in firmware!\r\n",
                         "program bld to SDMMC ...\r\nverifying image crc ... done\r\n", report({})},
                .summary = "result: 6 programmed, 0 failed",
                .disagreements = kNoImages,
                .flash = Flash::bad_block_table_only},
        Variant{.name = "spi_boot_ends_before_anything_is_started",
                .board = "--boot spi",
                .says = {"------------------------------------------------------\r\n\r\n"
                         "the boot medium has no flash to program\r\n"},
                .summary = "result: no magic at 0xc1a20000: nothing programmed",
                .disagreements =
                    [] {
                      std::vector<std::string> d = {"bad-block table: no main copy", "bad-block table: no mirror copy"};
                      d.insert(d.end(), kNoImages.begin(), kNoImages.end());
                      return d;
                    }(),
                .flash = Flash::untouched,
                .magic = false},
        Variant{.name = "factory_bad_blocks_in_ptb_and_pri",
                .board = "--bad-blocks 1,20",
                .says = {"Initial bad block found at 1\r\n", "Initial bad block found at 20\r\n",
                         "program pri to NAND flash ...\r\n", "initial bad block. <block 20>\r\nTry next block...\r\n",
                         report({})},
                .summary = "result: 6 programmed, 0 failed"},
        Variant{.name = "a_program_fault_inside_pri_moves_its_block",
                .board = "--fault program:20/5",
                .says = {"program pri to NAND flash ...\r\n",
                         "program failed. <block 20, page 5>\r\nlate developed bad block. <block 20>\r\n"
                         "Try next block...\r\n",
                         "\r\nprogram ok\r\n", report({})},
                .summary = "result: 6 programmed, 0 failed"},
        Variant{.name = "erase_faults_on_both_hal_blocks",
                .board = "--fault erase:5 --fault erase:6",
                .words = {{3, 0x060121A8}},
                .mask = 1u << 3,
                .says = {"program hal to NAND flash ...\r\n", "erase failed. <block 5>\r\n", "erase failed. <block 6>\r\n",
                         kFailedProgram, report({{"hal", false}})},
                .summary = "result: 5 programmed, 1 failed (hal)",
                .disagreements = {no_image("hal")}},
        Variant{.name = "a_failed_boot_strap",
                .board = "--fault program:0/0",
                .words = {{0, 0x06000900}},
                .mask = 1u << 0,
                .says = {"program bst to NAND flash ...\r\n", "program failed. <block 0, page 0>\r\n", kFailedProgram,
                         report({{"bst", false}})},
                .summary = "result: 5 programmed, 1 failed (bst)",
                .disagreements = {no_image("bst")}},
        Variant{.name = "both_ptb_blocks_failing",
                .board = "--fault erase:1 --fault erase:2",
                .words = {{0, 0x08000900}, {2, 0x08021ED4}, {3, 0x080121A8}, {5, 0x085D5104}, {9, 0x08EBC100},
                          {10, 0x08419100}},
                .says = {"\r\nfailed: (set ptb failed)!\r\n", "\r\ndsp code found in firmware!\r\n",
                         "\r\nfailed: (set ptb failed)!\r\n",
                         report({{"bst", false}, {"bld", false}, {"hal", false}, {"pri", false}, {"rom", false},
                                 {"dsp", false}})},
                .summary = "result: 0 programmed, 6 failed (bst, bld, hal, pri, rom, dsp)",
                .disagreements =
                    [] {
                      std::vector<std::string> d = {"ptb: no unmarked block to hold the partition table"};
                      d.insert(d.end(), kNoImages.begin(), kNoImages.end());
                      return d;
                    }(),
                .flash = Flash::payloads_without_records},
        Variant{.name = "a_part_too_small_for_the_images",
                .board = "--nand hy27us08281a",
                .words = {{9, 0x06EBC100}, {10, 0x06419100}, {19, 0x0B080000}},
                .mask = 1u << 9 | 1u << 10,
                .says = {"Exceed 2259 blocks. No space for media partition!\r\n",
                         report({{"rom", false}, {"dsp", false}}) + "cal:\t*** FAILED! ***\r\n", "\r\ncal:\tfailed!!\n"},
                .summary = "result: 4 programmed, 3 failed (rom, dsp, cal)",
                .disagreements = {no_image("rom", "romfs"), no_image("dsp")}},
        Variant{.name = "a_part_with_512_byte_pages",
                .board = "--nand k9f1208",
                .says = {report({})},
                .summary = "result: 6 programmed, 0 failed"}),
    [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kf::test
