// The SD host controller model through the bus: status registers and their enables, software resets,
// clocks, the empty slot, polling on virtual time, SDMA with its buffer boundary, Auto CMD12, the
// inhibits, and the transfers it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kf_test/sd_fixture.h"

namespace kf::test {
namespace {

using H = SdHost;

// One write of `width` bytes at `offset` from the host's base, and what both status registers read
// afterwards. Offset 0x30 is the normal status and 0x32 the error status, so a 4-byte write at
// 0x30 covers both.
struct StatusCase {
  const char* name;
  unsigned width;
  std::uint32_t offset, value;
  std::uint16_t normal, error;  // what the registers read afterwards
};

// The state before each write: Command Complete of CMD0 and the command time-out of CMD8 on an SD 1.x card.
const StatusCase kStatusCases[] = {
    {"ZerosClearNothing", 2, 0x30, 0x0000, 0x8001, 0x0001},
    {"Bit15IsNotWritable", 2, 0x30, 0x8000, 0x8001, 0x0001},
    {"CommandCompleteClearsAlone", 2, 0x30, 0x0001, 0x8000, 0x0001},
    {"Word30WithZeroUpperHalfLeavesErrors", 4, 0x30, 0x00000001, 0x8000, 0x0001},
    {"ErrorClearedDropsBit15", 2, 0x32, 0x0001, 0x0001, 0x0000},
    {"WordClearsBoth", 4, 0x30, 0x00010001, 0x0000, 0x0000},
    {"ByteOfTheErrorStatus", 1, 0x32, 0x01, 0x0001, 0x0000},
};

// Builds a new board for each row, because the write under test destroys the starting state. In
// WordClearsBoth, 0x00010001 clears Command Complete in the lower half and the time-out in the
// upper half. Bit 15 then falls by itself because no error is left. Writing 0x8000 directly
// changes nothing.
TEST(SdHostStatus, WriteOneToClearWithBit15DerivedFromTheErrorStatus) {
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.name);
    SdBoard b(sd_board({sim::SdKind::sd1}));
    SdHandDriver d(b.soc, 0);
    d.power_up();
    d.w32(H::kArgument, 0);
    d.w16(H::kCommand, sdcmd::kCmd0);
    // CMD0 must have finished before CMD8 is written, since a command written while Command
    // Inhibit is set is dropped.
    ASSERT_TRUE(d.wait(H::kNormalStatus, 2, [](std::uint32_t v) { return v & H::kNisCommandComplete; }));
    d.w16(H::kCommand, sdcmd::kCmd8);  // SD 1.x: no answer
    ASSERT_TRUE(d.wait(H::kErrorStatus, 2, [](std::uint32_t v) { return v != 0; }));
    // Bit 0 is left from CMD0 and bit 15 comes from CMD8's time-out. Without both standing, the
    // rows that clear nothing or only one of them would prove little.
    ASSERT_EQ(d.r16(H::kNormalStatus), 0x8001u);
    b.soc.bus.write(H::kBases[0] + c.offset, c.width, c.value);
    EXPECT_EQ(d.r16(H::kNormalStatus), c.normal);
    EXPECT_EQ(d.r16(H::kErrorStatus), c.error);
    // A 32-bit read returns the error status in the upper half. CommandCompleteClearsAlone, for
    // example, reads 0x00018000.
    EXPECT_EQ(d.r32(H::kNormalStatus), std::uint32_t{c.error} << 16 | c.normal);
  }
}

// The two enable masks in force when `command` is sent, and the status that may latch under them.
struct EnableCase {
  const char* name;
  std::uint16_t normal_enable, error_enable;
  std::uint16_t command;
  std::uint16_t normal, error;
};

// In ErrorMaskedLeavesBit15Clear the mask 0x01FE lacks bit 0, the bit of the command time-out.
// CMD8 still times out, but neither that bit nor the summary bit 15 appears. AllEnabled sends the
// same command with 0x01FF and reads 0x8000 and 0x0001.
const EnableCase kEnableCases[] = {
    {"AllEnabled", 0x01CF, 0x01FF, sdcmd::kCmd8, 0x8000, 0x0001},
    {"ErrorMaskedLeavesBit15Clear", 0x01CF, 0x01FE, sdcmd::kCmd8, 0x0000, 0x0000},
    {"CompleteMasked", 0x01CE, 0x01FF, sdcmd::kCmd0, 0x0000, 0x0000},
    {"CompleteEnabled", 0x0001, 0x0000, sdcmd::kCmd0, 0x0001, 0x0000},
};

TEST(SdHostStatus, StatusEnablesGateWhichEventsLatch) {
  for (const EnableCase& c : kEnableCases) {
    SCOPED_TRACE(c.name);
    SdBoard b(sd_board({sim::SdKind::sd1}));
    SdHandDriver d(b.soc, 0);
    d.power_up();
    // The enables are written before the command, because they decide whether an event latches at
    // the moment it happens.
    d.w16(H::kNormalStatusEnable, c.normal_enable);
    d.w16(H::kErrorStatusEnable, c.error_enable);
    d.w16(H::kNormalSignalEnable, 0x0123);
    d.w32(H::kArgument, 0);
    d.w16(H::kCommand, c.command);
    // Waits on Command Inhibit instead of a status bit: in the masked rows no status bit is ever
    // set, so a wait for one would run out.
    ASSERT_TRUE(d.wait(H::kPresentState, 4, [](std::uint32_t v) { return !(v & H::kPsCmdInhibit); }));
    EXPECT_EQ(d.r16(H::kNormalStatus), c.normal);
    EXPECT_EQ(d.r16(H::kErrorStatus), c.error);
    EXPECT_EQ(d.r16(H::kNormalSignalEnable), 0x0123u) << "signal enables are plain storage";
    EXPECT_EQ(d.host().error_count(0), c.command == sdcmd::kCmd8 ? 1u : 0u) << "errors count even when masked";
  }
}

// A multiple-block read in progress at a slow card clock, with a CMD13 time-out standing in the status.
struct Busy : SdBoard {
  // The base class is constructed first, so `soc` exists when `d` takes it. The order of the
  // commands matters: the read holds the data circuit, the first CMD13 leaves an error standing,
  // and the second CMD13 still holds the command circuit when the constructor returns.
  Busy() : SdBoard(sd_board({sim::SdKind::sdhc})), d(soc, 0) {
    d.bring_up(400000);
    d.w32(H::kSdmaAddress, dev_addr(buffer));
    d.w16(H::kBlockCount, 8);
    d.w32(H::kArgument, 0);
    d.w16(H::kTransferMode, 0x37);
    // The command write starts the transfer, so the address, block count, argument and mode must
    // already be in place.
    d.w16(H::kCommand, sdcmd::kCmd18);
    EXPECT_TRUE(d.wait(H::kNormalStatus, 2, [](std::uint32_t v) { return v & H::kNisCommandComplete; }));
    // Acknowledged here so that a Command Complete seen after a reset can come only from the
    // second CMD13.
    d.w16(H::kNormalStatus, H::kNisCommandComplete);
    d.w32(H::kArgument, 0x77 << 16);  // nobody's address: a time-out
    d.w16(H::kCommand, sdcmd::kCmd13);
    EXPECT_TRUE(d.wait(H::kErrorStatus, 2, [](std::uint32_t v) { return v & H::kEisCmdTimeout; }));
    d.w32(H::kArgument, d.host().card().rca() << 16);
    d.w16(H::kCommand, sdcmd::kCmd13);  // answered, in flight when the reset comes
  }
  SdHandDriver d;
  // Shared by every Busy and exactly as long as the eight blocks of the read. No test looks at its
  // contents.
  alignas(32) static inline std::uint8_t buffer[8 * 512];
};

TEST(SdHostReset, EachResetClearsWhatItsCircuitHoldsAndClearsItself) {
  // Apart from `bits`, each flag says whether that piece of state survives the reset: true means
  // it is still there afterwards.
  struct Case {
    std::uint8_t bits;
    bool power, enables, cmd_inhibit, dat_inhibit, error_status;
  };
  for (const Case& c : {Case{H::kResetAll, false, false, false, false, false},
                        Case{H::kResetCmd, true, true, false, true, true},
                        Case{H::kResetDat, true, true, true, false, true}}) {
    SCOPED_TRACE(int{c.bits});
    Busy b;
    // Both inhibits must be set beforehand, otherwise finding one clear after the reset would say
    // nothing about the reset.
    ASSERT_EQ(b.d.r32(H::kPresentState) & 3, 3u);
    b.d.w8(H::kSoftwareReset, c.bits);
    EXPECT_EQ(b.d.r8(H::kSoftwareReset), 0u) << "self-clearing";
    EXPECT_EQ(b.d.r8(H::kPowerControl) == 9, c.power);
    EXPECT_EQ(b.d.r16(H::kNormalStatusEnable) == 0x01CF, c.enables);
    EXPECT_EQ(bool(b.d.r32(H::kPresentState) & H::kPsCmdInhibit), c.cmd_inhibit);
    EXPECT_EQ(bool(b.d.r32(H::kPresentState) & H::kPsDatInhibit), c.dat_inhibit);
    EXPECT_EQ(b.d.r16(H::kErrorStatus) != 0, c.error_status) << "errors are the driver's to acknowledge";
    // Bus power and card state go together: the card is off exactly in the row where the reset
    // clears the power control, which is the reset of everything.
    EXPECT_EQ(b.soc.sd[0].card().state(b.soc.clock.now_ns()) == sim::SdCardState::off, !c.power);
    // What the reset cancelled never finishes; what it left alone does.
    b.soc.clock.advance(3000000000);
    b.soc.sd[0].settle();
    // A reset of one circuit leaves the other circuit's work running. Resetting the command
    // circuit lets the read finish, and resetting the data circuit lets CMD13 finish. After the
    // full reset both flags are false, so neither completion may show up.
    const bool data_left = c.bits == H::kResetCmd, command_left = c.bits == H::kResetDat;
    EXPECT_EQ(bool(b.d.r16(H::kNormalStatus) & H::kNisTransferComplete), data_left);
    EXPECT_EQ(bool(b.d.r16(H::kNormalStatus) & H::kNisCommandComplete), command_left);
    EXPECT_EQ(b.d.host().transfer_log().back().outcome,
              data_left ? H::TransferOutcome::complete : H::TransferOutcome::cancelled);
    const auto& log = b.d.host().command_log();
    // Searches from the newest entry backwards, because the log also holds the earlier CMD13 that
    // timed out. A forward search would find the wrong one.
    const auto cmd13 = std::find_if(log.rbegin(), log.rend(), [](const H::CommandRecord& r) { return r.word == sdcmd::kCmd13; });
    ASSERT_NE(cmd13, log.rend());
    EXPECT_EQ(cmd13->outcome, command_left ? H::CommandOutcome::complete : H::CommandOutcome::cancelled);
  }
}

TEST(SdHostReset, PowerOnAfterResetAllPowerCyclesTheCard) {
  Busy b;
  b.d.w8(H::kSoftwareReset, H::kResetAll);
  b.d.w8(H::kPowerControl, 9);
  EXPECT_EQ(b.soc.sd[0].card().state(b.soc.clock.now_ns()), sim::SdCardState::idle);
  // The relative address assigned during bring-up is gone, which shows that the card really lost
  // power and did not merely change state.
  EXPECT_EQ(b.soc.sd[0].card().rca(), 0u);
  b.d.w8(H::kPowerControl, 0x0F);  // the standard's 3.3 V: not what this slot takes
  EXPECT_EQ(b.d.r8(H::kPowerControl), 0x0Eu) << "bus power bit cleared";
  EXPECT_EQ(b.soc.sd[0].card().state(b.soc.clock.now_ns()), sim::SdCardState::off);
  // Looks for one word of the message, so this check does not depend on the rest of its wording.
  EXPECT_NE(b.d.host().protocol_errors().back().what.find("voltage"), std::string::npos);
}

// A divider register value and a clock control value, with the stable bit and the card clock that
// must follow. A `card_hz` of 0 means that no clock reaches the card.
struct ClockCase {
  const char* name;
  std::uint32_t divider;  // clock and reset divider 8 (0: stopped)
  std::uint16_t clock_control;
  bool stable;
  std::uint32_t card_hz;
};

// The divider field has its low eight bits in bits 15 to 8 and its top two in bits 7 to 6, and the
// base clock is divided by twice its value. 0x8005 holds 128, so 46 MHz is divided by 256. 0x00C5
// holds 0x300, which is 768, so it is divided by 1536. A field of 0 passes the base clock
// undivided. The expected values are integer divisions and drop the fraction.
const ClockCase kClockCases[] = {
    {"InternalOnlyStableNoCardClock", 12, 0x0001, true, 0},
    {"BaseUndivided", 12, 0x0005, true, 46000000},
    {"IdentificationDivider", 12, 0x8005, true, 46000000 / 256},
    {"TenBitDivider", 12, 0x00C5, true, 46000000 / 1536},
    {"BaseClockStopped", 0, 0x0005, false, 0},
    {"InternalClockOff", 12, 0x0004, false, 0},
};

TEST(SdHostClock, InternalClockStableOnlyWithARunningBaseClock) {
  for (const ClockCase& c : kClockCases) {
    SCOPED_TRACE(c.name);
    SdBoard b(sd_board({sim::SdKind::sdhc}));
    // This test drives host 1; the others in this file drive host 0.
    SdHandDriver d(b.soc, 1);
    b.soc.rct.preset(sim::ClockTree::kSdDivider, c.divider);
    d.w16(H::kClockControl, c.clock_control);
    EXPECT_EQ(bool(d.r16(H::kClockControl) & H::kClkStable), c.stable);
    EXPECT_EQ(d.host().card_clock_hz(), c.card_hz);
  }
}

TEST(SdHostClock, ACommandWithoutCardClockNeverCompletes) {
  SdBoard b(sd_board({sim::SdKind::sdhc}));
  SdHandDriver d(b.soc, 0);
  d.power_up(0x8001);  // no SD clock enable
  // The command cannot finish, so the wait needs its own limit in virtual time.
  const SdHandDriver::Result r = d.command(sdcmd::kCmd0, 0, 100000000);
  EXPECT_EQ(r.normal, 0u);
  // The command was accepted and is still pending, so the inhibit stays set. The error below
  // reports the stopped clock but does not cancel the command.
  EXPECT_TRUE(d.r32(H::kPresentState) & H::kPsCmdInhibit);
  ASSERT_EQ(d.host().protocol_errors().size(), 1u);
  EXPECT_EQ(d.host().protocol_errors()[0].what,
            "command 0x0000 (CMD0, argument 0x00000000) written while the SD clock is stopped (clock control 0x8001)");
}

TEST(SdHostSlot, AnEmptySlotAnswersCmd0AndTimesOutCmd8AtOnce) {
  // A default scenario has no card in the slot.
  SdBoard b(sim::Scenario{});
  SdHandDriver d(b.soc, 0);
  d.power_up();
  EXPECT_FALSE(d.r32(H::kPresentState) & H::kPsCardInserted);
  const SdHandDriver::Result cmd0 = d.command(sdcmd::kCmd0, 0);
  EXPECT_TRUE(cmd0.ok());
  const SdHandDriver::Result cmd8 = d.command(sdcmd::kCmd8, 0x1AA);
  EXPECT_EQ(cmd8.error, H::kEisCmdTimeout);
  // At the 1562.5 Hz clock one period lasts 640 us, so a result under 1 us shows that not even a
  // single card clock was waited for.
  EXPECT_LT(cmd8.ns, 1000u) << "no card clocks spent waiting for a response";
  // A card that does not know CMD8 takes 48 + 64 clocks to time out.
  SdBoard c(sd_board({sim::SdKind::sd1}));
  SdHandDriver e(c.soc, 0);
  e.power_up();
  e.command(sdcmd::kCmd0, 0);
  // 112 clocks of 640 us are 71.68 ms. Both sides are cut to whole milliseconds, so anything from
  // 71 ms up to just under 72 ms passes.
  EXPECT_EQ(e.command(sdcmd::kCmd8, 0x1AA).ns / 1000000, 112 * 640 / 1000);
}

TEST(SdHostPolling, StatusPollsSkipToTheNextEventInFewReads) {
  SdBoard b(sd_board({sim::SdKind::sdhc}));
  SdHandDriver d(b.soc, 0);
  d.power_up();
  // Recording covers just this one command, so the accesses of power-up do not count towards the
  // limit below.
  b.soc.bus.record_accesses(true);
  const SdHandDriver::Result r = d.command(sdcmd::kCmd0, 0);
  b.soc.bus.record_accesses(false);
  EXPECT_TRUE(r.ok());
  EXPECT_GE(r.ns, 48u * 640000) << "48 clocks of 1562.5 Hz";
  // The command takes about 30.7 ms of virtual time. The limit on bus accesses holds only if
  // status polls jump ahead to the next event instead of creeping towards it.
  EXPECT_LT(b.soc.bus.accesses().size(), 600u);
  EXPECT_GT(d.host().busy_ns(), 48u * 640000 - 1);
  // Opening the account by name must give the one the host charges its waiting to, or the two
  // totals would differ.
  EXPECT_EQ(b.soc.clock.busy_ns(b.soc.clock.open_busy_account("sd0")), d.host().busy_ns());
}

// --- SDMA ---

alignas(524288) std::uint8_t g_window[1 << 20];

// The `i >> 9` term makes sectors differ. 512 * 7 is a multiple of 256, so `i * 7` alone would
// repeat in every sector and a swapped or repeated block would go unnoticed. With seed 1, byte 0
// is 13 and byte 512 is 14.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed * 13 + (i >> 9));
  return v;
}

// Advances by whole 512-byte sectors, so `data` must be a multiple of 512 bytes long, as it is for
// the callers here.
void poke_sectors(sim::SdCard& card, std::uint64_t first, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); i += 512) card.poke(first + i / 512, data.data() + i);
}

// Reads the card's contents directly, so a write test does not depend on the read path being
// right.
std::vector<std::uint8_t> peek_sectors(const sim::SdCard& card, std::uint64_t first, std::size_t blocks) {
  std::vector<std::uint8_t> out(blocks * 512);
  for (std::size_t i = 0; i < blocks; ++i) card.peek(first + i, out.data() + 512 * i);
  return out;
}

// `interrupts` is the number of times the transfer must stop at the boundary and wait for a new
// address.
struct DmaCase {
  const char* name;
  std::uint32_t before_boundary;  // the buffer starts this many bytes before the 512 KiB boundary
  std::uint32_t blocks;
  unsigned interrupts;
};

// A stop needs data left over at the boundary. StopsInTheMiddleOfABlock moves 1536 bytes starting
// 256 before it, so it stops once with 1280 to go. NoInterruptAtTheExactEnd moves 1024 bytes
// starting 1024 before it, and ends there without a stop. OddAddressWithinAWindow moves 1536 of
// the 4093 bytes available and never reaches the boundary.
const DmaCase kDmaCases[] = {
    {"OddAddressWithinAWindow", 4093, 3, 0},
    {"StopsAtTheBoundaryBetweenBlocks", 1024, 4, 1},
    {"StopsInTheMiddleOfABlock", 256, 3, 1},
    {"NoInterruptAtTheExactEnd", 1024, 2, 0},
    {"OddAddressAcrossTheBoundary", 1001, 3, 1},
};

TEST(SdHostDma, ReadsAndWritesAtAnyAlignmentStoppingAtEachBoundaryWithBlocksLeft) {
  for (const DmaCase& c : kDmaCases) {
    for (const bool read : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (read ? " read" : " write"));
      SdBoard b(sd_board({sim::SdKind::sdhc}));
      SdHandDriver d(b.soc, 0);
      d.bring_up();
      // g_window is aligned to 512 KiB and 1 MiB long, so its middle is a boundary. The longest
      // row moves 2048 bytes and therefore meets at most this one.
      std::uint8_t* buf = g_window + 524288 - c.before_boundary;
      const std::vector<std::uint8_t> data = pattern(c.blocks * 512, c.blocks);
      // Must come before the memcpy below, which it would otherwise overwrite. The 0xEE bytes
      // around the buffer also show whether a read strays past either end.
      std::fill(std::begin(g_window), std::end(g_window), 0xEE);
      if (read) {
        poke_sectors(b.soc.sd[0].card(), 100, data);
      } else {
        std::memcpy(buf, data.data(), data.size());
      }
      const SdHandDriver::Result r = d.transfer(read, 100, c.blocks, buf);
      EXPECT_EQ(r.error, 0u);
      EXPECT_TRUE(r.normal & H::kNisTransferComplete);
      EXPECT_EQ(d.dma_interrupts, c.interrupts);
      // The driver's count of interrupts and the host's count of stops must agree, so a stop that
      // raised no interrupt would be noticed.
      EXPECT_EQ(d.host().dma_boundary_stops(), c.interrupts);
      if (read) {
        EXPECT_TRUE(std::equal(data.begin(), data.end(), buf));
        EXPECT_EQ(buf[-1], 0xEE);
        EXPECT_EQ(buf[data.size()], 0xEE);
      } else {
        EXPECT_EQ(peek_sectors(b.soc.sd[0].card(), 100, c.blocks), data);
      }
    }
  }
}

TEST(SdHostDma, AStoppedTransferWaitsForTheAddressAndGoesOnWhereItIsTold) {
  SdBoard b(sd_board({sim::SdKind::sdhc}));
  SdHandDriver d(b.soc, 0);
  d.bring_up();
  const std::vector<std::uint8_t> data = pattern(4 * 512, 9);
  poke_sectors(b.soc.sd[0].card(), 7, data);
  std::fill(std::begin(g_window), std::end(g_window), 0);
  // The boundary lies 1024 bytes in, so two of the four blocks fit before the stop.
  std::uint8_t* buf = g_window + 524288 - 1024;
  d.w32(H::kSdmaAddress, dev_addr(buf));
  d.w16(H::kBlockCount, 4);
  d.w32(H::kArgument, 7);
  d.w16(H::kTransferMode, 0x37);
  d.w16(H::kCommand, sdcmd::kCmd18);
  ASSERT_TRUE(d.wait(H::kNormalStatus, 2, [](std::uint32_t v) { return v & H::kNisDma; }));
  EXPECT_EQ(d.r32(H::kSdmaAddress), dev_addr(g_window + 524288)) << "the next address";
  // Acknowledging the interrupt does not restart the transfer; the write of the address further
  // down does.
  d.w16(H::kNormalStatus, H::kNisDma | H::kNisCommandComplete);
  // Nothing moves until the address is written, however long the driver waits.
  EXPECT_FALSE(d.wait(H::kNormalStatus, 2, [](std::uint32_t v) { return v & H::kNisTransferComplete; }, 50000000));
  EXPECT_TRUE(d.r32(H::kPresentState) & H::kPsDatInhibit);
  std::uint8_t* elsewhere = g_window + 4096;
  // Deliberately not the address the register reported, so that the host has to follow the
  // driver's value and not its own.
  d.w32(H::kSdmaAddress, dev_addr(elsewhere));
  EXPECT_TRUE(d.wait(H::kNormalStatus, 2, [](std::uint32_t v) { return v & H::kNisTransferComplete; }));
  EXPECT_FALSE(d.r32(H::kPresentState) & H::kPsDatInhibit);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1024, buf));
  EXPECT_TRUE(std::equal(data.begin() + 1024, data.end(), elsewhere));
  // Had the host carried on at the boundary, this byte would be 119, the pattern's byte 1024 for
  // seed 9 (7168 + 117 + 2, modulo 256).
  EXPECT_EQ(g_window[524288], 0u);
}

TEST(SdHostDma, AutoCmd12EndsAMultipleBlockTransferWithItsResponseInWord3) {
  for (const bool auto12 : {true, false}) {
    SCOPED_TRACE(auto12 ? "Auto CMD12" : "without");
    SdBoard b(sd_board({sim::SdKind::sdhc}));
    SdHandDriver d(b.soc, 0);
    const auto id = d.bring_up();
    // Kept for the pass without Auto CMD12, in which the transfer must leave response word 3
    // untouched.
    const std::uint32_t before = d.r32(H::kResponse3);
    EXPECT_EQ(d.transfer(true, 0, 3, g_window, auto12).error, 0u);
    if (auto12) {
      EXPECT_EQ(d.r32(H::kResponse3) >> 9 & 0xF, 5u) << "CMD12's R1 shows the data state it was received in";
    } else {
      EXPECT_EQ(d.r32(H::kResponse3), before);
    }
    const SdHandDriver::Result status = d.command(sdcmd::kCmd13, id.rca << 16);
    // Bits 12 to 9 of the R1 response hold the card's state: 4 is transfer and 5 is data. Without
    // CMD12 the card stays in the data state even though the host has finished.
    EXPECT_EQ(status.resp[0] >> 9 & 0xF, auto12 ? 4u : 5u) << "the card is back in transfer only after CMD12";
    EXPECT_EQ(d.host().command_counts().count("CMD12"), auto12 ? 1u : 0u);
    // The CMD13 above is the last entry. The one before it is the Auto CMD12 or, without it, the
    // transfer's own command, which the driver wrote.
    EXPECT_EQ(d.host().command_log()[d.host().command_log().size() - 2].automatic, auto12);
  }
}

TEST(SdHostDma, DataInhibitHoldsUntilTransferCompleteBusyIncluded) {
  SdBoard b(sd_board({sim::SdKind::sdhc}));
  SdHandDriver d(b.soc, 0);
  d.bring_up(2000000);
  d.w32(H::kSdmaAddress, dev_addr(g_window));
  d.w16(H::kBlockCount, 0);
  d.w32(H::kArgument, 3);
  d.w16(H::kTransferMode, 0x01);
  d.w16(H::kCommand, sdcmd::kCmd24);
  // Polls the present state until data inhibit clears; Transfer Complete must be standing by then.
  std::uint64_t inhibit_seen = 0;
  while (d.r32(H::kPresentState) & H::kPsDatInhibit) {
    ++inhibit_seen;
    // Transfer Complete must not show while the inhibit was still read as set.
    ASSERT_FALSE(d.r16(H::kNormalStatus) & H::kNisTransferComplete);
  }
  // If the inhibit had never been set, the loop would be skipped and its check would pass without
  // testing anything.
  EXPECT_GT(inhibit_seen, 0u);
  EXPECT_TRUE(d.r16(H::kNormalStatus) & H::kNisTransferComplete);
  const std::uint64_t programmed = b.soc.sd[0].transfer_log().back().end_ns - b.soc.sd[0].transfer_log().back().time_ns;
  EXPECT_GT(programmed, sim::SdTiming{}.write_end_ns) << "the card's programming busy is part of the transfer";
}

TEST(SdHostDma, TransfersTheHostCannotCarryOutEndInADataTimeOut) {
  struct Case {
    const char* name;
    bool select;
    std::uint32_t buffer;  // 0: g_window
    std::uint16_t mode;
    const char* sentence;
  };
  // Each row breaks one condition of a single-block read for which mode 0x11 would be right: the
  // select bits, the buffer address, DMA, or the direction. In OutsideDram one block from 0x100
  // ends at 0x2FF, the range the sentence names.
  for (const Case& c : {Case{"SelectBitsClear", false, 0, 0x11,
                             "command 0x113a (CMD17, argument 0x00000000): transfer while the SD/MMC select bits 29..28 "
                             "of flash I/O DMA control (0x00000000) are not set; no data moves"},
                        Case{"OutsideDram", true, 0x100, 0x11, "SDMA write to 0x00000100 to 0x000002ff lies outside DRAM"},
                        Case{"WithoutDma", true, 0, 0x10,
                             "command 0x113a (CMD17, argument 0x00000000): transfer without DMA; the buffer data port is "
                             "not modelled"},
                        Case{"TheOtherWay", true, 0, 0x01,
                             "command 0x113a (CMD17, argument 0x00000000): transfer mode 0x0001 moves data the other way "
                             "than the command"}}) {
    SCOPED_TRACE(c.name);
    SdBoard b(sd_board({sim::SdKind::sdhc}));
    SdHandDriver d(b.soc, 0);
    d.bring_up();
    d.fio_select(c.select);
    poke_sectors(b.soc.sd[0].card(), 0, pattern(512, 1));
    std::fill(std::begin(g_window), std::end(g_window), 0xEE);
    d.w32(H::kSdmaAddress, c.buffer ? c.buffer : dev_addr(g_window));
    d.w32(H::kArgument, 0);
    d.w16(H::kTransferMode, c.mode);
    d.w16(H::kCommand, sdcmd::kCmd17);
    const SdHandDriver::Result r = d.wait_transfer();
    EXPECT_EQ(r.error, H::kEisDataTimeout);
    // The sector on the card begins with 13, so 0xEE here means that its first byte did not
    // arrive.
    EXPECT_EQ(g_window[0], 0xEE) << "no data moved";
    ASSERT_FALSE(d.host().protocol_errors().empty());
    EXPECT_EQ(d.host().protocol_errors().back().what, c.sentence);
    EXPECT_EQ(d.host().transfer_log().back().outcome, H::TransferOutcome::refused);
    // The card sent its block all the same and takes the next transfer.
    d.reset_lines();
    // Sets the select bits again, which the first row had cleared; without them the next transfer
    // would be refused too.
    d.fio_select();
    EXPECT_EQ(d.transfer(true, 0, 1, g_window).error, 0u);
    EXPECT_EQ(g_window[0], pattern(512, 1)[0]);
  }
}

TEST(SdHostCommands, TheFlashIoSelectBitIsRecordedWithEveryCommand) {
  SdBoard b(sd_board({sim::SdKind::sdhc}));
  SdHandDriver d(b.soc, 0);
  d.power_up();
  d.command(sdcmd::kCmd0, 0);
  // The bit belongs to the flash controller, not to the SD host. It changes between the two
  // commands, so the log must show the value from the time of each command.
  b.soc.bus.write(sim::FlashController::kBase + sim::FlashController::kFioControl, 4, 1);
  d.command(sdcmd::kCmd8, 0x1AA);
  ASSERT_EQ(d.host().command_log().size(), 2u);
  EXPECT_FALSE(d.host().command_log()[0].fio_select);
  EXPECT_TRUE(d.host().command_log()[1].fio_select);
  EXPECT_EQ(d.host().command_log()[1].response[0], 0x1AAu);
}

TEST(SdHostCommands, CommandsOverAnInhibitAreRefusedWithASentence) {
  SdBoard b(sd_board({sim::SdKind::sdhc}));
  SdHandDriver d(b.soc, 0);
  d.power_up();
  d.w16(H::kCommand, sdcmd::kCmd0);
  // Written without waiting for CMD0, which still holds Command Inhibit.
  d.w16(H::kCommand, sdcmd::kCmd8);
  ASSERT_EQ(d.host().protocol_errors().size(), 1u);
  EXPECT_EQ(d.host().protocol_errors()[0].what,
            "command 0x081a (CMD8, argument 0x00000000) written while Command Inhibit (CMD) is set; not sent");
  // The dropped command still gets its own log entry, so the log shows what the driver wrote and
  // not just what was sent.
  EXPECT_EQ(d.host().command_log()[1].outcome, H::CommandOutcome::dropped);
}

}  // namespace
}  // namespace kf::test
