// SD/MMC card identification against the SD models: every kind of card at two sizes, the mode presets,
// the retry paths with their clocks, widths and console lines, the relative addresses of MMC cards, and
// what a refused type or an empty slot leaves.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kf/io.h"
#include "kf_test/sdmmc_fixture.h"

namespace kf {
namespace {

using sim::SdHost;
using sim::SdKind;
using test::SdCardSpec;
using test::SdmmcBoard;

// Runs sdmmc_init() against a simulated host with a chosen card in its slot, then compares the
// driver's globals (card, sector_mode, sdmmc_ready and others) with the card model and with the
// commands, transfers and clocks the host recorded. The larger tests walk a table and build a new
// board for each row, so one card's state does not reach the next row. Console output is compared
// as a whole, so the expected strings list the failed commands in the order in which the driver
// sends them.
constexpr std::uint64_t kGiB = 1ull << 30;

// What the commands print that an SD 1.x card (no CMD8) and an MMC card (no CMD8, no CMD55) leave
// unanswered on the way to their path.
const std::string kNoCmd8 = "sdmmc_command( 0x0000081a ) [ 0x00000001 , 0x00008000 ] failed\r\n";
// The high byte of the printed command word is the command index: 0x37 is 55, as 0x08 is 8 in the
// line above.
const std::string kNoCmd55 = "sdmmc_command( 0x0000371a ) [ 0x00000001 , 0x00008000 ] failed\r\n";

// One card and the state a first, successful attempt must leave. The console text is not empty for
// older cards, because an unanswered probe is printed even though identification then goes on.
struct KindCase {
  const char* name;
  SdCardSpec slot;
  std::string console;
  // 1 when the card takes sector numbers as addresses, 0 when it takes byte offsets.
  std::uint32_t sector_mode;
  std::uint8_t host_control;  // SD 4-bit, eMMC 8-bit, MMC 3.x 1-bit
  std::uint32_t clock_hz;     // card.clock_hz: the data clock asked for
};

// The second value of a slot is its size in 512-byte sectors; without it the model uses its
// default. The 4 GiB SDSC row is the top of the CSD formula: (4095 + 1) * 2^(7 + 2) * 2^11 bytes =
// 2^32. The largest SDXC row has 0x3FFF00 * 1024 = 4,294,705,152 sectors, which still fits the
// 32-bit sector count. The eMMC rows show that addressing follows the size: 16 GiB uses sectors, 1
// GiB uses bytes.
const KindCase kKinds[] = {
    {"Sd1Default", {SdKind::sd1}, kNoCmd8, 0, 2, 24000000},
    {"Sd1TwoGiB", {SdKind::sd1, 2 * kGiB / 512}, kNoCmd8, 0, 2, 24000000},
    {"SdscDefault", {SdKind::sdsc}, "", 0, 2, 24000000},
    {"SdscFourGiB", {SdKind::sdsc, 4 * kGiB / 512}, "", 0, 2, 24000000},  // C_SIZE 4095, MULT 7, READ_BL_LEN 11
    {"SdhcCSize15159", {SdKind::sdhc}, "", 1, 2, 24000000},
    {"SdhcEightGiB", {SdKind::sdhc, 8 * kGiB / 512}, "", 1, 2, 24000000},
    {"SdxcDefault", {SdKind::sdxc}, "", 1, 2, 24000000},  // C_SIZE above 65,535
    {"SdxcLargest", {SdKind::sdxc, 0x3FFF00ull * 1024}, "", 1, 2, 24000000},
    {"Mmc3Default", {SdKind::mmc}, kNoCmd8 + kNoCmd55, 0, 0, 48000000},
    {"Mmc3TwoGiB", {SdKind::mmc, 2 * kGiB / 512}, kNoCmd8 + kNoCmd55, 0, 0, 48000000},
    {"EmmcDefault", {SdKind::emmc}, kNoCmd8 + kNoCmd55, 1, 8, 48000000},
    {"EmmcSixteenGiB", {SdKind::emmc, 16 * kGiB / 512}, kNoCmd8 + kNoCmd55, 1, 8, 48000000},
    {"EmmcOneGiBByteAddressed", {SdKind::emmc, kGiB / 512}, kNoCmd8 + kNoCmd55, 0, 8, 48000000},  // SEC_COUNT 0: the CSD's size
};

TEST(SdmmcInit, IdentifiesEveryKindOfCardWithItsModeCapacityWidthClockAndAddress) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    SdmmcBoard b(c.slot);
    const sim::SdCard& model = b.host().card();
    ASSERT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), 0) << b.console();
    EXPECT_EQ(b.console(), c.console);
    b.expect_no_protocol_errors();
    EXPECT_EQ(sector_mode, c.sector_mode);
    EXPECT_EQ(card.capacity, model.capacity_bytes());
    EXPECT_EQ(sdmmc_get_total_sectors(), static_cast<std::uint32_t>(model.sectors()));
    EXPECT_EQ(b.host().reg(SdHost::kHostControl) & 0xFF, c.host_control);
    EXPECT_EQ(card.clock_hz, c.clock_hz);
    EXPECT_EQ(b.host().card_clock_hz(), test::sd_clock_for(c.clock_hz)) << "the base clock undivided";
    EXPECT_EQ(card.rca, model.rca());
    EXPECT_EQ(card.is_mmc, model.is_mmc());
    EXPECT_EQ(card.attempts, 0u);
    EXPECT_EQ(card.type, SDMMC_TYPE_HOST0);
    EXPECT_EQ(sdmmc_ready, 1u);
    EXPECT_EQ(readw(SD_HOST0_BASE + SD_BLOCK_SIZE), SD_BLOCK_SIZE_512);
    // The read test: sector 0 alone, then sectors 0 and 1, into safe_buf (and EXT_CSD on eMMC).
    std::vector<std::pair<unsigned, std::uint32_t>> reads;
    for (const SdHost::TransferRecord& t : b.host().transfer_log()) {
      EXPECT_EQ(t.outcome, SdHost::TransferOutcome::complete);
      reads.emplace_back(t.command, t.blocks);
    }
    // CMD17 reads one block and CMD18 several. The eMMC's CMD8, which reads EXT_CSD, comes last,
    // so the bus width and clock have passed the read test before it.
    std::vector<std::pair<unsigned, std::uint32_t>> want = {{17, 1}, {18, 2}};
    if (model.kind() == SdKind::emmc) want.emplace_back(8, 1);
    EXPECT_EQ(reads, want);
    EXPECT_EQ(b.host().transfer_log()[0].sdma_start, test::dev_addr(safe_buf));
  }
}

// The host assigns an MMC card its address, while an SD card proposes its own. The driver takes
// the address from G_bld_mmc_rca and counts it up, so three calls use 1, 2 and 3 and leave 4 for
// the next.
TEST(SdmmcInit, MmcCardsTakeTheNextRelativeAddressAcrossCalls) {
  SdmmcBoard b({SdKind::mmc});
  for (std::uint32_t want : {1u, 2u, 3u}) {
    ASSERT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), 0);
    EXPECT_EQ(card.rca, want);
    EXPECT_EQ(b.host().card().rca(), want);
  }
  EXPECT_EQ(G_bld_mmc_rca, 4u);
}

TEST(SdmmcInit, ModesPresetTheAddressingAndWhereTheCardIsAsked) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    SdCardSpec slot;
    std::uint32_t sector_mode;
    std::vector<std::uint16_t> first;  // the first commands of the call
    // Bit 30 tells the card that the host handles high capacity: set in 0x40FF0000, clear in
    // 0x00FF0000. A 0 here means that no ACMD41 may be sent at all.
    std::uint32_t acmd41_arg;          // the first ACMD41's argument (SD)
  };
  using namespace test::sdcmd;
  // The byte-mode SD preset skips CMD8, and both MMC presets skip CMD8 and CMD55; the second CMD0
  // in their rows is the reset with which the MMC path begins.
  const Case cases[] = {
      {"AutoSdsc", SDMMC_MODE_AUTO, {SdKind::sdsc}, 0, {kCmd0, kCmd8, kCmd55, kAcmd41}, 0x40FF0000},
      {"AboveFourIsAuto", 9, {SdKind::sdhc}, 1, {kCmd0, kCmd8, kCmd55, kAcmd41}, 0x40FF0000},
      {"SdByteStraightIntoTheReadyLoop", SDMMC_MODE_SD_BYTE, {SdKind::sd1}, 0, {kCmd0, kCmd55, kAcmd41}, 0x00FF0000},
      {"SdSectorPresetsHcs", SDMMC_MODE_SD_SECTOR, {SdKind::sdhc}, 1, {kCmd0, kCmd8, kCmd55, kAcmd41}, 0x40FF0000},
      {"MmcByteStraightToTheMmcPath", SDMMC_MODE_MMC_BYTE, {SdKind::mmc}, 0, {kCmd0, kCmd0, kCmd1}, 0},
      {"MmcSector", SDMMC_MODE_MMC_SECTOR, {SdKind::emmc}, 1, {kCmd0, kCmd0, kCmd1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SdmmcBoard b(c.slot);
    ASSERT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, c.mode), 0) << b.console();
    EXPECT_EQ(sector_mode, c.sector_mode);
    std::vector<std::uint16_t> first = test::command_words(b.host());
    // Only the start of the log is compared, since identification goes on after it. A log that is
    // too short would be padded with zeros and fail, as no row ends on CMD0.
    first.resize(c.first.size());
    EXPECT_EQ(first, c.first);
    const auto& log = b.host().command_log();
    const auto acmd41 = std::find_if(log.begin(), log.end(), [](const SdHost::CommandRecord& r) { return r.word == kAcmd41; });
    if (c.acmd41_arg) {
      ASSERT_NE(acmd41, log.end());
      EXPECT_EQ(acmd41->arg, c.acmd41_arg);
    } else {
      EXPECT_EQ(acmd41, log.end());
    }
  }
}

TEST(SdmmcInit, EachCallStartsInByteModeWhateverTheLastCardWas) {
  sim::Scenario s;
  s.sd[0] = test::sd_slot({SdKind::sdhc});
  s.sd[1] = test::sd_slot({SdKind::mmc});
  SdmmcBoard b(s);
  ASSERT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), 0);
  EXPECT_EQ(sector_mode, 1u);
  // The SDHC card has left sector_mode at 1, so a value carried over from the first call would
  // show up here.
  ASSERT_EQ(sdmmc_init(SDMMC_TYPE_HOST1, SDMMC_MODE_AUTO), 0);
  EXPECT_EQ(sector_mode, 0u) << "the MMC card takes byte addresses";
  EXPECT_EQ(sd_base, SD_HOST1_BASE);
  b.expect_no_protocol_errors();
}

TEST(SdmmcInit, TheExtCsdBufferIsCleanedAndInvalidatedBeforeItsDmaAndInvalidatedAfter) {
  SdmmcBoard b({SdKind::emmc});
  ASSERT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), 0);
  const std::uint32_t ext = test::dev_addr(card.ext_csd);
  std::vector<cp15::Event> got;
  for (const cp15::Event& e : cp15::state().log) {
    // The subtraction is unsigned: an address below the buffer wraps to a huge value, so one
    // comparison checks both ends.
    if (e.value - ext < sizeof card.ext_csd) got.push_back(e);
  }
  std::vector<cp15::Event> want;
  // All lines are cleaned and invalidated in one pass before the second pass invalidates them; 512
  // bytes make 16 lines of 32 in each. A dirty line written back during the DMA would overwrite
  // the card's data, and a stale line left after it would hide that data from the CPU.
  for (cp15::Op op : {cp15::Op::clean_invalidate_dcache_line, cp15::Op::invalidate_dcache_line}) {
    for (std::uint32_t line = 0; line < sizeof card.ext_csd; line += 32) want.push_back({op, ext + line});
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(std::equal(card.ext_csd, card.ext_csd + 512, b.host().card().ext_csd().begin()));
}

// A card or host with a limit or an injected fault, and the state after the last attempt. The
// slot's values are the kind, the sectors (0 for the default), the faults, the data lines and the
// highest clock the card can follow.
struct RetryCase {
  const char* name;
  SdCardSpec slot;
  // -2 when a command of the last attempt went unanswered, -1 when the read test, the ready loop
  // or the host reset failed.
  int result;
  // Counts the failed attempts before the last one: 0 means the first worked, 3 means the fourth
  // was reached.
  unsigned attempts;          // card.attempts at the end
  // A failed read test lowers this by 2 MHz, even after the last attempt: four failures take 24
  // MHz to 16 MHz, although the last one ran at the 18 MHz step. A failed command or EXT_CSD read
  // leaves it unchanged.
  std::uint32_t clock_hz;     // card.clock_hz at the end
  std::uint32_t sd_clock_hz;  // the SD clock of the last attempt
  int host_control;           // -1: not looked at
  std::string console;
};

// These strings must stay above kRetries: objects at namespace scope that are built at run time
// are initialized in order of definition, and the table copies their contents.
const std::string kReadCrc = "sdmmc_read_sector() failed (0x00000020)\r\n";
const std::string kInitFail = "sdmmc init fail\r\n";
std::string times(unsigned n, const std::string& s) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) out += s;
  return out;
}

// The eMMC rows show that a failed read test and a failed EXT_CSD read both drop the bus from 8 to
// 4 bits, but only the first lowers the clock. The empty slot ends at 48 MHz because silence on
// CMD8 and CMD55 leads to the MMC path, where CMD1 then fails.
const RetryCase kRetries[] = {
    // 24 MHz and 22.08 MHz are above the card's 21 MHz; 20.44 MHz is not.
    {"SdBelow24MHzAtTheFirstStepThatWorks", {SdKind::sdhc, 0, {}, 0, 21000000}, 0, 2, 20000000,
     test::sd_clock_for(20000000), 2, times(2, kReadCrc)},
    {"EmmcOnFourLinesFallsBackFromEightToFourBit", {SdKind::emmc, 0, {}, 4}, 0, 1, 46000000,
     test::sd_clock_for(46000000), 2, kNoCmd8 + kNoCmd55 + kReadCrc + kNoCmd8 + kNoCmd55},
    // 50.18, 46 and 46 MHz (the divider's step for 44 MHz) are above the card's 45 MHz; 42.46 MHz is not.
    {"MmcBelow48MHzOnTheLastAttempt", {SdKind::mmc, 0, {}, 0, 45000000}, 0, 3, 42000000,
     test::sd_clock_for(42000000), 0, times(3, kNoCmd8 + kNoCmd55 + kReadCrc) + kNoCmd8 + kNoCmd55},
    {"ExtCsdErrorRetriesAtTheSameClockOnFourBit", {SdKind::emmc, 0, {"ext-csd:crc,times=1"}}, 0, 1, 48000000,
     test::sd_clock_for(48000000), 2,
     kNoCmd8 + kNoCmd55 + "mmc_send_ext_csd() failed (0x00000020)\r\n" + kNoCmd8 + kNoCmd55},
    {"ExtCsdNeverSentEndsAtTheHostsTimeOut", {SdKind::emmc, 0, {"ext-csd:timeout,times=1"}}, 0, 1, 48000000,
     test::sd_clock_for(48000000), 2,
     kNoCmd8 + kNoCmd55 + "mmc_send_ext_csd() failed (0x00000010)\r\n" + kNoCmd8 + kNoCmd55},
    // 24, 22, 20 and 18 MHz.
    {"EveryReadTestFails", {SdKind::sdhc, 0, {"read:0,crc"}}, -1, 3, 16000000, test::sd_clock_for(18000000), -1,
     times(4, kReadCrc) + kInitFail},
    {"EveryAttemptFailsItsCommand", {SdKind::sdhc, 0, {"cmd:2,timeout"}}, -2, 3, 24000000, SDMMC_IDENT_SD_HZ, -1,
     times(4, "sdmmc_command( 0x00000209 ) [ 0x00000001 , 0x00008000 ] failed\r\n") + kInitFail},
    {"EmptySlot", {SdKind::none}, -2, 3, 48000000, test::sd_clock_for(48000000), -1,
     times(4, kNoCmd8 + kNoCmd55 + "sdmmc_command( 0x00000102 ) [ 0x00000001 , 0x00008000 ] failed\r\n") + kInitFail},
    // CMD1 reply 1000 is the last the ready loop waits for.
    {"MmcReadyAtTheLastPass", {SdKind::mmc, 0, {"ocr-busy:999"}}, 0, 0, 48000000, test::sd_clock_for(48000000), 0,
     kNoCmd8 + kNoCmd55},
    {"MmcStillBusyAfter1000Passes", {SdKind::mmc, 0, {"ocr-busy:1000"}}, -1, 3, 48000000, test::sd_clock_for(48000000), -1,
     times(4, kNoCmd8 + kNoCmd55) + kInitFail},
    {"HostResetNeverClears", {SdKind::sdhc, 0, {"reset-stuck:1"}}, -1, 3, 24000000, SDMMC_IDENT_SD_HZ, -1, kInitFail},
};

TEST(SdmmcInit, RetriesUpToFourAttemptsWithTheClockAndWidthOfEach) {
  for (const RetryCase& c : kRetries) {
    SCOPED_TRACE(c.name);
    SdmmcBoard b(c.slot);
    EXPECT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), c.result);
    EXPECT_EQ(b.console(), c.console);
    EXPECT_EQ(card.attempts, c.attempts);
    EXPECT_EQ(card.clock_hz, c.clock_hz);
    EXPECT_EQ(b.host().base_clock_hz(), c.sd_clock_hz);
    // The width is compared only in rows that end in success; the failing rows carry -1.
    if (c.host_control >= 0) {
      EXPECT_EQ(b.host().reg(SdHost::kHostControl) & 0xFF, static_cast<unsigned>(c.host_control));
    }
    EXPECT_EQ(sdmmc_ready, c.result == 0 ? 1u : 0u);
    b.expect_no_protocol_errors();
  }
}

// With only four lines connected, the first attempt fails its 8-bit read test after it has used
// address 1. That address is not handed out again, so the retry gets 2.
TEST(SdmmcInit, TheSecondAttemptOfACallGivesAnMmcCardTheNextAddress) {
  SdmmcBoard b({SdKind::emmc, 0, {}, 4});
  ASSERT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), 0);
  EXPECT_EQ(card.rca, 2u);
  EXPECT_EQ(b.host().card().rca(), 2u);
}

TEST(SdmmcInit, AnotherTypeReturnsMinusOneHavingOnlyRestartedTimer3) {
  SdmmcBoard b({SdKind::sdhc});
  // Recording starts after the board is set up, so the list holds only the accesses of the call
  // below.
  b.soc.bus.record_accesses(true);
  EXPECT_EQ(sdmmc_init(5, SDMMC_MODE_AUTO), -1);
  for (const sim::Access& a : b.soc.bus.accesses()) {
    EXPECT_EQ(a.addr & 0xFFFFF000, 0x7000B000u) << "only the timer block: " << sim::describe(a);
  }
  // The loop above limits where the call may reach; this shows that the timer was in fact started.
  EXPECT_EQ(b.soc.timers.reg(sim::Timers::kControl) & 0xF00, 0x500u);
  EXPECT_EQ(b.console(), "");
  EXPECT_TRUE(b.host().command_log().empty());
}

}  // namespace
}  // namespace kf
