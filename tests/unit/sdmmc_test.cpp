// SD/MMC host commands on the simulated SD hosts: device types and the flash-I/O select step, the host
// set-up, the timer-3 stopwatch, sdmmc_command's outcomes with their console lines and register order,
// and the readers of the card record.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bld/util.h"
#include "kf/io.h"
#include "kf/soc.h"
#include "kf_test/sd_fixture.h"
#include "kf_test/soc_fixture.h"
#include "sm/sdmmc.h"

namespace kf {
namespace {

using sim::SdHost;
using sim::SdKind;
using test::SdCardSpec;

constexpr std::uint64_t kMs = 1000000;
constexpr std::uint32_t kTimers = 0x7000B000;
constexpr std::uint32_t kTimer3Count = kTimers + 0x20;
constexpr std::uint32_t kTimerControl = kTimers + 0x30;

class Sdmmc : public test::SocTest {
 protected:
  explicit Sdmmc(const SdCardSpec& slot0 = {}) : SocTest(test::sd_board(slot0)) {
    sd_base = SD_HOST0_BASE;
    card = sdmmc_card_info{};
  }
  ~Sdmmc() override {
    sd_base = SD_HOST0_BASE;
    g_haladdr = 0;
  }
  // Host 0 chosen for type 3 and set up as identification starts: the card clock at 400 kHz / 256.
  void set_up_host() {
    ASSERT_EQ(sdmmc_select_host(SDMMC_TYPE_HOST0), 0);
    ASSERT_EQ(sdmmc_host_setup(), 0);
  }
  std::string console() const { return soc.uart.transcript(); }
  // The APB clock that both the timers and get_apb_bus_freq_hz give.
  void apb_at(std::uint32_t hz) {
    g_haladdr = HAL_OUTSIDE_BASE;
    const std::uint32_t core_hz = 2 * hz;
    host::install_outside_table([core_hz](std::uint32_t, std::uint32_t slot, std::uint32_t, std::uint32_t,
                                          std::uint32_t, std::uint32_t) { return slot == 0x278 ? core_hz : 0; });
    soc.timers.set_apb_hz(hz);
  }
};

// --- Device types, flash-I/O select, host set-up ---

TEST_F(Sdmmc, EachDeviceTypeChoosesItsHostAndFlashIoBitAndSetsTheSdDmaBits) {
  struct Case {
    std::uint32_t type;
    int result;
    std::uint32_t base;              // sd_base afterwards
    std::uint32_t fio_before, fio;   // flash I/O control
    std::uint32_t dma;               // flash I/O DMA control afterwards, from 0x00800000
  };
  const Case cases[] = {
      {3, 0, 0x60002000, 0x5, 0x4, 0x30800000},
      {4, 0, 0x6000C000, 0x5, 0x4, 0x30800000},
      {11, 0, 0x60002000, 0x4, 0x5, 0x30800000},
      {5, -1, 0x12345678, 0x5, 0x5, 0x00800000},  // nothing changes
      {0, -1, 0x12345678, 0x4, 0x4, 0x00800000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sd_base = 0x12345678;
    writel(FIO_CTR, c.fio_before);
    writel(FIO_DMACTR, 0x00800000);
    EXPECT_EQ(sdmmc_select_host(c.type), c.result);
    EXPECT_EQ(sd_base, c.base);
    EXPECT_EQ(readl(FIO_CTR), c.fio);
    EXPECT_EQ(readl(FIO_DMACTR), c.dma);
    if (c.result == 0) {
      EXPECT_EQ(soc.sd[0].base_clock_hz(), SDMMC_IDENT_SD_HZ);
    }
  }
}

TEST_F(Sdmmc, TheSelectStepLeavesBit0AloneForATypeWithoutAnEntry) {
  for (std::uint32_t before : {0x0u, 0x1u}) {
    writel(FIO_CTR, before | 0x10);
    writel(FIO_DMACTR, 0);
    sdmmc_fio_select(7);
    EXPECT_EQ(readl(FIO_CTR), before | 0x10);
    EXPECT_EQ(readl(FIO_DMACTR), FIO_DMACTR_SD_BITS);
  }
}

class SdmmcCard : public Sdmmc {
 protected:
  SdmmcCard() : Sdmmc({SdKind::sdhc}) {}
};

TEST_F(SdmmcCard, HostSetUpPowersTheSlotAndRunsTheIdentificationClock) {
  set_up_host();
  const SdHost& h = soc.sd[0];
  EXPECT_EQ(h.reg(SdHost::kHostControl) >> 8 & 0xFF, 9u) << "power control";
  EXPECT_EQ(h.reg(SdHost::kClockControl) & 0xFFFF, 0x8005u);
  EXPECT_EQ(h.reg(SdHost::kClockControl) >> 16 & 0xFF, 0x0Eu) << "time-out control";
  EXPECT_EQ(h.card_clock_hz(), SDMMC_IDENT_SD_HZ / 256);
  EXPECT_EQ(h.reg(SdHost::kNormalStatusEnable), 0x01FF01CFu);
  EXPECT_EQ(h.reg(SdHost::kNormalSignalEnable), 0x01FF01CFu);
  EXPECT_TRUE(h.protocol_errors().empty());
}

TEST(SdmmcHostSetUp, AResetOrClockThatNeverSettlesEndsTheSetUpWithMinusOne) {
  struct Case {
    const char* name;
    SdCardSpec slot;
    std::uint32_t sd_divider;  // 0: the base clock stopped
  };
  const Case cases[] = {
      {"ResetAllStuck", {SdKind::sdhc, 0, {"reset-stuck:1"}}, 12},
      {"BaseClockStopped", {SdKind::sdhc}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SdBoard b(test::sd_board(c.slot));
    b.soc.rct.preset(sim::ClockTree::kSdDivider, c.sd_divider);
    sd_base = SD_HOST0_BASE;
    const std::uint64_t begin = b.soc.clock.now_ns();
    EXPECT_EQ(sdmmc_host_setup(), -1);
    const std::uint64_t took = b.soc.clock.now_ns() - begin;
    EXPECT_GE(took, SDMMC_HOST_WAIT_MS * kMs);
    EXPECT_LE(took, SDMMC_HOST_WAIT_MS * kMs + 2 * kMs);
  }
}

// --- Stopwatch ---

TEST_F(Sdmmc, StopwatchRestartStopsTimer3LoadsAllOnesStartsItAndReadsTheStartBack) {
  soc.timers.preset(0x30, 0x0000A355);  // timers 1 and 2 running, timer 3's field and bits above set
  soc.bus.record_accesses(true);
  sdmmc_stopwatch sw;
  sdmmc_stopwatch_restart(&sw);
  const std::vector<sim::Access>& a = soc.bus.accesses();
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0], (sim::Access{kTimerControl, 4, false, 0x0000A355}));
  EXPECT_EQ(a[1], (sim::Access{kTimerControl, 4, true, 0x0000A055}));
  EXPECT_EQ(a[2], (sim::Access{kTimer3Count, 4, true, 0xFFFFFFFF}));
  EXPECT_EQ(a[3], (sim::Access{kTimers + 0x24, 4, true, 0xFFFFFFFF}));
  EXPECT_EQ(a[4], (sim::Access{kTimerControl, 4, false, 0x0000A055}));
  EXPECT_EQ(a[5], (sim::Access{kTimerControl, 4, true, 0x0000A555}));
  EXPECT_EQ(a[6].addr, kTimer3Count);
  EXPECT_FALSE(a[6].write);
  EXPECT_EQ(sw.last, a[6].value);
  EXPECT_EQ(sw.ticks, 0u);
}

TEST_F(Sdmmc, StopwatchMeasuresLimitsAtEveryApbClock) {
  struct Case {
    const char* name;
    std::uint32_t apb_hz, limit_ms;
    std::uint64_t step_ns;  // virtual time between two readings
  };
  const Case cases[] = {
      {"Default", 138000000, 1000, kMs / 4},
      {"NotAMultipleOf1kHz", 121500001, 250, kMs / 4},
      {"Under1kHz", 500, 7, kMs / 4},  // a cycle is 2 ms
      {"Slowest", 1, 3000, 100 * kMs},
      {"BeyondOneWrap", 250000000, 20480, 10 * kMs},  // the counter wraps after 17.2 s
      {"SeveralWraps", 2000000000, 5000, kMs},   // 2.1 s a wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apb_at(c.apb_hz);
    sdmmc_stopwatch sw;
    sdmmc_stopwatch_restart(&sw);
    const std::uint64_t begin = soc.clock.now_ns();
    const std::uint64_t give_up = 2 * (std::uint64_t{c.limit_ms} * kMs + c.step_ns) + 2000000000;
    while (sdmmc_stopwatch_ms(&sw) < c.limit_ms && soc.clock.now_ns() - begin < give_up) soc.clock.advance(c.step_ns);
    const std::uint64_t took = soc.clock.now_ns() - begin;
    const std::uint64_t cycle_ns = 1000000000ull / c.apb_hz;
    EXPECT_GE(took, std::uint64_t{c.limit_ms} * kMs);
    EXPECT_LE(took, std::uint64_t{c.limit_ms} * kMs + std::max(cycle_ns, kMs) + c.step_ns);
  }
}

TEST_F(Sdmmc, AMeasureBegunInsideAnotherLeavesTheOuterOneRunning) {
  sdmmc_stopwatch outer, inner;
  sdmmc_stopwatch_restart(&outer);
  soc.clock.advance(3 * kMs);
  sdmmc_stopwatch_begin(&inner);
  soc.clock.advance(2 * kMs);
  EXPECT_EQ(sdmmc_stopwatch_ms(&inner), 2u);
  EXPECT_EQ(sdmmc_stopwatch_ms(&outer), 5u);
}

// --- sdmmc_command ---

// Host 0 seen through a second window, in which the processor is held up for `stall_ns` right before its
// first status read after a command: the limit and the card's answer both pass meanwhile, so they land
// in the same poll.
class HeldUpHost : public sim::Device {
 public:
  static constexpr std::uint32_t kBase = 0x6000D000;
  HeldUpHost(SdHost& host, sim::Clock& clock, std::uint64_t stall_ns) : host_(host), clock_(clock), stall_ns_(stall_ns) {}
  const char* name() const override { return "held-up sd0"; }
  std::uint32_t read(std::uint32_t offset, unsigned width) override {
    if (armed_ && (offset & ~3u) == SdHost::kNormalStatus) {
      armed_ = false;
      clock_.advance(stall_ns_);
    }
    return host_.read(offset, width);
  }
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override {
    if (offset == SdHost::kCommand) armed_ = true;
    host_.write(offset, width, value);
  }

 private:
  SdHost& host_;
  sim::Clock& clock_;
  std::uint64_t stall_ns_;
  bool armed_ = false;
};

struct CommandCase {
  const char* name;
  SdCardSpec slot;
  std::uint16_t cmd;
  std::uint32_t arg, limit_ms;
  std::uint64_t stall_ns;  // 0: no hold-up
  bool cmd0_first;         // CMD0 goes out before, and its answer is taken
  int result;
  const char* console;
  std::uint64_t min_ms, max_ms;  // virtual time of the call
};

// At the identification clock (1562 Hz) CMD8 takes 67 ms to its answer, and 72 ms to its time-out
// error where the card does not answer.
const CommandCase kCommandCases[] = {
    {"Answered", {SdKind::sdhc}, 0x081A, 0x1AA, 1000, 0, false, 0, "", 66, 68},
    {"NoCard", {SdKind::none}, 0x081A, 0x1AA, 1000, 0, false, -2,
     "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n", 0, 1},
    {"NoAnswerIsACommandTimeoutError", {SdKind::sd1}, 0x081A, 0x1AA, 1000, 0, false, -2,
     "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n", 71, 73},
    {"BadCrc", {SdKind::sdhc, 0, {"cmd:8,crc"}}, 0x081A, 0x1AA, 1000, 0, false, -2,
     "sdmmc_command( 0x0000081a ) [ 0x00000002 , 0x00008001 ] failed\r\n", 66, 68},
    {"ResponseLaterThanTheLimit", {SdKind::sdhc}, 0x081A, 0x1AA, 20, 0, false, -1,
     "sdmmc_command( 0x0000081a ) timeout\r\n", 20, 22},
    {"CompleteInThePollThatReachesTheLimit", {SdKind::sdhc}, 0x081A, 0x1AA, 20, 100 * kMs, false, -1,
     "sdmmc_command( 0x0000081a ) timeout\r\n", 100, 101},
    {"LateResponseWithAnError", {SdKind::sdhc, 0, {"cmd:8,crc"}}, 0x081A, 0x1AA, 20, 100 * kMs, false, -2,
     "sdmmc_command( 0x0000081a ) timeout\r\n"
     "sdmmc_command( 0x0000081a ) [ 0x00000002 , 0x00008001 ] failed\r\n",
     100, 101},
    {"CommandLineHeldSinceTheLastCommand", {SdKind::sdhc, 0, {"inhibit-stuck:cmd"}}, 0x081A, 0x1AA, 1000, 0, true, -1,
     "sdmmc_command( 0x0000081a ) timeout\r\n", SDMMC_HOST_WAIT_MS, SDMMC_HOST_WAIT_MS + 1},
    {"CommandLineStuckAfterItsReset", {SdKind::sd1, 0, {"inhibit-stuck:cmd,after=1"}}, 0x081A, 0x1AA, 1000, 0, true, -2,
     "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n", SDMMC_HOST_WAIT_MS + 71,
     SDMMC_HOST_WAIT_MS + 73},
};

// The accesses from the last status poll on: N read, E read again, both acknowledged with what they read.
void expect_acknowledged(const std::vector<sim::Access>& all, std::uint32_t base) {
  const auto ack = std::find_if(all.rbegin(), all.rend(), [base](const sim::Access& a) {
    return a.write && a.addr == base + SD_NORMAL_STATUS;
  });
  ASSERT_NE(ack, all.rend()) << "Normal Interrupt Status never written";
  const auto at = static_cast<std::size_t>(all.rend() - ack) - 1;
  ASSERT_GE(at, 1u);
  ASSERT_LT(at + 2, all.size());
  EXPECT_EQ(all[at - 1], (sim::Access{base + SD_NORMAL_STATUS, 2, false, ack->value}));
  EXPECT_EQ(all[at].width, 2u);
  EXPECT_FALSE(all[at + 1].write);
  EXPECT_EQ(all[at + 1].addr, base + SD_ERROR_STATUS);
  EXPECT_EQ(all[at + 2], (sim::Access{base + SD_ERROR_STATUS, 2, true, all[at + 1].value}));
}

TEST(SdmmcCommand, OutcomesAgainstTheSdModel) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(c.name);
    test::SdBoard b(test::sd_board(c.slot));
    ASSERT_EQ(sdmmc_select_host(SDMMC_TYPE_HOST0), 0);
    ASSERT_EQ(sdmmc_host_setup(), 0);
    HeldUpHost held(b.soc.sd[0], b.soc.clock, c.stall_ns);
    if (c.stall_ns) {
      b.soc.bus.map(HeldUpHost::kBase, SdHost::kSize, held);
      sd_base = HeldUpHost::kBase;
    }
    if (c.cmd0_first) {
      ASSERT_EQ(sdmmc_command(SDMMC_CMD_GO_IDLE_STATE, 0, 1000), 0);
    }
    const std::size_t before = b.soc.uart.transcript().size();
    b.soc.bus.record_accesses(true);
    const std::uint64_t begin = b.soc.clock.now_ns();
    const int r = sdmmc_command(c.cmd, c.arg, c.limit_ms);
    const std::uint64_t took = b.soc.clock.now_ns() - begin;
    b.soc.bus.record_accesses(false);
    sd_base = SD_HOST0_BASE;

    EXPECT_EQ(r, c.result);
    EXPECT_EQ(b.soc.uart.transcript().substr(before), c.console);
    for (const sim::TimedEvent& e : b.soc.sd[0].protocol_errors()) ADD_FAILURE() << e.what;
    EXPECT_GE(took, c.min_ms * kMs);
    EXPECT_LT(took, c.max_ms * kMs);
    const std::uint32_t base = c.stall_ns ? HeldUpHost::kBase : SD_HOST0_BASE;
    expect_acknowledged(b.soc.bus.accesses(), base);
    const bool reset = std::any_of(b.soc.bus.accesses().begin(), b.soc.bus.accesses().end(), [base](const sim::Access& a) {
      return a.write && a.addr == base + SD_SOFTWARE_RESET;
    });
    EXPECT_EQ(reset, c.result == -2) << "the CMD line is reset on the error path alone";
    if (c.result == 0) {
      EXPECT_EQ(readl(SD_HOST0_BASE + SD_RESPONSE0), 0x1AAu) << "R7 echoes the argument";
    }
    if (c.result != -1) {  // the answer came before the acknowledgement
      EXPECT_EQ(readw(SD_HOST0_BASE + SD_NORMAL_STATUS), 0u);
      EXPECT_EQ(readw(SD_HOST0_BASE + SD_ERROR_STATUS), 0u);
    }
  }
}

// Short forms of the accesses of one command: sd+OFF for host 0's registers (of Present State the inhibit
// bits), t3, reload and tc for timer 3's count and reload and the timer control; the clock layer's reads
// for the APB clock and the console are left out.
std::vector<std::string> command_sequence(const std::vector<sim::Access>& all) {
  std::vector<std::string> out;
  for (const sim::Access& a : all) {
    char line[48];
    if (a.addr - SD_HOST0_BASE < 0x100) {
      const std::uint32_t off = a.addr - SD_HOST0_BASE;
      // Of Present State only the inhibit bits.
      const std::uint32_t v = off == SD_PRESENT_STATE ? a.value & 3 : a.value;
      std::snprintf(line, sizeof line, "%s%u sd+%02x %x", a.write ? "w" : "r", a.width * 8, off, v);
    } else if (a.addr == kTimer3Count) {
      std::snprintf(line, sizeof line, "%s t3", a.write ? "w" : "r");
    } else if (a.addr == kTimers + 0x24) {
      std::snprintf(line, sizeof line, "%s reload", a.write ? "w" : "r");
    } else if (a.addr == kTimerControl) {
      std::snprintf(line, sizeof line, "%s tc", a.write ? "w" : "r");
    } else {
      continue;
    }
    out.push_back(line);
  }
  return out;
}

TEST(SdmmcCommand, WaitsForTheCommandLineThenWritesAndPollsInTheirOrder) {
  test::SdBoard b(test::sd_board({SdKind::none}));
  ASSERT_EQ(sdmmc_select_host(SDMMC_TYPE_HOST0), 0);
  ASSERT_EQ(sdmmc_host_setup(), 0);
  b.soc.bus.record_accesses(true);
  EXPECT_EQ(sdmmc_command(0x081A, 0x1AA, 1000), -2);
  const std::vector<std::string> restart = {"r tc", "w tc", "w t3", "w reload", "r tc", "w tc", "r t3"};
  std::vector<std::string> want = restart;  // the wait for the command line
  want.insert(want.end(), {"r32 sd+24 0", "w32 sd+08 1aa", "w16 sd+0e 81a"});
  want.insert(want.end(), restart.begin(), restart.end());
  want.insert(want.end(), {"r16 sd+30 8000", "r16 sd+32 1", "r t3",                                 // the poll
                           "r16 sd+32 1",                                                           // E again
                           "r16 sd+30 8000", "w16 sd+30 8000", "r16 sd+32 1", "w16 sd+32 1",  // acknowledged
                           "w8 sd+2f 2"});                                                          // CMD line reset
  want.insert(want.end(), restart.begin(), restart.end());
  want.push_back("r32 sd+24 0");
  std::vector<std::string> got = command_sequence(b.soc.bus.accesses());
  EXPECT_EQ(got, want);
}

// --- The card record ---

TEST_F(Sdmmc, RespBitsReadFieldsOfTheLongResponseImage) {
  card.resp[0] = 0x400E0032;  // image bits 127..96
  card.resp[1] = 0x5B590000;  // 95..64
  card.resp[2] = 0x3B377F80;  // 63..32
  card.resp[3] = 0x0A404000;  // 31..0
  // Bit b of the image, counted the long way.
  const auto bit = [](unsigned b) { return b > 127 ? 0u : card.resp[3 - b / 32] >> (b % 32) & 1; };
  struct Case {
    std::uint32_t start, len;
  };
  const Case cases[] = {
      {48, 22},   // C_SIZE of CSD 2.0: word 2 bits 16..31 and word 1 bits 0..5
      {62, 12},   // C_SIZE of CSD 1.0 across words 2 and 1
      {47, 3},    // C_SIZE_MULT
      {80, 4},    // READ_BL_LEN
      {122, 4},   // SPEC_VERS
      {126, 2},   // CSD_STRUCTURE
      {0, 32},    // word 3 whole
      {96, 32},   // word 0 whole
      {40, 32},   // a 32-bit field across two words
      {8, 1},
      {120, 16},  // bits above 127 read as 0
      {128, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.len);
    std::uint32_t want = 0;
    for (unsigned i = 0; i < c.len; ++i) want |= bit(c.start + i) << i;
    EXPECT_EQ(sdmmc_resp_bits(c.start, c.len), want);
  }
  EXPECT_EQ(sdmmc_resp_bits(48, 22), 15159u) << "the C_SIZE of a 7,948,206,080-byte card";
}

TEST_F(Sdmmc, TotalSectorsAreTheLow32BitsOfTheCapacityIn512ByteSectors) {
  struct Case {
    std::uint64_t capacity;
    std::uint32_t sectors;
  };
  const Case cases[] = {
      {0, 0},
      {2147483648ull, 4194304},        // 2 GiB
      {7948206080ull, 15523840},       // SDHC with C_SIZE 15,159
      {4294967296ull * 512 + 1536, 3},  // 2 TiB and three sectors: the count wraps past 32 bits
  };
  for (const Case& c : cases) {
    card.capacity = c.capacity;
    EXPECT_EQ(sdmmc_get_total_sectors(), c.sectors) << c.capacity;
  }
}

TEST(SdmmcGlobals, StartValuesAndTheRecordsLayout) {
  EXPECT_EQ(sd_base, SD_HOST0_BASE);
  EXPECT_EQ(G_bld_mmc_rca, 1u);
  EXPECT_EQ(sector_mode, 0u);
  const std::uintptr_t ext = reinterpret_cast<std::uintptr_t>(card.ext_csd);
  EXPECT_EQ(ext % 32, 0u) << "cache-line aligned";
  EXPECT_EQ(ext >> 19, (ext + 511) >> 19) << "inside one 512 KB DMA window";
  EXPECT_EQ(offsetof(sdmmc_card_info, resp), 16u);
  EXPECT_EQ(offsetof(sdmmc_card_info, capacity), 32u);
  EXPECT_EQ(offsetof(sdmmc_card_info, type), 48u);
  EXPECT_EQ(offsetof(sdmmc_card_info, c_size_mult), 60u);
}

}  // namespace
}  // namespace kf
