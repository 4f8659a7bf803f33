// The emulated ARM1136 core (Unicorn) around the device models. Every virtual address range that the
// image's translation table leaves as fault is backed by plain memory in Unicorn's own map, so the guest
// table, not Unicorn, decides what faults; aborts arrive at the interrupt hook and are taken through the
// exception vectors here, as the core would take them.
#include "emu/machine.h"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>

namespace kf::emu {

namespace {

constexpr std::uint32_t kDeviceBase = sim::kDeviceBase;
constexpr std::uint32_t kDeviceSize = sim::kDeviceSize;
constexpr std::uint32_t kUnreachable = 0xFFFFFFFE;  // an odd address: never a PC in ARM state

// CPSR fields.
constexpr std::uint32_t kModeMask = 0x1F;
constexpr std::uint32_t kThumb = 1u << 5;
constexpr std::uint32_t kIrqMask = 1u << 7;
constexpr std::uint32_t kAbortMask = 1u << 8;
constexpr std::uint32_t kModeAbt = 0x17;
constexpr std::uint32_t kModeSvc = 0x13;
constexpr std::uint32_t kModeUnd = 0x1B;
// Bit 8 is set as well, so imprecise aborts are masked too.
constexpr std::uint32_t kHandOverCpsr = 0x1D3;  // supervisor mode, IRQ and FIQ masked

constexpr std::uint32_t kSctlrV = 1u << 13;
constexpr std::uint32_t kHighVectors = 0xFFFF0000;

// Exception vector offsets.
constexpr std::uint32_t kVecUndef = 0x04;
constexpr std::uint32_t kVecSvc = 0x08;
constexpr std::uint32_t kVecPabt = 0x0C;
constexpr std::uint32_t kVecDabt = 0x10;

// Unicorn interrupt numbers of the ARM target.
constexpr std::uint32_t kIntUdef = 1;
constexpr std::uint32_t kIntSwi = 2;
constexpr std::uint32_t kIntPabt = 3;
constexpr std::uint32_t kIntDabt = 4;
constexpr std::uint32_t kIntBkpt = 7;

// In ARM state PC reads as the instruction's address plus 8, so this instruction at address A
// jumps to the address stored at A + 0x20.
constexpr std::uint32_t kLdrPcPc18 = 0xE59FF018;  // ldr pc, [pc, #0x18]

const char* const kHandlers[] = {"undefined_instruction", "software_interrupt", "prefetch_abort", "data_abort",
                                 "not_used", "irq", "fiq"};

// Ranges that the translation table leaves as fault, backed so that the guest MMU raises the abort.
struct Backfill {
  std::uint32_t base;
  std::uint32_t size;
};
// The sizes add up to 0xD0000000 bytes. Unicorn refuses overlapping mappings, so these ranges must
// keep clear of both the DRAM at 0xC0000000 to 0xCFFFFFFF and the device range.
constexpr Backfill kBackfill[] = {
    {0x00000000, 0x60000000},
    {0x80000000, 0x40000000},
    {0xD0000000, 0x30000000},  // including the top megabyte with the high-vector and identity pages
};

// Turns a Unicorn error code into an exception whose message names the step that failed.
void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
}

}  // namespace

const char* stop_name(StopKind kind) {
  switch (kind) {
    case StopKind::done: return "done";
    case StopKind::returned: return "returned";
    case StopKind::exception: return "exception";
    case StopKind::budget: return "budget";
    case StopKind::fault: return "fault";
  }
  return "?";
}

// The end is computed in 64 bits so that a range at the top does not wrap: 16 bytes from
// 0xFFFFFFF0 end exactly at 2^32 and pass, 17 do not. A range that lies partly in the device
// window is refused as a whole.
bool plain_memory(std::uint32_t addr, std::uint64_t len) {
  const std::uint64_t end = std::uint64_t{addr} + len;
  return end <= (std::uint64_t{1} << 32) && (end <= kDeviceBase || addr >= std::uint64_t{kDeviceBase} + kDeviceSize);
}

std::string mode_name(std::uint32_t cpsr) {
  // Only the low five bits count, so 0x1D3 is "svc" whatever its flags and masks.
  switch (cpsr & kModeMask) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x17: return "abt";
    case 0x1B: return "und";
    case 0x1F: return "sys";
    default: return "invalid";
  }
}

// DRAM as the device models see it: the same host memory that backs the emulated DRAM.
class Machine::DramMemory final : public sim::Memory {
 public:
  explicit DramMemory(std::uint8_t* dram) : dram_(dram) {}
  // A read that is not wholly inside DRAM yields zeros and is counted instead of failing; a range
  // that crosses the end of DRAM gets no real bytes at all.
  void read(std::uint32_t addr, void* dst, std::size_t len) override {
    if (in_dram(addr, len)) {
      std::memcpy(dst, dram_ + (addr - kDramBase), len);
    } else {
      std::memset(dst, 0, len);
      ++outside_;
    }
  }
  // A write that is not wholly inside DRAM is dropped entirely and counted.
  void write(std::uint32_t addr, const void* src, std::size_t len) override {
    if (in_dram(addr, len)) {
      std::memcpy(dram_ + (addr - kDramBase), src, len);
    } else {
      ++outside_;
    }
  }
  bool holds(std::uint32_t addr, std::size_t len) const override { return in_dram(addr, len); }
  std::uint64_t outside() const { return outside_; }

 private:
  static bool in_dram(std::uint32_t addr, std::size_t len) {
    // The order of the tests matters: each one keeps the next subtraction from wrapping. Four
    // bytes at 0xCFFFFFFC fit, since 0x0FFFFFFC <= 0x0FFFFFFC; five do not.
    return addr >= kDramBase && len <= kDramSize && addr - kDramBase <= kDramSize - len;
  }
  std::uint8_t* dram_;
  std::uint64_t outside_ = 0;
};

// What the Unicorn callbacks and execute() tell each other. A callback notes here why the core has
// to stop, and execute() reads the notes once uc_emu_start has returned.
struct Machine::Hooks {
  Machine* m = nullptr;
  uc_hook block = 0, intr = 0, invalid = 0;
  Profile* profile = nullptr;
  std::uint64_t budget = 0;
  bool budget_hit = false;
  bool bkpt = false;
  bool invalid_insn = false;
  std::uint32_t stop_pc = 0;
  std::string fault;

  // The budget stays as it is, because execute() may restart the core several times within one
  // budget. stop_pc also stays, and is read only when a callback has just set it.
  void reset() {
    budget_hit = bkpt = invalid_insn = false;
    fault.clear();
  }
};

namespace {

std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
  auto* soc = static_cast<sim::Soc*>(user);
  // Unicorn passes the offset within the mapped range, while the bus takes full addresses.
  return soc->bus.read(kDeviceBase + static_cast<std::uint32_t>(offset), size);
}

void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
  auto* soc = static_cast<sim::Soc*>(user);
  soc->bus.write(kDeviceBase + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

}  // namespace

Machine::Machine(const std::string& image_path, const sim::Scenario& scenario)
    : image_(ElfImage::load(image_path, kDramBase, kDramSize)), hooks_(std::make_unique<Hooks>()) {
  // Both symbols are required: `done` marks the end of a run or call, `main` the point where
  // booting ends. An image without them is refused before host memory is reserved.
  done_addr_ = image_.address_of("done");
  main_addr_ = image_.address_of("main");

  // With MAP_NORESERVE, host pages are taken only when touched, so neither this nor the much
  // larger fault range costs its full size up front. Anonymous memory starts as zeros.
  void* dram = mmap(nullptr, kDramSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (dram == MAP_FAILED) throw std::runtime_error("emulator: cannot reserve DRAM");
  dram_ = static_cast<std::uint8_t*>(dram);
  for (const Backfill& b : kBackfill) backfill_size_ += b.size;
  void* fill = mmap(nullptr, backfill_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (fill == MAP_FAILED) throw std::runtime_error("emulator: cannot reserve the fault ranges");
  backfill_ = static_cast<std::uint8_t*>(fill);

  // DramMemory and Unicorn's DRAM mapping share one host pointer, so what a device model writes is
  // at once what the guest reads. The Soc is built on a reference to this object, which therefore
  // has to exist first.
  memory_ = std::make_unique<DramMemory>(dram_);
  soc_ = std::make_unique<sim::Soc>(*memory_, scenario);

  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "uc_open");
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_1136), "cpu model");
  check(uc_mem_map_ptr(uc_, kDramBase, kDramSize, UC_PROT_ALL, dram_), "map DRAM");
  std::size_t off = 0;
  for (const Backfill& b : kBackfill) {
    check(uc_mem_map_ptr(uc_, b.base, b.size, UC_PROT_ALL, backfill_ + off), "map fault range");
    off += b.size;
  }
  check(uc_mmio_map(uc_, kDeviceBase, kDeviceSize, mmio_read, soc_.get(), mmio_write, soc_.get()), "map devices");

  hooks_->m = this;
  check(uc_hook_add(
            uc_, &hooks_->block, UC_HOOK_BLOCK,
            reinterpret_cast<void*>(+[](uc_engine* uc, std::uint64_t addr, std::uint32_t size, void* user) {
              auto* h = static_cast<Hooks*>(user);
              // ARM instructions are four bytes long, so a block of 32 bytes counts as 8. The
              // whole block is counted on entry, even if an abort leaves it early.
              const std::uint64_t n = size / 4;
              if (h->profile) h->profile->block(static_cast<std::uint32_t>(addr), n, uc);
              h->m->instructions_ += n;
              // Device time moves only with executed blocks, by a fixed amount per instruction, so
              // it does not depend on the host's speed.
              h->m->soc_->clock.advance(n * kInstructionNs);
              // Tested once per block, so the count can pass the budget: at 96 of 100, a block of
              // 8 brings it to 104 and stops the core.
              if (h->m->instructions_ >= h->budget) {
                h->budget_hit = true;
                uc_emu_stop(uc);
              }
            }),
            hooks_.get(), 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &hooks_->intr, UC_HOOK_INTR,
                    reinterpret_cast<void*>(+[](uc_engine* uc, std::uint32_t intno, void* user) {
                      auto* h = static_cast<Hooks*>(user);
                      const std::uint32_t pc = h->m->reg(UC_ARM_REG_PC);
                      switch (intno) {
                        case kIntBkpt:
                          // A breakpoint stops the core instead of entering the guest's vectors.
                          // Its address is kept because execute() compares it with `done` to tell
                          // a normal end from a stop in a handler.
                          h->bkpt = true;
                          h->stop_pc = pc;
                          uc_emu_stop(uc);
                          break;
                        // The link register gets the value the architecture prescribes, which
                        // handlers subtract from to return: a data abort at 0xC0001000 leaves
                        // 0xC0001008, a prefetch abort or undefined instruction there 0xC0001004.
                        // For a software interrupt PC is passed unchanged, which counts on Unicorn
                        // having already moved it past the instruction.
                        case kIntDabt: h->m->take_exception(kModeAbt, kVecDabt, pc + 8); break;
                        case kIntPabt: h->m->take_exception(kModeAbt, kVecPabt, pc + 4); break;
                        case kIntSwi: h->m->take_exception(kModeSvc, kVecSvc, pc); break;
                        case kIntUdef: h->m->take_exception(kModeUnd, kVecUndef, pc + 4); break;
                        default:
                          h->fault = "unexpected interrupt " + std::to_string(intno);
                          h->stop_pc = pc;
                          uc_emu_stop(uc);
                          break;
                      }
                    }),
                    hooks_.get(), 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &hooks_->invalid, UC_HOOK_INSN_INVALID,
                    reinterpret_cast<void*>(+[](uc_engine*, void* user) -> bool {
                      // Returning false makes uc_emu_start give up; execute() then sees the flag
                      // and enters the undefined-instruction vector itself.
                      static_cast<Hooks*>(user)->invalid_insn = true;
                      return false;
                    }),
                    hooks_.get(), 1, 0),
        "invalid-instruction hook");

  write(image_.load_addr(), image_.bytes().data(), image_.bytes().size());
  install_host_vectors();
  set_reg(UC_ARM_REG_CPSR, kHandOverCpsr);
  set_reg(UC_ARM_REG_PC, image_.load_addr());
}

Machine::~Machine() {
  // The engine is closed first, since it still maps the two host ranges released after it.
  if (uc_) uc_close(uc_);
  if (dram_) munmap(dram_, kDramSize);
  if (backfill_) munmap(backfill_, backfill_size_);
}

// What the host leaves in the first 4 KiB of DRAM, which the high-vector page maps: each vector
// branches to the same vector of the image, so exceptions reach the image's own handlers.
void Machine::install_host_vectors() {
  // Each vector is a pair, an instruction and the address it loads 0x20 further on. For the data
  // abort (i = 4) the instruction at 0xC0000010 loads the word at 0xC0000030, which holds
  // load_addr + 0x10.
  for (std::uint32_t i = 0; i < 8; ++i) {
    write32(kDramBase + 4 * i, kLdrPcPc18);
    write32(kDramBase + 0x20 + 4 * i, image_.load_addr() + 4 * i);
  }
}

// Does what the core does on an exception: switches mode, saves the old CPSR and return address,
// and jumps to the vector. From user mode with CPSR 0x10 an abort gives 0x197, which is mode 0x17
// with IRQs and imprecise aborts masked. The FIQ mask keeps its value.
void Machine::take_exception(std::uint32_t mode, std::uint32_t vector, std::uint32_t lr) {
  const std::uint32_t old = reg(UC_ARM_REG_CPSR);
  std::uint32_t cpsr = (old & ~(kModeMask | kThumb)) | mode | kIrqMask;
  if (mode == kModeAbt) cpsr |= kAbortMask;
  // The mode has to change first. SPSR and LR are banked, so writing them earlier would hit the
  // interrupted mode's registers and destroy its LR.
  set_reg(UC_ARM_REG_CPSR, cpsr);
  set_reg(UC_ARM_REG_SPSR, old);
  set_reg(UC_ARM_REG_LR, lr);
  // CP15 register c1 is the control register; its V bit selects the high vectors, where a data
  // abort goes to 0xFFFF0010 instead of 0x10.
  const std::uint32_t base = (cp15(1, 0, 0, 0) & kSctlrV) ? kHighVectors : 0;
  set_reg(UC_ARM_REG_PC, base + vector);
}

// Runs the core until it reaches `until`, hits a breakpoint, spends the budget or fails, and
// reports which. `in_call` only changes how a breakpoint at `done` is named: returned for a call,
// done otherwise.
Stop Machine::execute(std::uint32_t begin, std::uint32_t until, std::uint64_t budget, bool in_call) {
  // instructions_ counts over the machine's whole life, so the limit is relative to its present
  // value. A budget too large to add becomes UINT64_MAX instead of wrapping to a small limit.
  hooks_->budget = budget > UINT64_MAX - instructions_ ? UINT64_MAX : instructions_ + budget;
  std::uint32_t pc = begin;
  for (;;) {
    hooks_->reset();
    const uc_err err = uc_emu_start(uc_, pc, until, 0, 0);
    Stop stop;
    stop.cpsr = reg(UC_ARM_REG_CPSR);
    stop.pc = reg(UC_ARM_REG_PC);
    // The callbacks' notes are examined before `err` and before the PC is compared with `until`,
    // because a stop they asked for need not show up as an error.
    if (hooks_->bkpt) {
      stop.pc = hooks_->stop_pc;
      if (stop.pc == done_addr_) {
        stop.kind = in_call ? StopKind::returned : StopKind::done;
      } else {
        stop.kind = StopKind::exception;
        // name_at matches exact addresses, so a handler is named only when the breakpoint is its
        // first instruction; elsewhere the stop is called "breakpoint".
        stop.handler = image_.name_at(stop.pc);
        if (stop.handler.empty()) stop.handler = "breakpoint";
      }
      return stop;
    }
    if (!hooks_->fault.empty()) {
      stop.kind = StopKind::fault;
      stop.detail = hooks_->fault;
      stop.pc = hooks_->stop_pc;
      return stop;
    }
    if (hooks_->budget_hit) {
      stop.kind = StopKind::budget;
      return stop;
    }
    // An undefined instruction belongs to the guest, so it is not a failure of the run: the
    // exception is entered by hand and the core resumes at the vector, within the same budget.
    if (err == UC_ERR_INSN_INVALID || hooks_->invalid_insn) {
      take_exception(kModeUnd, kVecUndef, stop.pc + 4);
      pc = reg(UC_ARM_REG_PC);
      continue;
    }
    if (err != UC_ERR_OK) {
      stop.kind = StopKind::fault;
      stop.detail = uc_strerror(err);
      return stop;
    }
    if (stop.pc == until) {
      stop.kind = StopKind::returned;
      return stop;
    }
    stop.kind = StopKind::fault;
    stop.detail = "the core stopped without a reason";
    return stop;
  }
}

// Not owned: the profile must outlive the runs it records. Null switches profiling off.
void Machine::set_profile(Profile* profile) { hooks_->profile = profile; }

// Continues from the current PC. No `until` address is ever reached here, so a run ends at a
// breakpoint, on the budget or with a fault.
Stop Machine::run(std::uint64_t budget) { return execute(reg(UC_ARM_REG_PC), kUnreachable, budget, false); }

// `returned` here means that main's first instruction was reached and has not yet run. SP and CPSR
// are saved at that moment as the starting state for each later call; any other stop leaves the
// machine unbooted.
Stop Machine::boot_to_main(std::uint64_t budget) {
  Stop stop = execute(reg(UC_ARM_REG_PC), main_addr_, budget, false);
  if (stop.kind == StopKind::returned) {
    booted_ = true;
    call_sp_ = reg(UC_ARM_REG_SP);
    call_cpsr_ = reg(UC_ARM_REG_CPSR);
  }
  return stop;
}

Stop Machine::call(const std::string& name, const std::vector<std::uint32_t>& args, std::uint32_t* ret,
                   std::uint64_t budget) {
  return call_addr(image_.routine_address(name), args, ret, budget);
}

Stop Machine::call_addr(std::uint32_t entry, const std::vector<std::uint32_t>& args, std::uint32_t* ret,
                        std::uint64_t budget) {
  if (args.size() > 6) throw std::runtime_error("a call takes at most six arguments");
  // The first call boots the image, with the full budget for the boot and again for the routine.
  // If main is not reached, the boot's stop is returned and the routine never starts.
  if (!booted_) {
    Stop boot = boot_to_main(budget);
    if (!booted_) return boot;
  }
  // Every call starts in the state main was entered in, even after a call that ended in a handler.
  set_reg(UC_ARM_REG_CPSR, call_cpsr_);
  static constexpr int kArgRegs[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
  // Arguments not given are passed as 0, so nothing is left over from an earlier call.
  for (std::size_t i = 0; i < 4; ++i) set_reg(kArgRegs[i], i < args.size() ? args[i] : 0);
  // The fifth and sixth arguments on the stack, which stays 8-byte aligned.
  const std::uint32_t sp = call_sp_ - 8;
  write32(sp, args.size() > 4 ? args[4] : 0);
  write32(sp + 4, args.size() > 5 ? args[5] : 0);
  // SP is banked, so this has to come after CPSR is restored, or it would set the stack of the
  // mode the last call ended in.
  set_reg(UC_ARM_REG_SP, sp);
  // The routine returns to `done`, which is also the `until` address below. Only registers are
  // reset between calls; what earlier calls left in memory stays.
  set_reg(UC_ARM_REG_LR, done_addr_);
  Stop stop = execute(entry, done_addr_, budget, true);
  // *ret is written only after a normal return, so on any other stop the caller must not read it
  // as a result.
  if (stop.kind == StopKind::returned && ret) *ret = reg(UC_ARM_REG_R0);
  if (stop.kind == StopKind::returned) set_reg(UC_ARM_REG_SP, call_sp_);
  return stop;
}

void Machine::read(std::uint32_t addr, void* dst, std::size_t len) {
  check(uc_mem_read(uc_, addr, dst, len), "memory read");
}

void Machine::write(std::uint32_t addr, const void* src, std::size_t len) {
  check(uc_mem_write(uc_, addr, src, len), "memory write");
  // Unicorn keeps translated code, so without this a write over instructions that have already run
  // would leave the old ones in effect.
  if (uc_) uc_ctl_remove_cache(uc_, addr, std::uint64_t{addr} + len);
}

std::uint32_t Machine::read32(std::uint32_t addr) {
  std::uint8_t b[4];
  read(addr, b, 4);
  // Assembled little-endian whatever the host's byte order. The top byte is widened first, because
  // shifting it as an int could reach the sign bit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}

void Machine::write32(std::uint32_t addr, std::uint32_t value) {
  const std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                             std::uint8_t(value >> 24)};
  write(addr, b, 4);
}

// Builds the whole block in host memory and writes it in one go, so the translated code is also
// dropped just once.
void Machine::fill(std::uint32_t addr, std::size_t len, std::uint8_t value) {
  std::vector<std::uint8_t> bytes(len, value);
  write(addr, bytes.data(), len);
}

// Banked registers such as SP, LR and SPSR are those of the mode the core is in at the time.
std::uint32_t Machine::reg(int uc_reg) {
  std::uint32_t v = 0;
  check(uc_reg_read(uc_, uc_reg, &v), "register read");
  return v;
}

void Machine::set_reg(int uc_reg, std::uint32_t value) { check(uc_reg_write(uc_, uc_reg, &value), "register write"); }

// The arguments are the fields of an MRC instruction in the order CRn, CRm, opc1, opc2, so (1, 0,
// 0, 0) reads the control register. The fields not set here stay zero through r{}.
std::uint32_t Machine::cp15(unsigned crn, unsigned crm, unsigned opc1, unsigned opc2) {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.crn = crn;
  r.crm = crm;
  r.opc1 = opc1;
  r.opc2 = opc2;
  check(uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r), "CP15 read");
  return static_cast<std::uint32_t>(r.val);
}

}  // namespace kf::emu
