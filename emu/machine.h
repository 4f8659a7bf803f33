// The simulated SoC with the real image on an emulated ARM1136 core: DRAM, the device range routed to
// the device models, guest exceptions taken through the vectors as the core takes them, and runs that
// end at a breakpoint, at the return of a called routine, or when the instruction budget is spent.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/profile.h"
#include "kf/sim/soc.h"

struct uc_struct;

namespace kf::emu {

inline constexpr std::uint64_t kDefaultBudget = 20'000'000'000ull;
inline constexpr std::uint64_t kInstructionNs = 4;  // virtual time per emulated instruction

enum class StopKind { done, returned, exception, budget, fault };

struct Stop {
  StopKind kind = StopKind::fault;
  std::string handler;  // the exception handler that stopped the run (kind == exception)
  std::string detail;   // what went wrong when kind == fault
  std::uint32_t pc = 0;
  std::uint32_t cpsr = 0;
};

const char* stop_name(StopKind kind);

// True when [addr, addr + len) is memory that a read leaves as it is (DRAM and the fault ranges behind
// plain memory): inside the 32-bit address space and clear of the device registers.
bool plain_memory(std::uint32_t addr, std::uint64_t len);
std::string mode_name(std::uint32_t cpsr);

class Machine {
 public:
  explicit Machine(const std::string& image_path, const sim::Scenario& scenario = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  sim::Soc& soc() { return *soc_; }
  const ElfImage& image() const { return image_; }

  // Runs the image from its first word until it stops.
  Stop run(std::uint64_t budget = kDefaultBudget);
  // Runs the reset code up to its call of main: translation, caches, zeroed data and GPIO defaults in
  // place. Calls then run in place of main.
  Stop boot_to_main(std::uint64_t budget = kDefaultBudget);
  // Calls a routine of the image with up to six arguments (the fifth and sixth on the stack); the
  // returned r0 is in *ret when the routine returned.
  Stop call(const std::string& name, const std::vector<std::uint32_t>& args, std::uint32_t* ret,
            std::uint64_t budget = kDefaultBudget);
  Stop call_addr(std::uint32_t entry, const std::vector<std::uint32_t>& args, std::uint32_t* ret,
                 std::uint64_t budget = kDefaultBudget);

  // Physical memory as the host sees it (DRAM and the backed fault ranges).
  void read(std::uint32_t addr, void* dst, std::size_t len);
  void write(std::uint32_t addr, const void* src, std::size_t len);
  std::uint32_t read32(std::uint32_t addr);
  void write32(std::uint32_t addr, std::uint32_t value);
  void fill(std::uint32_t addr, std::size_t len, std::uint8_t value);

  std::uint32_t reg(int uc_reg);
  void set_reg(int uc_reg, std::uint32_t value);
  std::uint32_t cp15(unsigned crn, unsigned crm, unsigned opc1, unsigned opc2);

  // Counts every block that runs from now on into the profile (none: no counting); the profile must
  // outlive the runs.
  void set_profile(Profile* profile);

  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t virtual_ns() const { return soc_->clock.now_ns(); }

 private:
  class DramMemory;
  struct Hooks;
  Stop execute(std::uint32_t begin, std::uint32_t until, std::uint64_t budget, bool in_call);
  void take_exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr);
  void install_host_vectors();

  ElfImage image_;
  std::uint8_t* dram_ = nullptr;
  std::uint8_t* backfill_ = nullptr;
  std::size_t backfill_size_ = 0;
  std::unique_ptr<DramMemory> memory_;
  std::unique_ptr<sim::Soc> soc_;
  uc_struct* uc_ = nullptr;
  std::unique_ptr<Hooks> hooks_;
  std::uint32_t done_addr_ = 0;
  std::uint32_t main_addr_ = 0;
  std::uint32_t call_sp_ = 0;
  std::uint32_t call_cpsr_ = 0;
  bool booted_ = false;
  std::uint64_t instructions_ = 0;
};

}  // namespace kf::emu
