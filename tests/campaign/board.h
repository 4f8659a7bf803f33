// The boards of the whole-run campaign: from one seed, the NAND part and its banks, the boot medium, the
// factory-bad blocks and, for each run of the case, the faults that fire. The first run of a case starts on
// blank flash, every further one on the dump that the run before it left.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kf/sim/nand_part.h"

namespace kf::test {

struct CampaignPart {
  const char* name;  // record name; empty for the firmware's default part
  unsigned banks;    // banks fitted; 0 for the part's own count
  const char* why;
};
extern const std::vector<CampaignPart> kCampaignParts;

enum class Boot { nand, sd, spi };
const char* boot_name(Boot boot);

struct RunFaults {
  std::vector<std::string> faults;  // --fault specs
  std::uint64_t seed = 0;           // of the random fault stream
  const char* level = "none";       // name of the random rates
};

struct Board {
  std::uint64_t seed = 0;  // the case's seed, from which all the rest follows
  const CampaignPart* part = nullptr;
  sim::PartDescription description;
  Boot boot = Boot::nand;
  std::string card;  // the SD card in slot 0 (sector-medium boots), empty for none
  std::vector<std::uint32_t> bad_blocks;
  std::vector<RunFaults> runs;
};

// A board of `part` that boots from NAND, with no bad blocks and no runs yet.
Board part_board(const CampaignPart& part);
Board make_board(std::uint64_t seed);

// kilnflash-sim's board options of run `run` (without the image, the outputs and the budget), and
// kilnflash-inspect's part options.
std::vector<std::string> sim_board_args(const Board& board, std::size_t run);
std::vector<std::string> inspect_part_args(const Board& board);

// One line that names the board, for reports.
std::string board_text(const Board& board);

}  // namespace kf::test
