// The campaign's boards, drawn from a seed.
#include "tests/campaign/board.h"

#include <algorithm>
#include <random>

#include "kf/sim/nand_options.h"
#include "kf/sim/nand_parts.h"
#include "tools/pack/format.h"

namespace kf::test {

// Turns one 64-bit seed into a complete test case and renders it as tool arguments or a line of
// text. make_board picks an entry of this table, then draws the boot medium, card, bad blocks and
// each run's faults from a single generator, so the order of draws is part of the result. Adding,
// removing or moving a draw, or reordering this table, gives existing seeds different boards. A
// Board points into the table instead of copying its entry.
const std::vector<CampaignPart> kCampaignParts = {
    {"", 0, "the firmware's default part: 2048-byte pages, 1024 blocks"},
    {"k9f1g08u0b", 0, "2048-byte pages, 1024 blocks"},
    {"mt29f1g08abada", 0, "no hardware ECC"},
    {"mt29f1g08abada", 2, "two banks without hardware ECC"},
    {"tc58nvm9s3c", 0, "512 blocks"},
    {"tc58nvm9s3c", 2, "two banks of 512 blocks"},
    {"mx30lf1208aa", 3, "three banks of 512 blocks"},
    {"k9f1208", 0, "512-byte pages, 4096 blocks"},
    {"k9f2808", 4, "four banks of 1024 blocks of 512-byte pages"},
    {"hy27us08561a", 0, "32 MiB of 512-byte pages: rom and dsp do not fit"},
    {"hy27us08281a", 0, "16 MiB of 512-byte pages: rom and dsp lie past the top"},
};

// The text is also the value of the --boot option in sim_board_args, so its spelling must suit the
// simulator as well as reports.
const char* boot_name(Boot boot) {
  switch (boot) {
    case Boot::nand: return "nand";
    case Boot::sd: return "sd";
    case Boot::spi: return "spi";
  }
  return "?";
}

namespace {

using Rng = std::mt19937_64;

// Uniform over 0 to n - 1. Zero is handled first because n - 1 would wrap to the full 64-bit
// range; that case consumes no draw.
std::uint32_t below(Rng& rng, std::uint64_t n) {
  return n == 0 ? 0 : static_cast<std::uint32_t>(std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng));
}
bool chance(Rng& rng, double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

// Rates of the random fault stream: erases, page programs, page reads.
struct Level {
  const char* name;
  double erase, program, flip;
};
constexpr Level kLevels[] = {
    {"none", 0, 0, 0},
    {"low", 0.002, 0.0002, 0.0001},
    {"medium", 0.01, 0.001, 0.0005},
    {"high", 0.04, 0.005, 0.002},
};

// The blocks where a fault matters most: the boot strap, the table's partition, bld and hal, the first
// blocks of the larger partitions, and the top of bank 0 where the bad-block table lives.
std::vector<std::uint32_t> key_blocks(const sim::PartDescription& part) {
  const std::uint64_t block_bytes = std::uint64_t{part.geometry.main_bytes} * part.geometry.block_pages;
  std::vector<std::uint32_t> keys;
  std::uint64_t first = 0;
  for (std::uint32_t id = 0; id < tools::kSlotNames.size(); ++id) {
    // Rounds up to whole blocks: with 131072-byte blocks, a 300000-byte partition takes 3.
    // Partitions are laid end to end, ignoring bad blocks.
    const std::uint64_t n = (tools::kPartitionSizes[id] + block_bytes - 1) / block_bytes;
    for (std::uint64_t b = first; b < first + std::min<std::uint64_t>(n, 3); ++b) keys.push_back(static_cast<std::uint32_t>(b));
    first += n;
  }
  const std::uint32_t top = part.geometry.bank_blocks;
  // The subtraction is unsigned, so a bank needs at least six blocks.
  for (std::uint32_t b = top - 6; b < top; ++b) keys.push_back(b);
  const std::uint32_t total = part.total_blocks();
  // On a small part the partitions run past the last block. Duplicates are kept, which only makes
  // those blocks likelier picks.
  std::erase_if(keys, [total](std::uint32_t b) { return b >= total; });
  return keys;
}

std::uint32_t pick_block(Rng& rng, const sim::PartDescription& part, const std::vector<std::uint32_t>& keys) {
  // The other half of the picks covers the whole device, key blocks included. keys must not be
  // empty.
  if (chance(rng, 0.5)) return keys[below(rng, keys.size())];
  return below(rng, part.total_blocks());
}

RunFaults make_faults(Rng& rng, const sim::PartDescription& part, const std::vector<std::uint32_t>& keys) {
  RunFaults f;
  f.seed = rng();
  const std::uint32_t roll = below(rng, 100);
  // Of 100 rolls, 0 to 24 give none, 25 to 54 low, 55 to 84 medium and 85 to 99 high.
  const Level& level = kLevels[roll < 25 ? 0 : roll < 55 ? 1 : roll < 85 ? 2 : 3];
  f.level = level.name;
  if (level.erase > 0) {
    // std::to_string writes six decimals, so 0.0001 becomes 0.000100; a rate below 0.0000005 would
    // come out as zero.
    f.faults.push_back("random:erase=" + std::to_string(level.erase) + ",program=" + std::to_string(level.program) +
                       ",flip=" + std::to_string(level.flip));
  }
  // Independent of the level: half the runs get one to three targeted faults, even with no random
  // rates.
  const std::uint32_t targeted = chance(rng, 0.5) ? 1 + below(rng, 3) : 0;
  for (std::uint32_t i = 0; i < targeted; ++i) {
    const std::uint32_t block = pick_block(rng, part, keys);
    const std::string after = chance(rng, 0.5) ? ",after=" + std::to_string(below(rng, 4)) : "";
    if (chance(rng, 0.5)) {
      f.faults.push_back("erase:" + std::to_string(block) + after);
    } else {
      f.faults.push_back("program:" + std::to_string(block) + "/" + std::to_string(below(rng, part.geometry.block_pages)) +
                         after);
    }
  }
  return f;
}

}  // namespace

Board part_board(const CampaignPart& part) {
  Board b;
  b.part = &part;
  // A bank count of 0 becomes nullopt, which leaves the part's own count in force.
  b.description = sim::select_part(part.name, part.banks ? std::optional<unsigned>(part.banks) : std::nullopt,
                                   sim::nand_part_table(), sim::nand_default_part());
  return b;
}

Board make_board(std::uint64_t seed) {
  Rng rng(seed);
  Board b = part_board(kCampaignParts[below(rng, kCampaignParts.size())]);
  b.seed = seed;
  const std::vector<std::uint32_t> keys = key_blocks(b.description);

  const std::uint32_t boot = below(rng, 100);
  // 84 percent NAND, 10 percent SD and 6 percent SPI.
  b.boot = boot < 84 ? Boot::nand : boot < 94 ? Boot::sd : Boot::spi;
  if (b.boot == Boot::sd && chance(rng, 0.5)) {
    static const char* const kCards[] = {"sd1", "sdhc", "mmc", "emmc"};
    b.card = kCards[below(rng, std::size(kCards))];
  }

  const std::uint32_t bad = below(rng, 100);
  // 40 percent of boards have none, 40 percent one to three, 20 percent four to twelve. This is an
  // upper limit, as a rejected block 0 or a repeat is not replaced.
  const std::uint32_t count = bad < 40 ? 0 : bad < 80 ? 1 + below(rng, 3) : 4 + below(rng, 9);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Block 0 holds the boot strap, which no block can stand in for: seldom bad.
    const std::uint32_t block = pick_block(rng, b.description, keys);
    if (block != 0 || chance(rng, 0.1)) b.bad_blocks.push_back(block);
  }
  // Sorting brings repeats together, since std::unique drops only adjacent ones.
  std::sort(b.bad_blocks.begin(), b.bad_blocks.end());
  b.bad_blocks.erase(std::unique(b.bad_blocks.begin(), b.bad_blocks.end()), b.bad_blocks.end());

  // A boot medium without flash ends before anything is started: one run says all there is.
  const std::size_t runs = b.boot == Boot::spi ? 1 : chance(rng, 0.35) ? 2 : 1;
  for (std::size_t r = 0; r < runs; ++r) b.runs.push_back(make_faults(rng, b.description, keys));
  return b;
}

std::vector<std::string> inspect_part_args(const Board& board) {
  std::vector<std::string> a;
  if (*board.part->name) a.insert(a.end(), {"--nand", board.part->name});
  if (board.part->banks) a.insert(a.end(), {"--banks", std::to_string(board.part->banks)});
  return a;
}

std::vector<std::string> sim_board_args(const Board& board, std::size_t run) {
  std::vector<std::string> a = inspect_part_args(board);
  a.insert(a.end(), {"--boot", boot_name(board.boot)});
  if (!board.card.empty()) a.insert(a.end(), {"--sd-card", board.card});
  // Factory-bad blocks are made on blank flash; a later run finds their marks in the dump.
  if (run == 0 && !board.bad_blocks.empty()) {
    std::string list;
    for (std::uint32_t blk : board.bad_blocks) list += (list.empty() ? "" : ",") + std::to_string(blk);
    a.insert(a.end(), {"--bad-blocks", list});
  }
  // run must index board.runs; a board fresh from part_board has no runs and cannot be passed.
  const RunFaults& f = board.runs[run];
  for (const std::string& spec : f.faults) a.insert(a.end(), {"--fault", spec});
  a.insert(a.end(), {"--seed", std::to_string(f.seed)});
  return a;
}

std::string board_text(const Board& board) {
  std::string t = std::string(*board.part->name ? board.part->name : "default part");
  if (board.part->banks) t += " x" + std::to_string(board.part->banks);
  t += ", " + std::string(boot_name(board.boot)) + " boot";
  if (!board.card.empty()) t += " with an " + board.card + " card";
  if (!board.bad_blocks.empty()) t += ", " + std::to_string(board.bad_blocks.size()) + " factory-bad";
  for (std::size_t r = 0; r < board.runs.size(); ++r) {
    t += r ? "; then " : "; ";
    t += std::string(board.runs[r].level) + " rates";
    for (const std::string& s : board.runs[r].faults) {
      // The random spec is left out because the level name already stands for it. A line may read
      // "k9f1208, nand boot, 2 factory-bad; low rates, erase:5; then none rates".
      if (s.rfind("random:", 0) != 0) t += ", " + s;
    }
  }
  return t;
}

}  // namespace kf::test
