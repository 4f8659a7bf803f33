// A seeded fault campaign over several parts: start-up (with its bad-block table), then block-loop writes
// into windows of the partitions, over flash with factory-bad blocks and erase, program and read faults at
// low and high rates. Every run is judged by an independent reading of the flash: a write that returned 0
// holds its data in order in the good blocks of its window, by the markers and by the table on the flash;
// a failed write printed why; the table agrees with the markers; no page took more programs between two
// erases than the part allows. Two outcomes that nothing can better are counted apart: late marks on a
// block that has just refused to erase (they go onto pages whose programs may be spent), and a block the
// table holds worn bad whose marks could not be written.
//
// One test per part; the default is 50 runs each. A longer campaign, with the count per part and the seed:
//   KF_CAMPAIGN_RUNS=1000 KF_CAMPAIGN_SEED=7 build/host/kf_unit_tests --gtest_filter='*NandFaultCampaign*'
// Run i uses the seed KF_CAMPAIGN_SEED + i, so that KF_CAMPAIGN_RUNS=1 repeats any one of them;
// KF_CAMPAIGN_CONSOLE=1 adds the console of each write to the report of a failing run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bld/partition.h"
#include "flprog/firmfl.h"
#include "kf_test/flash_judge.h"
#include "kf_test/nand_fixture.h"
#include "nand/db.h"
#include "nand/nand_bbt.h"

namespace kf {
namespace {

struct CampaignPart {
  const char* name;
  const nand_chip_rec* chip;
  const char* why;
};
const CampaignPart kParts[] = {
    {"k9f1g08u0b", &k9f1g08u0b, "2048-byte pages"},
    {"mt29f1g08abada", &mt29f1g08abada, "no hardware ECC"},
    {"tc58nvm9s3c", &tc58nvm9s3c, "512 blocks"},
    {"k9f1208", &k9f1208, "4096 blocks of 512-byte pages, a table of two pages"},
    {"hy27us08281a", &hy27us08281a, "512-byte pages, the partition map past the top of the device"},
    {"hy27us08561a", &hy27us08561a, "512-byte pages, 2048 blocks, the partition map past the top of the device"},
};

void PrintTo(const CampaignPart& part, std::ostream* out) { *out << part.name; }

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Rates of the random fault stream per operation (bad: per block), and the count of targeted faults.
struct FaultLevel {
  const char* name;
  sim::FaultRates rates;
  unsigned targeted;
};
const FaultLevel kLevels[] = {
    {"low", {0.01, 0.003, 0.0003, 0}, 2},
    {"high", {0.05, 0.03, 0.003, 0}, 10},
};

struct Write {
  std::uint32_t first, count;  // the window
  std::uint32_t length;
  std::uint32_t data_seed;
  bool spare_stream;
  int rc;
  std::string console;
  bool superseded = false;  // a later write went into the same window
};

struct RunFindings {
  unsigned writes = 0, returned_0 = 0, failed = 0;
  unsigned corrupt_by_markers = 0, corrupt_by_table = 0, silent_failures = 0;
  bool no_table = false;       // no copy on the flash, though a block could have taken one
  bool no_table_room = false;  // no copy, and every block that could take one lies in a firmware partition
  bool table_disagrees = false, factory_bad_erased = false;
  unsigned violations = 0;      // pages programmed more often than the part allows between two erases
  unsigned marks_unerased = 0;  // of them: late marks on a block that had just refused to erase
  unsigned marks_refused = 0;   // blocks held worn bad by the table whose late marks could not be written
  std::string exception;
  std::vector<std::string> notes;  // what went wrong, for the report of a failing run

  // Marks over a block that will not erase cannot wait for an erase: those violations are counted apart.
  bool sound() const {
    return corrupt_by_markers + corrupt_by_table + silent_failures == 0 && !no_table && !table_disagrees &&
           violations == marks_unerased && !factory_bad_erased && exception.empty();
  }
};

alignas(32) std::uint8_t g_stream[16 * 135168];
std::vector<std::uint8_t> g_expected;

void fill(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t word = rng();
    std::memcpy(p + i, &word, n - i < 4 ? n - i : 4);
  }
}

// A targeted fault the random stream does not give: read flips in main data or in spare bytes other than
// the markers (a flipped marker reads as a mark, which no reader can tell from one), and erase and
// program failures that start after a number of operations, at blocks of the windows and of the table.
std::string targeted_fault(std::mt19937& rng, const sim::NandGeometry& g, std::uint32_t block) {
  const std::uint32_t page = rng() % 4 == 0 ? 0 : rng() % g.block_pages;
  switch (rng() % 4) {
    case 0: return "erase:" + std::to_string(block) + ",after=" + std::to_string(rng() % 4);
    case 1: return "program:" + std::to_string(block) + "/" + std::to_string(page) + ",after=" + std::to_string(rng() % 4);
    case 2: {
      const std::vector<std::uint32_t> free = test::free_spare_bytes(g.main_bytes);
      return "flip:" + std::to_string(block) + "/" + std::to_string(page) +
             ",spare=" + std::to_string(free[rng() % free.size()]) + "." + std::to_string(rng() % 8) +
             (rng() % 2 ? ",once" : "");
    }
    default:
      return "flip:" + std::to_string(block) + "/" + std::to_string(page) + ",main=" +
             std::to_string(rng() % g.main_bytes) + "." + std::to_string(rng() % 8) + (rng() % 2 ? ",once" : "");
  }
}

// The blocks of [first, first + count) that a reader takes for data, in order: those of the device that
// hold no table copy and that the reader's test calls good (the markers, or the table for bank 0).
std::vector<std::uint32_t> data_blocks(const sim::NandFlash& nand, const test::FlashTable& table,
                                       std::uint32_t first, std::uint32_t count, bool by_table) {
  const sim::NandGeometry& g = nand.geometry();
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t b = first; b < first + count && b < g.banks * g.bank_blocks; ++b) {
    if (table.holds_copy(b)) continue;
    const bool good = by_table && b < g.bank_blocks ? table.entries[b] == test::FlashTable::kGood
                                                    : test::read_marks(nand, b) == test::Marks::good;
    if (good) blocks.push_back(b);
  }
  return blocks;
}

bool in_firmware_partition(std::uint32_t block) {
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) {
    const std::uint32_t first = flnand.part_first_block[id];
    if (block >= first && block - first < flnand.part_block_count[id]) return true;
  }
  return false;
}

// Whether a block near the top of bank 0 could take a copy without erasing data: one whose markers read
// good, outside the firmware partitions.
bool room_for_a_copy(const sim::NandFlash& nand) {
  const std::uint32_t top = nand.geometry().bank_blocks;
  for (std::uint32_t b = top; b-- > 0 && top - b <= 128;) {
    if (test::read_marks(nand, b) == test::Marks::good && !in_firmware_partition(b)) return true;
  }
  return false;
}

// Whether programming a late mark (page 2 or 3) of the block failed: a block that will not take its marks
// stays good to the markers while the table holds it worn bad.
bool mark_failed(const sim::NandFlash& nand, std::uint32_t block) {
  for (const sim::FiredFault& e : nand.fired()) {
    if (e.kind == sim::FaultKind::program_fail && e.block == block && (e.page == 2 || e.page == 3)) return true;
  }
  return false;
}

bool erase_failed_before(const sim::NandFlash& nand, std::uint32_t block, std::uint64_t time_ns) {
  for (const sim::FiredFault& e : nand.fired()) {
    if (e.kind == sim::FaultKind::erase_fail && e.block == block && e.time_ns <= time_ns) return true;
  }
  return false;
}

void judge(const sim::NandFlash& nand, const std::vector<Write>& writes, RunFindings& f) {
  const sim::NandGeometry& g = nand.geometry();
  const test::FlashTable table = test::read_flash_table(nand);
  if (!table.found()) {
    (room_for_a_copy(nand) ? f.no_table : f.no_table_room) = true;
    if (f.no_table) f.notes.push_back("no table copy on the flash");
  }
  for (const Write& w : writes) {
    ++f.writes;
    if (w.rc != 0) {
      ++f.failed;
      if (w.console.find("Not enough space for programming this partition!\r\n") == std::string::npos &&
          w.console.find("mark bad block failed >> ") == std::string::npos) {
        ++f.silent_failures;
        f.notes.push_back("write into " + std::to_string(w.first) + "+" + std::to_string(w.count) +
                          " failed without saying why");
      }
      continue;
    }
    ++f.returned_0;
    if (w.superseded) continue;
    g_expected.resize(w.length);
    fill(g_expected.data(), w.length, w.data_seed);
    for (bool by_table : {false, true}) {
      if (by_table && !table.found()) continue;
      const auto d = test::stream_departure(nand, data_blocks(nand, table, w.first, w.count, by_table),
                                            g_expected.data(), w.length, w.spare_stream);
      if (!d) continue;
      ++(by_table ? f.corrupt_by_table : f.corrupt_by_markers);
      f.notes.push_back("write into " + std::to_string(w.first) + "+" + std::to_string(w.count) + " returned 0, but " +
                        (by_table ? "by the table " : "by the markers ") + d->what());
    }
  }
  if (table.found()) {
    for (std::uint32_t b = 0; b < g.bank_blocks; ++b) {
      const test::Marks m = test::read_marks(nand, b);
      const std::uint8_t e = table.entries[b];
      const bool agree = m == test::Marks::good        ? e == test::FlashTable::kGood
                         : m == test::Marks::worn_bad ? e == 1 || e == 2
                                                      : e == test::FlashTable::kFactory;
      // The erase that writes a copy clears the marks of a block that the start-up scan entered worn bad.
      if (agree || (table.holds_copy(b) && m == test::Marks::good && e == test::FlashTable::kWorn)) continue;
      if (m == test::Marks::good && e == test::FlashTable::kWorn && mark_failed(nand, b)) {
        ++f.marks_refused;
        continue;
      }
      f.table_disagrees = true;
      std::string faults;
      for (const sim::FiredFault& fired : nand.fired()) {
        if (fired.block == b) faults += "; " + fired.what;
      }
      f.notes.push_back("block " + std::to_string(b) + ": table entry " + std::to_string(e) + ", markers " +
                        (m == test::Marks::worn_bad ? "worn bad" : m == test::Marks::good ? "good" : "factory bad") +
                        faults);
      break;
    }
  }
  for (const sim::PartialProgramViolation& v : nand.partial_program_violations()) {
    ++f.violations;
    if ((v.page == 2 || v.page == 3) && erase_failed_before(nand, v.block, v.time_ns)) {
      ++f.marks_unerased;
      continue;
    }
    f.notes.push_back("block " + std::to_string(v.block) + " page " + std::to_string(v.page) + ": " +
                      std::to_string(v.programs) + " programs since its erase, " + std::to_string(v.limit) +
                      " allowed");
  }
  f.factory_bad_erased = nand.factory_bad_erases() != 0;
  if (f.factory_bad_erased) f.notes.push_back("a factory-bad block was erased");
}

// A window of a partition that no earlier write of the run used, or an earlier write's window again.
// Where the partition reaches the top of bank 0, the window often reaches it too.
bool choose_window(std::mt19937& rng, const std::vector<Write>& earlier, std::uint32_t& first, std::uint32_t& count) {
  const std::uint32_t device = flnand.bank_count * flnand.bank_blocks;
  if (!earlier.empty() && rng() % 5 == 0) {
    const Write& w = earlier[rng() % earlier.size()];
    first = w.first;
    count = w.count;
    return true;
  }
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = PART_PTB; id < PART_FW_COUNT; ++id) {
    if (flnand.part_block_count[id] != 0 && flnand.part_first_block[id] < device) ids.push_back(id);
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::uint32_t id = ids[rng() % ids.size()];
    const std::uint32_t part_first = flnand.part_first_block[id];
    const std::uint32_t part_end = part_first + flnand.part_block_count[id];
    const std::uint32_t end = part_end < device ? part_end : device;
    if (part_end >= flnand.bank_blocks && part_first < flnand.bank_blocks && rng() % 2 == 0) {
      const std::uint32_t below = 1 + rng() % 8;
      first = flnand.bank_blocks - below > part_first ? flnand.bank_blocks - below : part_first;
      const std::uint32_t last = flnand.bank_blocks + rng() % 3;  // blocks past the top do not exist
      count = (part_end < last ? part_end : last) - first;
    } else {
      count = 1 + rng() % 6;
      if (count > end - part_first) count = end - part_first;
      first = part_first + rng() % (end - part_first - count + 1);
    }
    bool overlaps = false;
    for (const Write& w : earlier) overlaps |= first < w.first + w.count && w.first < first + count;
    if (!overlaps) return true;
  }
  return false;
}

RunFindings campaign_run(const CampaignPart& part, std::uint64_t seed) {
  std::mt19937 rng(static_cast<std::uint32_t>(seed));
  const FaultLevel& level = kLevels[rng() % std::size(kLevels)];
  const nand_chip_rec& chip = *part.chip;
  sim::Scenario s = test::nand_board(test::nand_id(chip), chip);
  const sim::NandGeometry& g = s.nand.part.geometry;
  sim::Fault random;
  random.kind = sim::FaultKind::random;
  random.rates = level.rates;
  s.nand.faults.push_back(random);
  s.nand.seed = rng();
  for (unsigned i = 0; i < level.targeted; ++i) {
    // Half of them among the blocks at the top of bank 0, where the table's copies go.
    const std::uint32_t block = rng() % 2 ? g.bank_blocks - 1 - rng() % 6 : rng() % (g.banks * g.bank_blocks);
    s.nand.faults.push_back(sim::parse_fault_spec(targeted_fault(rng, g, block)));
  }

  RunFindings f;
  std::vector<Write> writes;
  try {
    test::PoweredNandBoard board(s);
    nand_dev_init();
    if (flnand.bank_blocks != chip.bank_blocks || flnand.main_bytes != chip.main_bytes) {
      f.exception = "the part was identified as another record";
      return f;
    }
    const unsigned write_count = 3 + rng() % 4;
    for (unsigned i = 0; i < write_count; ++i) {
      Write w{};
      if (!choose_window(rng, writes, w.first, w.count)) break;
      const bool ptb = w.first == flnand.part_first_block[PART_PTB];
      w.spare_stream = !ptb && rng() % 2 == 0;
      const std::uint32_t per_block = (g.main_bytes + (w.spare_stream ? g.spare_bytes : 0)) * g.block_pages;
      // Now and then more than the window holds, and now and then exactly all but its last block.
      const std::uint32_t most = sizeof g_stream - per_block;
      const std::uint32_t room = w.count * per_block < most ? w.count * per_block : most;
      w.length = 1 + rng() % (room + per_block / 2);
      if (rng() % 4 == 0) w.length = room - (w.count > 1 ? per_block : 0);
      w.data_seed = rng();
      fill(g_stream, w.length, w.data_seed);
      flnand.prog_flags = w.spare_stream ? FLNAND_PROG_SPARE : 0;
      board.soc.uart.clear_transcript();
      w.rc = nand_prog_block_loop(g_stream, w.length, w.first, w.count, nullptr);
      w.console = board.console();
      for (Write& e : writes) e.superseded |= e.first == w.first;
      writes.push_back(w);
    }
    judge(board.soc.nand, writes, f);
  } catch (const std::exception& e) {
    f.exception = e.what();
  }
  if (!f.exception.empty()) f.notes.push_back("exception: " + f.exception);
  if (!f.sound()) {
    std::string run = std::string(level.name) + " rates; writes:";
    for (const Write& w : writes) {
      run += " " + std::to_string(w.first) + "+" + std::to_string(w.count) + " (" + std::to_string(w.length) +
             (w.spare_stream ? " bytes with the spare stream) " : " bytes) ") + std::to_string(w.rc) + ";";
      if (std::getenv("KF_CAMPAIGN_CONSOLE")) run += "\n" + w.console;
    }
    f.notes.insert(f.notes.begin(), run);
  }
  return f;
}

class NandFaultCampaign : public testing::TestWithParam<CampaignPart> {};

TEST_P(NandFaultCampaign, NoRunLosesDataOrLeavesTheTableOrTheMarksWrong) {
  const CampaignPart& part = GetParam();
  const std::uint64_t runs = env_number("KF_CAMPAIGN_RUNS", 50);
  const std::uint64_t seed = env_number("KF_CAMPAIGN_SEED", 14);
  RunFindings total;
  unsigned bad_runs = 0, no_table = 0, no_table_room = 0, disagree = 0, violating = 0, exceptions = 0;
  unsigned factory_erased = 0;
  for (std::uint64_t i = 0; i < runs; ++i) {
    const RunFindings f = campaign_run(part, seed + i);
    total.writes += f.writes;
    total.returned_0 += f.returned_0;
    total.failed += f.failed;
    total.corrupt_by_markers += f.corrupt_by_markers;
    total.corrupt_by_table += f.corrupt_by_table;
    total.silent_failures += f.silent_failures;
    total.violations += f.violations;
    total.marks_unerased += f.marks_unerased;
    total.marks_refused += f.marks_refused;
    no_table += f.no_table;
    no_table_room += f.no_table_room;
    disagree += f.table_disagrees;
    violating += f.violations != 0;
    exceptions += !f.exception.empty();
    factory_erased += f.factory_bad_erased;
    if (f.sound()) continue;
    if (++bad_runs <= 10) {
      std::string notes;
      for (const std::string& n : f.notes) notes += "\n  " + n;
      ADD_FAILURE() << "run with seed " << seed + i << ":" << notes;
    }
  }
  std::cout << "fault campaign on " << part.name << " (" << part.why << "), seed " << seed << ": " << runs << " runs, " << total.writes << " writes: "
            << total.returned_0 << " returned 0, " << total.failed << " failed (" << total.silent_failures
            << " without a line)\n  silent corruptions: " << total.corrupt_by_markers << " by the markers, "
            << total.corrupt_by_table << " by the table\n  runs with no table copy on the flash: " << no_table
            << ", and where only firmware partitions could have taken one: " << no_table_room
            << "\n  runs whose table disagrees with the markers: " << disagree << " (blocks held worn bad whose marks "
            << "could not be written: " << total.marks_refused << ")"
            << "\n  partial-program violations: " << total.violations << " in " << violating << " runs, of them "
            << total.marks_unerased << " marks on a block that had refused to erase"
            << "\n  runs erasing a factory-bad block: " << factory_erased << ", ending in an exception: " << exceptions
            << "\n  runs found wrong: " << bad_runs << "\n";
  EXPECT_EQ(bad_runs, 0u);
  if (runs >= 20) {  // a campaign of some length reaches both outcomes
    EXPECT_GT(total.returned_0, total.writes / 2);
    EXPECT_GT(total.failed, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Parts, NandFaultCampaign, testing::ValuesIn(kParts),
                         [](const testing::TestParamInfo<CampaignPart>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kf
