// Faults of the simulated NAND flash: what a scenario asks for, and what fired during a run.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kf::sim {

enum class FaultKind {
  bad_block,     // factory-bad block: initial marks in pages 0 and 1
  erase_fail,    // erase of a block fails
  program_fail,  // program of a page fails
  read_flip,     // a bit of main or spare flipped on read
  random,        // faults drawn from the seeded random stream at given rates
};

const char* fault_kind_name(FaultKind kind);

// Rates of the random mode, each a probability per operation (per block for bad blocks, drawn when the
// flash is created).
struct FaultRates {
  double bad = 0;      // a block is factory bad
  double erase = 0;    // an erase fails
  double program = 0;  // a page program fails
  double flip = 0;     // a page or spare read delivers one flipped bit
};

// One fault of a scenario. Blocks are numbered over all banks, as the driver numbers them.
struct Fault {
  FaultKind kind = FaultKind::bad_block;
  std::uint32_t block = 0;
  std::uint32_t page = 0;                // program_fail, read_flip
  std::optional<std::uint32_t> after;    // erase_fail, program_fail: the first `after` operations succeed
  bool spare = false;                    // read_flip: the byte is in the spare area
  std::uint32_t byte = 0;                // read_flip: byte within the main or spare area
  unsigned bit = 0;                      // read_flip: 0 to 7
  bool once = false;                     // read_flip: only the first read that delivers the byte
  FaultRates rates;                      // random
  std::string spec;                      // the text it was given as, for reports
};

// A fault that fired, at the virtual time it fired.
struct FiredFault {
  std::uint64_t time_ns;
  FaultKind kind;
  std::uint32_t block;
  std::uint32_t page;
  std::string what;  // one line, such as "erase of block 17 failed (erase 3)"
  std::string spec;  // the scenario fault, or "random"
};

}  // namespace kf::sim
