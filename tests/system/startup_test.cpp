// Start-up of the image on the emulated core: the head words, the memory layout, the state that the
// reset code leaves for main, and what faults under the translation table.
#include <gelf.h>
#include <libelf.h>
#include <fcntl.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

// Two sources of evidence are used: the fixture's machine m, whose memory, registers and symbols
// are inspected, and the ELF file on disk, which is read with libelf and objdump. The layout tests
// compare symbols with each other and with fixed addresses. The reset test fills memory with
// patterns before it boots, then looks at what main would find. The remaining tests place short
// instruction sequences with stub, run them through call_addr, and judge the translation table by
// the returned value or by the kind, handler and registers of the stop.
constexpr std::uint32_t kImageBase = 0xC0100000;
constexpr std::uint32_t kNop = 0xE1A00000;

using StartupTest = MachineTest;

TEST_F(StartupTest, HeadHoldsVectorsNopsAndTheTwoAddressWords) {
  EXPECT_EQ(m->image().load_addr(), kImageBase);
  // The host finds the result block and the command area at their fixed addresses through these words.
  EXPECT_EQ(m->read32(kImageBase + 0x40), 0xC1A20000u);
  EXPECT_EQ(m->read32(kImageBase + 0x50), 0xC1A30000u);
  EXPECT_EQ(sym("__kilnflash_result"), 0xC1A20000u);
  EXPECT_EQ(sym("__kilnflash_command"), 0xC1A30000u);
  // Offsets 0x40 and 0x50 are left out because they hold the two address words; the first 0x20
  // bytes are the vectors.
  for (std::uint32_t off : {0x20u, 0x24u, 0x28u, 0x2Cu, 0x30u, 0x34u, 0x38u, 0x3Cu, 0x44u, 0x48u, 0x4Cu, 0x54u,
                            0x58u, 0x5Cu}) {
    EXPECT_EQ(m->read32(kImageBase + off), kNop) << "offset " << off;
  }
  EXPECT_EQ(sym("reset"), kImageBase + 0x60);

  // Each vector loads the program counter from the handler table, in the order of the vectors.
  const char* handlers[8] = {"reset", "undefined_instruction", "software_interrupt", "prefetch_abort",
                             "data_abort", "not_used", "irq", "fiq"};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t w = m->read32(kImageBase + 4 * i);
    // The mask drops only the 12-bit immediate, so a load with a negative offset fails too. The
    // test stops here on a mismatch because the next step trusts those low bits as an offset.
    ASSERT_EQ(w & 0xFFFFF000u, 0xE59FF000u) << "vector " << i << " is not ldr pc, [pc, #imm]";
    // In ARM state the program counter reads as the instruction's address plus 8. For vector 2 an
    // immediate of 0x100 would give base + 8 + 8 + 0x100 = base + 0x110.
    const std::uint32_t literal = kImageBase + 4 * i + 8 + (w & 0xFFF);
    EXPECT_EQ(literal, sym("handler_table") + 4 * i);
    EXPECT_EQ(m->read32(literal), sym(handlers[i])) << handlers[i];
  }
  // done and the seven handlers are single breakpoint instructions behind the reset code.
  for (const char* h : {"done", "undefined_instruction", "software_interrupt", "prefetch_abort", "data_abort",
                        "not_used", "irq", "fiq"}) {
    EXPECT_EQ(m->read32(sym(h)), 0xE1200070u) << h;
  }
  EXPECT_EQ(m->read32(sym("firmware_start")), kImageBase);
}

TEST_F(StartupTest, MemoryBehindTheImageKeepsItsOrderAndAlignments) {
  const std::uint32_t bss = sym("__bss_start"), bss_end = sym("__bss_end");
  EXPECT_EQ(bss % 1024, 0u);
  EXPECT_GE(bss, sym("__data_end"));
  EXPECT_EQ(bss_end % 4, 0u);

  struct Area {
    const char* start;
    const char* end;
    std::uint32_t size;
  };
  const Area stacks[] = {{"__und_stack_start", "__und_stack_end", 0x100},
                         {"__abt_stack_start", "__abt_stack_end", 0x100},
                         {"__irq_stack_start", "__irq_stack_end", 0x2000},
                         {"__fiq_stack_start", "__fiq_stack_end", 0x100},
                         {"__svc_stack_start", "__svc_stack_end", 0x100},
                         {"__sys_stack_start", "__sys_stack_end", 0x8000}};
  std::uint32_t prev_end = sym("__und_stack_start");
  EXPECT_GE(prev_end, bss_end);
  // With the alignment check below, this pins the stacks to the first 32-byte boundary at or after
  // the end of bss: an end at 0x24 allows only 0x40, a gap of 28.
  EXPECT_LT(prev_end - bss_end, 32u);
  EXPECT_EQ(prev_end % 32, 0u);
  for (const Area& a : stacks) {
    // Each stack must begin exactly where the one before it ends, so the order of the array is
    // part of the check. The sizes add up to 0xA400 bytes.
    EXPECT_EQ(sym(a.start), prev_end) << a.start;
    EXPECT_EQ(sym(a.end) - sym(a.start), a.size) << a.start;
    prev_end = sym(a.end);
  }

  const std::uint32_t pt = sym("__pagetable_main");
  // A full ARM first-level table has 4096 entries of 4 bytes and must lie on a 16 KiB boundary.
  EXPECT_EQ(pt % 0x4000, 0u);
  EXPECT_GE(pt, prev_end);
  EXPECT_EQ(sym("__pagetable_hv"), pt + 0x4000);
  const std::uint32_t result = sym("__kilnflash_result");
  EXPECT_EQ(result % 0x10000, 0u);
  EXPECT_GE(result, pt + 0x4400);
  EXPECT_EQ(sym("__kilnflash_command"), result + 0x10000);
  // The buffer starts 0xE0000 after the result block: 0xC1A20000 + 0xE0000 = 0xC1B00000.
  EXPECT_EQ(sym("__bld_hugebuf"), result + 0x20000 + 0xC0000);
  EXPECT_EQ(m->read32(sym("g_hugebuf_addr")), sym("__bld_hugebuf"));

  // The loadable bytes run from the image base to the end of the initialised data.
  EXPECT_EQ(kImageBase + m->image().bytes().size(), sym("__data_end"));
}

struct ElfSection {
  std::string name;
  std::uint64_t size;
};

std::vector<ElfSection> sections_of(const std::string& path) {
  std::vector<ElfSection> out;
  // libelf requires the version handshake before elf_begin.
  elf_version(EV_CURRENT);
  const int fd = open(path.c_str(), O_RDONLY);
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  std::size_t shstrndx = 0;
  elf_getshdrstrndx(elf, &shstrndx);
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    gelf_getshdr(scn, &sh);
    // The name is copied into a std::string here, since elf_strptr points into storage that
    // elf_end releases.
    out.push_back({elf_strptr(elf, shstrndx, sh.sh_name), sh.sh_size});
  }
  elf_end(elf);
  close(fd);
  return out;
}

TEST(Image, HasNoConstructorsAndNoFloatingPointInstructions) {
  for (const ElfSection& s : sections_of(image_elf())) {
    // rfind with position 0 is a prefix test, so numbered sections such as .init_array.00100 are
    // caught as well.
    if (s.name.rfind(".init_array", 0) == 0 || s.name.rfind(".ctors", 0) == 0) {
      EXPECT_EQ(s.size, 0u) << s.name << " is not empty: a global constructor would never run";
    }
  }
  // The core has no FPU: the disassembly must not hold a single VFP instruction.
  const CommandResult dis = run_command("arm-none-eabi-objdump -d " + image_elf());
  ASSERT_EQ(dis.status, 0) << dis.out;
  const std::string& text = dis.out;
  // Without a known label in the text, an empty disassembly would pass every search below.
  ASSERT_NE(text.find("<reset>:"), std::string::npos);
  // The leading tab ties a match to the start of objdump's mnemonic column, and the open end lets
  // "\tvadd" also find vadd.f32.
  for (const char* mnemonic : {"\tvmov", "\tvldr", "\tvstr", "\tvadd", "\tvsub", "\tvmul", "\tvdiv", "\tvcvt",
                               "\tvcmp", "\tvmrs", "\tvmsr", "\tvpush", "\tvpop", "\tvldm", "\tvstm", "\tfmxr",
                               "\tfmrx", "\tvneg", "\tvabs", "\tvsqrt", "\tvfma", "\tvmla"}) {
    EXPECT_EQ(text.find(mnemonic), std::string::npos) << "VFP instruction" << mnemonic << " in the image";
  }
}

TEST_F(StartupTest, ResetCodeLeavesTranslationCachesAndZeroedDataForMain) {
  const std::uint32_t bss = sym("__bss_start"), bss_end = sym("__bss_end");
  const std::uint32_t stacks = sym("__und_stack_start"), stacks_end = sym("__sys_stack_end");
  // Nonzero bytes beforehand make the later zero count prove that the reset code did the clearing.
  m->fill(bss, bss_end - bss, 0xA5);
  m->fill(stacks, stacks_end - stacks, 0x5A);

  const emu::Stop stop = m->boot_to_main();
  ASSERT_EQ(stop.kind, emu::StopKind::returned) << stop.detail;
  EXPECT_EQ(stop.pc, sym("main"));

  std::vector<std::uint8_t> bytes(bss_end - bss);
  m->read(bss, bytes.data(), bytes.size());
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
  // Stacks are not cleared; only the system stack is in use when main is called, and only its top.
  bytes.resize(stacks_end - stacks - 0x100);
  // This covers 0xA400 - 0x100 = 0xA300 bytes. It relies on the system stack being the last one,
  // so that the skipped 0x100 bytes are its top.
  m->read(stacks, bytes.data(), bytes.size());
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0x5A), static_cast<long>(bytes.size()));

  const std::uint32_t sctlr = m->cp15(1, 0, 0, 0);
  // Among these, bit 0 is the MMU, bits 2 and 12 are the data and instruction caches, and bit 13
  // moves the vectors to 0xFFFF0000.
  for (unsigned bit : {0u, 2u, 3u, 9u, 12u, 13u}) EXPECT_TRUE(sctlr >> bit & 1) << "control bit " << bit;
  for (unsigned bit : {8u, 23u}) EXPECT_FALSE(sctlr >> bit & 1) << "control bit " << bit;
  EXPECT_EQ(m->cp15(2, 0, 0, 0), sym("__pagetable_main"));
  // The value 1 makes domain 0 a client, whose accesses are checked against the page permissions.
  // A manager, value 3, would bypass them and the write to a read-only page would not fault.
  EXPECT_EQ(m->cp15(3, 0, 0, 0), 1u);

  const std::uint32_t cpsr = m->reg(UC_ARM_REG_CPSR);
  EXPECT_EQ(cpsr & 0x1F, 0x1Fu) << "main runs in system mode";
  EXPECT_EQ(cpsr & 0xC0, 0xC0u) << "interrupt masks stay as the host set them";
  EXPECT_EQ(m->reg(UC_ARM_REG_SP), sym("__sys_stack_end"));

  // GPIO defaults are loaded before main.
  EXPECT_EQ(m->soc().gpio[1].reg(0x18), 0xFFFFF2FFu);
  EXPECT_TRUE(m->soc().bus.unclaimed().empty()) << m->soc().bus.describe_unclaimed();
}

TEST_F(StartupTest, HighVectorPageReadsDramAndIdentityPageIsUsable) {
  const std::uint32_t load = stub({kLdrR0R0, kBxLr});
  std::uint32_t v = 0;
  m->write32(0xC0000ABC, 0x13572468);
  // The word was written at 0xC0000ABC and is read at the same page offset under 0xFFFF0000, which
  // shows that the high page is backed by the first page of DRAM.
  ASSERT_EQ(m->call_addr(load, {0xFFFF0ABC}, &v).kind, emu::StopKind::returned);
  EXPECT_EQ(v, 0x13572468u);

  const std::uint32_t store = stub({kStrR1R0, kLdrR0R0, kBxLr}, 1);
  ASSERT_EQ(m->call_addr(store, {0xFFFE0010, 0xCAFEF00D}, &v).kind, emu::StopKind::returned);
  EXPECT_EQ(v, 0xCAFEF00Du);
}

TEST_F(StartupTest, EveryFaultingRangeTakesTheDataAbortVector) {
  const std::uint32_t load = stub({kLdrR0R0, kBxLr});
  const std::uint32_t store = stub({kStrR1R0, kBxLr}, 1);
  struct Case {
    std::uint32_t addr;
    bool write;
  };
  // The addresses probe the edges of the unmapped ranges, for example 0x80000000 and 0xBFFFFFFC.
  // The page at 0xFFFF0000 appears only with writes, because reads from it succeed.
  const Case cases[] = {{0xFFFF0000, true},  {0xFFFF0FFC, true},  {0x00000000, false}, {0x5FFFFFFC, true},
                        {0x80000000, false}, {0xBFFFFFFC, true},  {0xD0000000, false}, {0xFFEFFFFC, true},
                        {0xFFF00000, false}, {0xFFFD0000, true},  {0xFFFF1000, false}, {0xFFFFF000, true}};
  for (const Case& c : cases) {
    std::uint32_t v = 0;
    // The load sequence ignores r1, so the same two arguments serve both directions.
    const emu::Stop s = m->call_addr(c.write ? store : load, {c.addr, 0x1234}, &v);
    EXPECT_EQ(s.kind, emu::StopKind::exception) << std::hex << c.addr;
    EXPECT_EQ(s.handler, "data_abort") << std::hex << c.addr;
    EXPECT_EQ(s.pc, sym("data_abort"));
    EXPECT_EQ(s.cpsr & 0x1F, 0x17u) << "abort mode";
    // The access is the first instruction of either sequence, so the sequence's own address is the
    // address of the access.
    EXPECT_EQ(m->reg(UC_ARM_REG_LR), (c.write ? store : load) + 8) << "LR of a data abort is the access + 8";
  }
  // The host's high-vector page content is untouched by the faulting writes.
  EXPECT_EQ(m->read32(0xC0000000), 0xE59FF018u);
}

TEST_F(StartupTest, BranchIntoAFaultRangeAndUndefinedInstructionsReachTheirHandlers) {
  const std::uint32_t jump = stub({kBxR0});
  std::uint32_t v = 0;
  // Bit 0 of the target is clear, so bx stays in ARM state and the abort comes from the
  // instruction fetch itself.
  emu::Stop s = m->call_addr(jump, {0x90000000}, &v);
  EXPECT_EQ(s.handler, "prefetch_abort");

  const std::uint32_t vfp = stub({0xEE300A00 /* vadd.f32 s0, s0, s0 */, kBxLr}, 1);
  s = m->call_addr(vfp, {}, &v);
  EXPECT_EQ(s.kind, emu::StopKind::exception);
  EXPECT_EQ(s.handler, "undefined_instruction");

  const std::uint32_t swi = stub({0xEF000000 /* svc 0 */, kBxLr}, 2);
  s = m->call_addr(swi, {}, &v);
  EXPECT_EQ(s.handler, "software_interrupt");

  // After a call that ended in a handler the next call still runs normally.
  const std::uint32_t load = stub({kLdrR0R0, kBxLr}, 3);
  // This address lies below 0xD0000000, where the faulting range begins, so the load must succeed.
  m->write32(0xC8001000, 77);
  EXPECT_EQ(m->call_addr(load, {0xC8001000}, &v).kind, emu::StopKind::returned);
  EXPECT_EQ(v, 77u);
}

TEST_F(StartupTest, ARunawayLoopEndsOnTheInstructionBudget) {
  std::uint32_t v = 0;
  // The branch to itself never returns, so only the limit of 1,000,000 passed here can end the
  // call.
  const emu::Stop s = m->call_addr(stub({kBSelf}), {}, &v, 1'000'000);
  EXPECT_EQ(s.kind, emu::StopKind::budget);
}

TEST_F(StartupTest, CallsPassSixArgumentsAsTheProcedureCallStandardDoes) {
  // r0 = r0 + r1 + r2 + r3 + [sp] + [sp, #4]
  const std::uint32_t sum = stub({0xE0800001, 0xE0800002, 0xE0800003, 0xE59DC000, 0xE080000C, 0xE59DC004,
                                  0xE080000C, kBxLr});
  std::uint32_t v = 0;
  // Each argument fills its own decimal digit, so the sum shows which one was lost: without the
  // sixth, read from [sp, #4], it would be 54321.
  ASSERT_EQ(m->call_addr(sum, {1, 20, 300, 4000, 50000, 600000}, &v).kind, emu::StopKind::returned);
  EXPECT_EQ(v, 654321u);
}

}  // namespace
}  // namespace kf::test
