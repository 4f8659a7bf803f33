// The NAND chips of the board, one per bank: sparse page storage that behaves as SLC flash does (unwritten
// bytes read 0xFF, a program can only clear bits, an erase sets a block to 0xFF), the faults of the
// scenario, busy times on the virtual clock, and counters per kind of operation.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kf/sim/clock.h"
#include "kf/sim/nand_fault.h"
#include "kf/sim/nand_part.h"
#include "kf/sim/scenario.h"

namespace kf::sim {

class OutputFile;

enum class NandOp { reset, read_id, read_status, erase, program_main, program_spare, read_main, read_spare };
inline constexpr std::size_t kNandOpCount = 8;
const char* nand_op_name(NandOp op);

struct OpTotals {
  std::uint64_t count = 0;    // operations (pages for programs and reads)
  std::uint64_t bytes = 0;    // bytes over the flash bus
  std::uint64_t busy_ns = 0;  // busy time they took
};

struct PartialProgramViolation {
  std::uint64_t time_ns;
  std::uint32_t block;  // numbered over all banks
  std::uint32_t page;
  std::uint32_t programs;  // programs since the last erase, this one included
  std::uint32_t limit;
};

class NandFlash {
 public:
  // Answer of the read-status command.
  static constexpr std::uint8_t kStatusFail = 0x01;
  static constexpr std::uint8_t kStatusReady = 0x60;     // device and array ready
  static constexpr std::uint8_t kStatusWritable = 0x80;  // write-protect input high
  // What an initial bad-block mark holds at the marker byte.
  static constexpr std::uint8_t kFactoryMark = 0x00;

  // Throws std::invalid_argument when a bad block or a fault lies outside the part.
  NandFlash(const NandScenario& scenario, Clock& clock);

  const PartDescription& part() const { return part_; }
  const NandGeometry& geometry() const { return part_.geometry; }
  const NandTiming& timing() const { return timing_; }

  // Chip commands, each to one fitted bank. `page` counts from page 0 of the bank, `column` from the first
  // main byte (the spare area starts at column main_bytes). Erase and program return false when the chip
  // reports a failure; the failure then also shows in the read-status answer until the next operation.
  void reset(unsigned bank);
  std::uint32_t read_id(unsigned bank);
  std::uint8_t read_status(unsigned bank, bool write_protected);
  bool erase(unsigned bank, std::uint32_t block, bool write_protected);
  bool program(unsigned bank, std::uint32_t page, std::uint32_t column, const std::uint8_t* data,
               std::uint32_t len, bool write_protected);
  void read(unsigned bank, std::uint32_t page, std::uint32_t column, std::uint8_t* out, std::uint32_t len);

  // Storage as it is, without time, faults or counters; blocks numbered over all banks.
  std::vector<std::uint8_t> peek(std::uint32_t block, std::uint32_t page) const;  // main bytes, then spare
  void poke(std::uint32_t block, std::uint32_t page, std::uint32_t column, const std::vector<std::uint8_t>& bytes);

  const OpTotals& totals(NandOp op) const { return totals_[static_cast<std::size_t>(op)]; }
  std::uint64_t busy_ns() const;
  std::uint32_t erase_count(std::uint32_t block) const { return erases_.at(block); }
  std::uint32_t programs_since_erase(std::uint32_t block, std::uint32_t page) const;
  std::uint64_t write_protect_refusals() const { return wp_refusals_; }
  const std::vector<std::uint32_t>& factory_bad_blocks() const { return factory_bad_; }
  std::uint64_t factory_bad_erases() const { return factory_bad_erases_; }  // the firmware should never
  const std::vector<FiredFault>& fired() const { return fired_; }
  const std::vector<PartialProgramViolation>& partial_program_violations() const { return violations_; }

  // Raw dump: every page of every bank, its main bytes followed by its spare bytes, never-written pages
  // as 0xFF. Loading refuses (std::runtime_error) a file whose size does not fit the part; saving refuses
  // to replace an existing file of another size, and replaces a fitting one only once the new dump is
  // complete (see OutputFile). The factory-bad marks of the scenario hold after a load as well.
  void load_dump(const std::string& path);
  void save_dump(const std::string& path) const;
  void write_dump(OutputFile& out) const;  // the dump's bytes, into an output that the caller commits

 private:
  struct Block {
    std::vector<std::vector<std::uint8_t>> pages;  // empty: erased
    std::vector<std::uint32_t> programs;           // per page, since the last erase
  };
  struct CountedFault {
    Fault fault;
    std::uint32_t operations = 0;  // program fault: programs of its page so far
    bool spent = false;            // read flip once: has fired
  };

  std::uint32_t global_block(unsigned bank, std::uint32_t page) const;
  Block& block_data(std::uint32_t block);
  std::uint8_t* page_data(std::uint32_t block, std::uint32_t page);
  void mark_factory_bad();
  std::uint64_t next_random();
  bool draw(double rate);
  bool refuse_write_protected(unsigned bank);
  void busy(NandOp op, std::uint64_t ns, std::uint64_t bytes);
  void fire(FaultKind kind, std::uint32_t block, std::uint32_t page, std::string what, const std::string& spec);
  void check_bank(unsigned bank) const;

  PartDescription part_;
  NandTiming timing_;
  Clock& clock_;
  Clock::AccountId busy_account_;
  std::unordered_map<std::uint32_t, Block> blocks_;
  std::vector<std::uint32_t> erases_;
  std::array<bool, 4> failed_{};  // per bank: the last erase or program failed
  std::vector<std::uint32_t> factory_bad_;
  std::vector<CountedFault> erase_faults_, program_faults_, flips_;
  FaultRates rates_;
  std::uint64_t rng_;
  std::array<OpTotals, kNandOpCount> totals_{};
  std::uint64_t wp_refusals_ = 0;
  std::uint64_t factory_bad_erases_ = 0;
  std::vector<FiredFault> fired_;
  std::vector<PartialProgramViolation> violations_;
};

}  // namespace kf::sim
