// The judge of the campaign of whole runs, held to real runs of the image with small embedded images
// that agree, and to the same outcomes with one thing made wrong at a time: the report of the run, its
// console, its result block, or the flash it left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kf/sim/nand_part.h"
#include "kf_test/tool_fixture.h"
#include "tests/campaign/board.h"
#include "tests/campaign/judge.h"
#include "tests/campaign/runner.h"

namespace kf::test {
namespace {

const CampaignTools kTools{KF_SIM_EXE, KF_INSPECT_EXE, KF_CAMPAIGN_IMAGE_BIN};

const CampaignPart& part_named(const std::string& name, unsigned banks = 0) {
  for (const CampaignPart& p : kCampaignParts) {
    if (p.name == name && p.banks == banks) return p;
  }
  throw std::runtime_error("no campaign part " + name);
}

std::set<std::string> kinds(const std::vector<Finding>& findings) {
  std::set<std::string> k;
  for (const Finding& f : findings) k.insert(f.kind);
  return k;
}

std::string listed(const std::vector<Finding>& findings) {
  std::string s;
  for (const Finding& f : findings) s += f.kind + ": " + f.detail + "\n";
  return s;
}

class CampaignJudge : public ToolTest {
 protected:
  // Runs every run of the board in a fresh folder and judges the last.
  Verdict run_all(const Board& b, std::vector<RunOutput>& outputs) {
    const std::filesystem::path case_dir = dir / ("case-" + std::to_string(cases_++));
    std::filesystem::create_directories(case_dir);
    Verdict v;
    for (std::size_t r = 0; r < b.runs.size(); ++r) {
      RunOutput out = run_board(kTools, b, r, case_dir);
      v = judge_run(b, out, outputs);
      outputs.push_back(std::move(out));
    }
    return v;
  }
  // A board of the part with one run without faults, run in case-0, which must agree: what a test then
  // makes wrong.
  RunOutput agreeing_run(Board& b, const std::string& part) {
    b = part_board(part_named(part));
    b.runs.push_back({});
    std::vector<RunOutput> outputs;
    const Verdict v = run_all(b, outputs);
    EXPECT_TRUE(v.disagreements.empty()) << listed(v.disagreements);
    return outputs.back();
  }
  unsigned cases_ = 0;
};

TEST_F(CampaignJudge, RealRunsAgreeAndTheirOutcomesAreCounted) {
  struct Case {
    const char* name;
    const char* part;
    Boot boot;
    std::string card;
    std::vector<std::vector<std::string>> runs;  // the faults of each run
    unsigned programmed;
    std::set<std::string> failed;
    std::set<std::string> known;
  } cases[] = {
      {"NandBoot", "", Boot::nand, "", {{}}, 6, {}, {}},
      {"PartTooSmall", "hy27us08281a", Boot::nand, "", {{}}, 4, {"media partition cal", "program image failed"}, {}},
      {"OnTheDumpOfAnEarlierRunWithFaults", "k9f1g08u0b", Boot::nand, "", {{}, {"erase:5", "program:7/0"}}, 6, {}, {}},
      {"SectorMediumBoot", "", Boot::sd, "sdhc", {{}}, 0, {}, {kKnownKinds.back()}},
      {"SpiBoot", "", Boot::spi, "", {{}}, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b = part_board(part_named(c.part));
    b.boot = c.boot;
    b.card = c.card;
    for (const std::vector<std::string>& faults : c.runs) b.runs.push_back({faults, 1, "none"});
    std::vector<RunOutput> outputs;
    const Verdict v = run_all(b, outputs);
    EXPECT_TRUE(v.disagreements.empty()) << listed(v.disagreements);
    EXPECT_EQ(v.programmed, c.programmed);
    std::set<std::string> failed;
    for (const auto& [k, n] : v.failed) failed.insert(k);
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(kinds(v.known), c.known) << listed(v.known);
  }
}

// The bytes of a page of a default-part dump: main then spare area.
constexpr std::uint32_t kPageBytes = 2048 + 64, kBlockPages = 64;

void xor_dump(const std::filesystem::path& dump, std::uint32_t block, std::uint32_t page, std::uint32_t at,
              std::size_t n, std::uint8_t with, std::uint32_t page_bytes = kPageBytes, std::uint32_t block_pages = kBlockPages) {
  std::fstream f(dump, std::ios::in | std::ios::out | std::ios::binary);
  const std::streamoff off = (std::streamoff{block} * block_pages + page) * page_bytes + at;
  std::vector<char> bytes(n);
  f.seekg(off);
  f.read(bytes.data(), static_cast<std::streamsize>(n));
  for (char& c : bytes) c = static_cast<char>(c ^ with);
  f.seekp(off);
  f.write(bytes.data(), static_cast<std::streamsize>(n));
  ASSERT_TRUE(f) << dump;
}

TEST_F(CampaignJudge, EachThingMadeWrongIsADisagreementOfItsKind) {
  Board b;
  const RunOutput good = agreeing_run(b, "");
  const std::filesystem::path case_dir = dir / "case-0", dump = case_dir / "nand.dump";
  constexpr std::uint32_t kHal = 3;
  const std::uint32_t hal_block = (*good.nand->json)["partitions"][kHal]["blocks"][0];
  const std::uint32_t spare_block = (*good.nand->json)["layout"]["partitions"][17]["start"];  // stg
  const std::uint32_t marker = sim::spare_layout(2048).marker_byte;

  struct Case {
    const char* name;
    std::function<void(RunOutput&)> wrong;
    const char* kind;
  } cases[] = {
      {"OutOfBudget", [](RunOutput& o) { (*o.sim.json)["stop"] = "budget"; }, "hang"},
      {"Exception", [](RunOutput& o) { (*o.sim.json)["stop"] = "exception"; }, "exception"},
      {"UnclaimedAccess",
       [](RunOutput& o) { (*o.sim.json)["unclaimed"] = Json::array({{{"address", 0x70000000}, {"write", true}}}); },
       "unclaimed device access"},
      {"PartialProgram",
       [](RunOutput& o) {
         (*o.sim.json)["nand"]["partial_program_violations"] =
             Json::array({{{"block", 500}, {"page", 0}, {"programs", 5}, {"limit", 4}}});
       },
       "partial-program violation"},
      {"FailedImageWithoutItsMask",
       [](RunOutput& o) { (*o.sim.json)["result"]["words"][2 + kHal] = 6u << 24 | 40256; },
       "result block"},
      {"MaskWithoutAFailedImage", [](RunOutput& o) { (*o.sim.json)["result"]["failed_mask"] = 1u << kHal; },
       "result block"},
      {"FailureNotOnTheConsole",
       [](RunOutput& o) {
         Json& r = (*o.sim.json)["result"];
         r["words"][2 + kHal] = 6u << 24 | 40256;
         r["words"][1] = 1u << kHal;
         r["failed_mask"] = 1u << kHal;
       },
       "console"},
      {"ReportLineMissing",
       [](RunOutput& o) { o.console.erase(o.console.find("hal:\tsuccess\r\n"), 14); }, "console"},
      {"ProgramOkMissing",
       [](RunOutput& o) { o.console.erase(o.console.find("program ok", o.console.find("program hal")), 10); },
       "console"},
      {"PayloadDiffersOnTheFlash",
       [&](RunOutput& o) {
         xor_dump(dump, hal_block, 1, 100, 64, 0xFF);
         o.nand = inspect_dump(kTools, b, 0, case_dir);
         xor_dump(dump, hal_block, 1, 100, 64, 0xFF);
       },
       "programmed image not on the flash"},
      {"MarkerWithoutAnEntry",
       [&](RunOutput& o) {
         xor_dump(dump, spare_block + 3, 2, 2048 + marker, 1, 0xFF);
         o.nand = inspect_dump(kTools, b, 0, case_dir);
         xor_dump(dump, spare_block + 3, 2, 2048 + marker, 1, 0xFF);
       },
       "bad-block table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutput out = good;
    c.wrong(out);
    const Verdict v = judge_run(b, out, {});
    EXPECT_EQ(kinds(v.disagreements).count(c.kind), 1u) << listed(v.disagreements);
  }
}

// On a 16 MiB part the firmware partitions fill bank 0, and a copy that fails has nowhere to go: the copy
// left behind goes stale. The table's findings are then known, and the images are judged by the markers:
// a block marked worn bad behind hal's data that the stale table lists good is passed over, and hal's
// payload changed on the flash is still a disagreement.
TEST_F(CampaignJudge, WhereTheTableIsStaleTheImagesAreJudgedByTheMarkers) {
  Board b;
  const RunOutput good = agreeing_run(b, "hy27us08281a");
  const std::filesystem::path case_dir = dir / "case-0", dump = case_dir / "nand.dump";
  constexpr std::uint32_t kHal = 3, kPage = 512 + 16, kPages = 32;
  const Json& hal = (*good.nand->json)["partitions"][kHal];
  const std::uint32_t hal_block = hal["blocks"][0], behind = hal["blocks"].back().get<std::uint32_t>() + 1;
  ASSERT_LT(behind, hal["start"].get<std::uint32_t>() + hal["count"].get<std::uint32_t>());
  const std::uint32_t mirror = (*good.nand->json)["bbt"]["mirror"]["block"];
  const std::uint32_t marker = sim::spare_layout(512).marker_byte;
  // The mirror's block failed and was marked, its copy gone; the main copy does not list it.
  xor_dump(dump, mirror, 0, 512 + 1, 4, 0xFF, kPage, kPages);
  xor_dump(dump, mirror, 2, 512 + marker, 1, 0xFF, kPage, kPages);
  xor_dump(dump, behind, 2, 512 + marker, 1, 0xFF, kPage, kPages);

  for (const bool payload_changed : {false, true}) {
    SCOPED_TRACE(payload_changed ? "hal's payload changed" : "hal's payload as written");
    if (payload_changed) xor_dump(dump, hal_block, 1, 100, 64, 0xFF, kPage, kPages);
    RunOutput out = good;
    out.nand = inspect_dump(kTools, b, 0, case_dir);
    out.nand_by_markers = inspect_dump(kTools, b, 0, case_dir, true);
    const Verdict v = judge_run(b, out, {});
    EXPECT_EQ(kinds(v.disagreements),
              payload_changed ? std::set<std::string>{"programmed image not on the flash"} : std::set<std::string>{})
        << listed(v.disagreements);
    EXPECT_EQ(kinds(v.known).count(kKnownKinds[4]), 1u) << listed(v.known);
  }
}

}  // namespace
}  // namespace kf::test
