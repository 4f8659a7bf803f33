// One run of a campaign board: kilnflash-sim on the board's flash (the dump an earlier run of the case
// left, else blank flash), then kilnflash-inspect on the dump and the card image it saved, each with its
// output and JSON findings kept in the case's folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/campaign/board.h"
#include "tests/campaign/judge.h"

namespace kf::test {

struct CampaignTools {
  std::string sim, inspect, image;
  std::uint64_t max_instructions = 4'000'000'000;
  unsigned time_limit_s = 600;  // wall time of one tool run; the instruction budget ends a hang long before
};

// Runs a tool with its standard output and error in `log`; status -1 when it did not exit normally or
// ran out of its wall time.
ToolOutput run_tool(const std::vector<std::string>& args, const std::filesystem::path& log, unsigned limit_s);

// Run `run` of the board in `dir`, where the case's files stay: nand.dump, card.img, and each run's
// command, console, report and findings.
RunOutput run_board(const CampaignTools& tools, const Board& board, std::size_t run, const std::filesystem::path& dir);

// kilnflash-inspect on the NAND dump of `dir`, as run_board runs it after run `run`, by the markers alone
// with `by_markers`.
ToolOutput inspect_dump(const CampaignTools& tools, const Board& board, std::size_t run, const std::filesystem::path& dir,
                        bool by_markers = false);

}  // namespace kf::test
