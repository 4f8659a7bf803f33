// Board support in the image on the emulated core: the interrupt-mask routines on the real status
// register, the call into an outside routine table, and the console routines as the ARM build runs them.
#include <unicorn/unicorn.h>

#include <cstring>
#include <string>

#include "kf/sim/uart.h"
#include "kf_test/machine_fixture.h"

namespace kf::test {
namespace {

constexpr std::uint32_t kIrqMask = 0x80, kFiqMask = 0x40;

class BoardSupportOnCore : public MachineTest {
 protected:
  static constexpr std::uint32_t kDataArea = 0xC8100000;

  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_EQ(m->boot_to_main().kind, emu::StopKind::returned);
  }

  std::uint32_t call(const char* name, std::vector<std::uint32_t> args = {}) {
    std::uint32_t ret = 0;
    const emu::Stop s = m->call(name, args, &ret);
    EXPECT_EQ(s.kind, emu::StopKind::returned) << name << ": " << emu::stop_name(s.kind) << " " << s.detail;
    return ret;
  }

  // The status register as a routine leaves it: a stub calls the routine, then returns the CPSR.
  std::uint32_t cpsr_after(const char* name) {
    const std::uint32_t stub_at = stub({0xE92D4010,                       // push {r4, lr}
                                        0xE12FFF30,                       // blx r0
                                        0xE10F0000,                       // mrs r0, cpsr
                                        0xE8BD8010},                      // pop {r4, pc}
                                       2);
    std::uint32_t ret = 0;
    EXPECT_EQ(m->call_addr(stub_at, {sym(name)}, &ret).kind, emu::StopKind::returned) << name;
    return ret;
  }

  std::string transcript() const { return m->soc().uart.transcript(); }
};

TEST_F(BoardSupportOnCore, InterruptMaskRoutinesWriteTheStatusRegister) {
  // Each call starts in the state main was entered in.
  const std::uint32_t masked = cpsr_after("disable_interrupts");
  EXPECT_EQ(masked & (kIrqMask | kFiqMask), kIrqMask | kFiqMask);
  const std::uint32_t unmasked = cpsr_after("enable_interrupts");
  EXPECT_EQ(unmasked, masked & ~kIrqMask) << "only the IRQ mask changes; the FIQ mask and the mode stay";
}

TEST_F(BoardSupportOnCore, OutsideTableRouteCallsBasePlusTheSlotWordWithFourArguments) {
  // Map 0xFEE00000 onto a DRAM section for this test (the image leaves it unmapped) and flush the TLB.
  constexpr std::uint32_t kTablePhys = 0xC8400000;
  m->write32(sym("__pagetable_main") + (0xFEE00000 >> 20) * 4, kTablePhys | 0xC0E);
  std::uint32_t ret = 0;
  ASSERT_EQ(m->call_addr(stub({0xEE080F17 /* mcr p15, 0, r0, c8, c7, 0 */, kBxLr}, 3), {}, &ret).kind,
            emu::StopKind::returned);
  // The SD clock setter's slot points at a routine that returns r0 + 2 x r1 + 3 x r2 + 4 x r3.
  const std::uint32_t routine = stub({0xE0800081,  // add r0, r0, r1, lsl #1
                                      0xE0822082,  // add r2, r2, r2, lsl #1
                                      0xE0800002,  // add r0, r0, r2
                                      0xE0800103,  // add r0, r0, r3, lsl #2
                                      kBxLr},
                                     4);
  m->write32(kTablePhys + 0x470, routine - 0xFEE00000);
  m->write32(sym("g_haladdr"), 0xFEE00000);
  EXPECT_EQ(call("rct_set_sd_pll", {48000000}), 48000000u);
  m->write32(sym("g_haladdr"), 0);
  EXPECT_EQ(call("rct_set_sd_pll", {48000000}), 0u) << "the built-in clock layer again";
}

TEST_F(BoardSupportOnCore, ConsoleInitAndOutputFormats) {
  call("uart_init");
  EXPECT_EQ(m->soc().uart.divisor(), 13u);
  EXPECT_EQ(m->soc().uart.line_control(), 0x03);
  call("uart_putdec", {1000000000});
  call("uart_putdec", {1000000001});
  call("uart_putdec", {0});
  call("uart_puthex", {0x12AB34CD});
  call("uart_putbyte", {0x1C7});
  const char text[] = " ok\r\n";
  m->write(kDataArea, text, sizeof text);
  EXPECT_EQ(call("uart_putstr", {kDataArea}), 5u);
  EXPECT_EQ(call("uart_putstr", {0}), 0u);
  EXPECT_EQ(transcript(), "1000000000?012ab34cdc7 ok\r\n");
}

TEST_F(BoardSupportOnCore, GetcmdEditsTheLineInGuestMemory) {
  m->soc().uart.queue_input("ab\bc\r");
  m->fill(kDataArea, 16, '#');
  EXPECT_EQ(call("uart_getcmd", {kDataArea, 16, 0}), 2u);
  char line[4] = {};
  m->read(kDataArea, line, sizeof line);
  EXPECT_EQ(std::string(line, 4), std::string("ac\0#", 4));
  EXPECT_EQ(transcript(), "ab\b \bc\r\n");
}

}  // namespace
}  // namespace kf::test
