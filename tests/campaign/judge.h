// The judge of one whole run: what kilnflash-sim reported (how the run ended, the device models' findings,
// the result block, the console) held against what kilnflash-inspect reads on the flash and the card that
// the run left, without any firmware code. Every finding is a disagreement, or one of the outcomes that
// are known and accepted, which are counted apart.
#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/campaign/board.h"

namespace kf::test {

using Json = nlohmann::json;

struct ToolOutput {
  int status = -1;  // exit status; -1 when the tool did not exit normally
  std::string out;  // its standard output and error
  std::optional<Json> json;
};

struct RunOutput {
  ToolOutput sim;
  std::string console;
  std::optional<ToolOutput> nand;  // the inspector on the NAND dump
  // The inspector on the NAND dump by the blocks' markers alone (--by-markers), when the bad-block table
  // it found does not describe the flash consistently.
  std::optional<ToolOutput> nand_by_markers;
  std::optional<ToolOutput> card;  // the inspector on the card image
};

struct Finding {
  std::string kind;
  std::string detail;
};

struct Verdict {
  std::vector<Finding> disagreements;
  std::vector<Finding> known;  // accepted outcomes, counted apart
  unsigned programmed = 0;     // images that the result block calls programmed (on NAND boots)
  std::map<std::string, unsigned> failed;  // images and media partitions that failed, by their console text
  std::map<std::string, unsigned> fired;   // NAND faults that fired, by kind
};

// The judgement of run `earlier.size()` of the board, which started on the dump that the last of the
// earlier runs left (on blank flash when there are none).
Verdict judge_run(const Board& board, const RunOutput& out, const std::vector<RunOutput>& earlier);

// The kinds of disagreement, and of the known outcomes, in the order the figures list them.
extern const std::vector<std::string> kDisagreementKinds;
extern const std::vector<std::string> kKnownKinds;

}  // namespace kf::test
