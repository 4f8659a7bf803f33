// The NAND chip model on its own: faults, partial-program accounting, raw dumps, the seeded random mode
// and the JSON report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "kf/sim/nand_flash.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/nand_report.h"
#include "kf/sim/soc.h"

namespace kf::sim {
namespace {

// Builds NAND chip models from a geometry and fault specs, runs erases, programs and reads on
// them, and checks stored bytes, status, counters and the log of fired faults. The helpers take a
// block number counted over the whole part and turn it into the bank and in-bank address the model
// expects. Delivered bytes and stored bytes are checked apart, through read and peek, because
// injected flips touch only the former. Later tests cover dump files, seeded random faults, range
// checks at construction and the JSON report.
NandScenario scenario(const NandGeometry& g, std::vector<std::string> faults = {}) {
  NandScenario s;
  s.part = make_part(0xECF10095, g);
  for (const std::string& f : faults) s.faults.push_back(parse_fault_spec(f));
  return s;
}
// Two banks of 32 blocks make blocks 0 to 63, so block 32 is the first of bank 1.
const NandGeometry kLarge{2048, 64, 64, 32, 2};
const NandGeometry kSmall{512, 16, 32, 32, 1};

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

// Programs only the main area, from column 0, and leaves the spare bytes alone. The row counts
// pages inside the bank: on the large part, block 33 page 63 becomes bank 1, row 1 * 64 + 63 =
// 127.
bool program(NandFlash& f, std::uint32_t block, std::uint32_t page, std::uint8_t v = 0x00) {
  const NandGeometry& g = f.geometry();
  const std::vector<std::uint8_t> d = bytes(g.main_bytes, v);
  const unsigned bank = block / g.bank_blocks;
  return f.program(bank, (block % g.bank_blocks) * g.block_pages + page, 0, d.data(), g.main_bytes, false);
}
// The chip's erase takes a block number inside the bank, not a page row: block 40 of the large
// part becomes bank 1, block 8.
bool erase(NandFlash& f, std::uint32_t block) {
  return f.erase(block / f.geometry().bank_blocks, block % f.geometry().bank_blocks, false);
}
// The column runs on from the main bytes into the spare, so on the large part column 2048 is spare
// byte 0.
std::vector<std::uint8_t> read(NandFlash& f, std::uint32_t block, std::uint32_t page, std::uint32_t column,
                               std::uint32_t len) {
  std::vector<std::uint8_t> out(len);
  const NandGeometry& g = f.geometry();
  f.read(block / g.bank_blocks, (block % g.bank_blocks) * g.block_pages + page, column, out.data(), len);
  return out;
}

// A spec with after=2 lets two erases pass and fails the later ones; without after, the first
// erase already fails.
TEST(NandFlash, EraseFaultsFireOnTheirBlockFromTheGivenEraseOn) {
  Clock clock;
  NandFlash f(scenario(kLarge, {"erase:5,after=2", "erase:40"}), clock);
  std::vector<bool> results;
  for (int i = 0; i < 4; ++i) results.push_back(erase(f, 5));
  EXPECT_EQ(results, (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(erase(f, 40));  // bank 1
  EXPECT_TRUE(erase(f, 4));
  // Block 8 has the same in-bank number as block 40, so its success shows that faults match the
  // part-wide number.
  EXPECT_TRUE(erase(f, 8));
  // Status is held per bank: the last erase in bank 0 passed, while bank 1 still reports its
  // failed one.
  EXPECT_EQ(f.read_status(0, false) & NandFlash::kStatusFail, 0);
  EXPECT_EQ(f.read_status(1, false) & NandFlash::kStatusFail, NandFlash::kStatusFail);

  ASSERT_EQ(f.fired().size(), 3u);
  EXPECT_EQ(f.fired()[0].block, 5u);
  EXPECT_EQ(f.fired()[0].what, "erase of block 5 failed (erase 3)");
  EXPECT_EQ(f.fired()[0].spec, "erase:5,after=2");
  // A failed erase takes its full busy time too, and the fault is stamped after it: two passing
  // erases plus the failing one make three.
  EXPECT_EQ(f.fired()[0].time_ns, 3 * NandTiming{}.block_erase_ns);
  EXPECT_EQ(f.fired()[2].block, 40u);
  EXPECT_EQ(f.erase_count(5), 4u);
}

TEST(NandFlash, ProgramFaultsFireOnTheirPageFromTheGivenProgramOn) {
  Clock clock;
  NandFlash f(scenario(kLarge, {"program:3/1,after=1"}), clock);
  EXPECT_TRUE(program(f, 3, 1, 0xF0));
  ASSERT_TRUE(erase(f, 3));
  EXPECT_FALSE(program(f, 3, 1, 0x0F)) << "the count runs over erases";
  EXPECT_EQ(f.peek(3, 1)[0], 0xFF);
  EXPECT_TRUE(program(f, 3, 2));
  EXPECT_TRUE(program(f, 4, 1));
  EXPECT_TRUE(program(f, 32 + 3, 1));
  ASSERT_EQ(f.fired().size(), 1u);
  EXPECT_EQ(f.fired()[0].kind, FaultKind::program_fail);
  EXPECT_EQ(f.fired()[0].page, 1u);
}

TEST(NandFlash, ReadFlipsCorruptWhatIsDeliveredNotWhatIsStored) {
  Clock clock;
  NandFlash f(scenario(kLarge, {"flip:2/0,main=10.3", "flip:2/1,spare=4.0,once"}), clock);
  // Bit 3 is 0x08, so an erased 0xFF arrives as 0xF7. Without once, the flip repeats on the second
  // read.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read(f, 2, 0, 0, 2048)[10], 0xF7);
  EXPECT_EQ(f.peek(2, 0)[10], 0xFF);
  EXPECT_EQ(read(f, 2, 0, 2048, 64)[4], 0xFF) << "the main flip is not in the spare area";
  EXPECT_EQ(read(f, 3, 0, 0, 2048)[10], 0xFF);

  EXPECT_EQ(read(f, 2, 1, 0, 2048)[10], 0xFF) << "a main-only read does not deliver the spare byte";
  // The main-only read above must not use up the single shot, or this read would deliver 0xFF.
  EXPECT_EQ(read(f, 2, 1, 2048, 64)[4], 0xFE);
  EXPECT_EQ(read(f, 2, 1, 2048, 64)[4], 0xFF) << "once";
  EXPECT_EQ(f.fired().size(), 3u);
  EXPECT_EQ(f.fired()[2].what, "read of block 2 page 1 flipped spare byte 4 bit 0");
}

TEST(NandFlash, FactoryBadBlocksCarryInitialMarksInPagesZeroAndOne) {
  for (const NandGeometry& g : {kLarge, kSmall}) {
    SCOPED_TRACE(g.main_bytes);
    Clock clock;
    NandScenario s = scenario(g, {"bad:7"});
    s.bad_blocks = {3};
    NandFlash f(s, clock);
    const std::uint32_t marker = g.main_bytes + spare_layout(g.main_bytes).marker_byte;
    EXPECT_EQ(f.factory_bad_blocks(), (std::vector<std::uint32_t>{3, 7}));
    for (std::uint32_t block : {3u, 7u}) {
      EXPECT_EQ(f.peek(block, 0)[marker], NandFlash::kFactoryMark);
      EXPECT_EQ(f.peek(block, 1)[marker], NandFlash::kFactoryMark);
      const std::vector<std::uint8_t> p2 = f.peek(block, 2);
      EXPECT_TRUE(std::all_of(p2.begin(), p2.end(), [](std::uint8_t v) { return v == 0xFF; }));
      const std::vector<std::uint8_t> p0 = f.peek(block, 0);
      EXPECT_EQ(std::count(p0.begin(), p0.end(), 0xFF), static_cast<long>(p0.size() - 1));
    }
    EXPECT_EQ(f.peek(4, 0)[marker], 0xFF);
    // Erasing a factory bad block is let through and reports success; the separate counter is what
    // reveals it.
    EXPECT_TRUE(erase(f, 3));
    EXPECT_EQ(f.factory_bad_erases(), 1u);
  }
}

TEST(NandFlash, ProgrammingAPageMoreOftenThanThePartAllowsIsRecorded) {
  Clock clock;
  NandFlash f(scenario(kSmall), clock);  // small pages: two programs per page
  EXPECT_EQ(f.part().partial_programs, 2u);
  const std::vector<std::uint8_t> spare = bytes(16, 0xFE);
  program(f, 1, 4);
  // Row 36 is block 1 page 4, and column 512 starts its spare area. Main and spare share one count
  // per page, so this second program reaches the limit without passing it.
  f.program(0, 1 * 32 + 4, 512, spare.data(), 16, false);
  EXPECT_TRUE(f.partial_program_violations().empty());
  program(f, 1, 4);
  ASSERT_EQ(f.partial_program_violations().size(), 1u);
  EXPECT_EQ(f.partial_program_violations()[0].block, 1u);
  EXPECT_EQ(f.partial_program_violations()[0].page, 4u);
  EXPECT_EQ(f.partial_program_violations()[0].programs, 3u);
  // The erase resets the page's count, so two more programs fit; the violation already recorded
  // stays in the list.
  erase(f, 1);
  program(f, 1, 4);
  program(f, 1, 4);
  EXPECT_EQ(f.partial_program_violations().size(), 1u);
}

class NandDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the directories of parallel test processes apart, which
    // matters because TearDown deletes the whole tree.
    dir_ = std::filesystem::temp_directory_path() /
           ("kf_nand_dump_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(NandDump, SavedDumpLoadsBackIdentical) {
  Clock clock;
  NandScenario s = scenario(kLarge);
  s.bad_blocks = {9};
  NandFlash a(s, clock);
  program(a, 0, 0, 0x12);
  program(a, 33, 63, 0x34);  // last page of bank 1's second block
  const std::vector<std::uint8_t> spare = bytes(64, 0x56);
  a.program(1, 1 * 64 + 63, 2048, spare.data(), 64, false);
  a.save_dump(path("nand.bin"));
  EXPECT_EQ(std::filesystem::file_size(path("nand.bin")), a.part().dump_bytes());

  // The raw layout: main bytes then spare bytes, page after page, bank 1 after bank 0.
  std::ifstream in(path("nand.bin"), std::ios::binary);
  const std::uint64_t page_bytes = 2048 + 64;
  // 33 whole blocks and 63 pages come first: 2175 pages of 2112 bytes, so this page starts at byte
  // 4593600.
  in.seekg(static_cast<std::streamoff>((33 * 64 + 63) * page_bytes));
  std::vector<char> raw(page_bytes);
  in.read(raw.data(), static_cast<std::streamsize>(page_bytes));
  EXPECT_EQ(static_cast<std::uint8_t>(raw[0]), 0x34);
  EXPECT_EQ(static_cast<std::uint8_t>(raw[2048]), 0x56);

  // This chip has no bad blocks of its own, so the marks of block 9 can reach it only through the
  // file.
  NandFlash b(scenario(kLarge), clock);
  b.load_dump(path("nand.bin"));
  for (std::uint32_t block = 0; block < a.part().total_blocks(); ++block) {
    for (std::uint32_t page = 0; page < 64; ++page) ASSERT_EQ(a.peek(block, page), b.peek(block, page)) << block;
  }
  // Saved again over the fitting file, the dump is the same.
  b.save_dump(path("nand.bin"));
  NandFlash c(scenario(kLarge), clock);
  c.load_dump(path("nand.bin"));
  EXPECT_EQ(c.peek(33, 63), a.peek(33, 63));
  EXPECT_FALSE(std::filesystem::exists(path("nand.bin.tmp")));
}

TEST_F(NandDump, ADumpOfAnotherSizeIsRefusedAndNotOverwritten) {
  Clock clock;
  NandFlash f(scenario(kLarge), clock);
  {
    std::ofstream out(path("small.bin"), std::ios::binary);
    out << "not a dump of this part";
  }
  try {
    f.load_dump(path("small.bin"));
    FAIL() << "loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("has 23 bytes, but the part needs 8650752"), std::string::npos) << e.what();
  }
  // A save replaces an existing file only if its size fits the part, so an unrelated file of
  // another size survives.
  EXPECT_THROW(f.save_dump(path("small.bin")), std::runtime_error);
  EXPECT_EQ(std::filesystem::file_size(path("small.bin")), 23u);
  EXPECT_THROW(f.load_dump(path("missing.bin")), std::runtime_error);
}

TEST_F(NandDump, FactoryMarksOfTheScenarioHoldAfterALoad) {
  Clock clock;
  NandFlash blank(scenario(kSmall), clock);
  blank.save_dump(path("blank.bin"));
  NandScenario s = scenario(kSmall);
  s.bad_blocks = {2};
  NandFlash f(s, clock);
  // The file holds 0xFF where the mark belongs, so the load must leave the scenario's marks
  // standing over the file's bytes.
  f.load_dump(path("blank.bin"));
  EXPECT_EQ(f.peek(2, 1)[512 + 5], NandFlash::kFactoryMark);
}

// Runs a fixed sequence of operations and says what happened.
std::string random_run(std::uint64_t seed) {
  Clock clock;
  NandScenario s = scenario(kLarge, {"random:bad=0.1,erase=0.2,program=0.1", "random:flip=0.3"});
  s.seed = seed;
  NandFlash f(s, clock);
  std::string log;
  for (std::uint32_t b : f.factory_bad_blocks()) log += "bad " + std::to_string(b) + "\n";
  for (std::uint32_t block = 0; block < 16; ++block) {
    log += erase(f, block) ? "E" : "e";
    for (std::uint32_t page = 0; page < 8; ++page) {
      log += program(f, block, page, static_cast<std::uint8_t>(block + page)) ? "P" : "p";
      const std::vector<std::uint8_t> d = read(f, block, page, 0, 2112);
      // The programmed values run from 0 to 22 and are never 0xFF, so a cleanly programmed page
      // counts just its 64 erased spare bytes. A flip in the spare lowers that to 63.
      log += std::to_string(std::count(d.begin(), d.end(), 0xFF)) + " ";
    }
  }
  for (const FiredFault& ff : f.fired()) log += "\n" + std::to_string(ff.time_ns) + " " + ff.what;
  return log;
}

TEST(NandFlash, TheSameSeedGivesTheSameRun) {
  const std::string a = random_run(7);
  EXPECT_EQ(a, random_run(7));
  EXPECT_NE(a, random_run(8));
  // Bad blocks, drawn failures and flips must all have occurred, so that the equality above
  // compares more than an uneventful run.
  for (const char* kind : {"bad ", "(drawn)", "flipped"}) EXPECT_NE(a.find(kind), std::string::npos) << kind;
}

TEST(NandFlash, RefusesBadBlocksAndFaultsOutsideThePart) {
  // Each spec is one past a limit: blocks and pages end at 63, main bytes at 2047, spare bytes at
  // 63. Parsing sees only the text, so these limits can be checked only in the constructor, where
  // the geometry is known.
  const char* specs[] = {"bad:64", "erase:64", "program:0/64", "flip:0/0,main=2048.0", "flip:0/0,spare=64.1"};
  for (const char* spec : specs) {
    SCOPED_TRACE(spec);
    Clock clock;
    EXPECT_THROW(NandFlash(scenario(kLarge, {spec}), clock), std::invalid_argument);
  }
  Clock clock;
  NandScenario s = scenario(kLarge);
  s.bad_blocks = {64};
  EXPECT_THROW(NandFlash(s, clock), std::invalid_argument);
}

TEST(NandReport, CarriesTotalsFiredFaultsAndViolations) {
  HostMemory memory;
  Scenario sc;
  sc.nand = scenario(kSmall, {"erase:1"});
  Soc soc(memory, sc);
  erase(soc.nand, 1);
  // The part allows two programs per page, so the third gives the one violation expected below.
  // The helpers call the chip directly and bypass the controller, whose error list stays empty.
  for (int i = 0; i < 3; ++i) program(soc.nand, 2, 0);
  const nlohmann::json r = nand_report(soc.nand, soc.fio, soc.dma);
  EXPECT_EQ(r["part"]["id"], "0xECF10095");
  EXPECT_EQ(r["totals"]["block_erase"]["count"], 1);
  EXPECT_EQ(r["totals"]["page_program"]["count"], 3);
  // The busy times of the operations, from which a reader computes what the counts cost.
  EXPECT_EQ(r["timing"]["page_program_ns"], sc.nand.timing.page_program_ns);
  EXPECT_EQ(r["timing"]["byte_ns"], sc.nand.timing.byte_ns);
  EXPECT_EQ(r["totals"]["page_program"]["busy_ns"],
            3 * sc.nand.timing.page_program_ns + r["totals"]["page_program"]["bytes"].get<std::uint64_t>() * sc.nand.timing.byte_ns);
  EXPECT_EQ(r["busy_ns"], soc.nand.busy_ns());
  ASSERT_EQ(r["faults_fired"].size(), 1u);
  EXPECT_EQ(r["faults_fired"][0]["kind"], "erase");
  EXPECT_EQ(r["faults_fired"][0]["spec"], "erase:1");
  ASSERT_EQ(r["partial_program_violations"].size(), 1u);
  EXPECT_EQ(r["partial_program_violations"][0]["programs"], 3);
  EXPECT_EQ(r["erases_per_block"]["1"], 1);
  EXPECT_TRUE(r["controller"]["protocol_errors"].empty());
}

}  // namespace
}  // namespace kf::sim
