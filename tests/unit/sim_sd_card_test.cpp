// The card models through their host: identification of every kind, the registers that encode the
// configured size, bus width and clock checks, address errors, the erase, image files, the faults of a
// scenario, and runs that repeat exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kf/sim/sd_report.h"
#include "kf_test/sd_fixture.h"

namespace kf::test {
namespace {

using H = SdHost;
using sim::SdKind;
// Runs simulated SD and MMC cards through their host controller and checks both what the driver
// sees and what the card holds. A scenario from sd_board becomes an SdBoard, SdHandDriver issues
// commands to slot 0, and poke and peek reach the card's sectors without going over the bus. Most
// behaviour is laid out in case tables, with a new board for each row so that no card state
// carries over. The fault tests share one fixed workload whose Outcome is compared with the
// expected one. The transfer buffers are shared by all tests, so their contents last only until
// the next transfer.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Receives data from the card; its address is given to the host for DMA. Eight sectors leave room
// beyond the longest transfer here, which is four blocks.
alignas(32) std::uint8_t g_buf[8 * 512];
alignas(32) std::uint8_t g_src[8 * 512];

// Test data that differs by seed and by sector. i * 5 repeats every 256 bytes, so without the i >>
// 9 term all sectors of a long pattern would be equal. With seed 1, byte 0 is 11 + 1 = 12 and byte
// 512 is 13.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 5 + seed * 11 + (i >> 9) + 1);
  return v;
}

struct IdCase {
  const char* name;
  SdKind kind;
  // 0 takes the default size of the kind.
  std::uint64_t sectors;
  std::uint32_t ocr;
  std::uint64_t csd_bytes;  // the capacity the CSD gives
  unsigned read_bl_len;
  std::uint32_t c_size;
  int c_size_mult;  // -1: a version 2 CSD
};

// A version 1 CSD gives (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN bytes: 3888 * 32 * 512
// is 124416 sectors. Version 2 gives (C_SIZE + 1) * 512 KiB: 15160 * 524288 = 7948206080. In the
// last row the CSD stops at 1 GiB although the card has 8, because a sector-addressed eMMC states
// its real size in EXT_CSD. Bit 30 of the OCR, 0xC0 against 0x80 in the top byte, marks the cards
// addressed by sector.
const IdCase kIdCases[] = {
    {"Sd1Default", SdKind::sd1, 0, 0x80FF8000, 128 << 20, 9, 4095, 4},
    {"Sd1FourGiBWithReadBlLen11", SdKind::sd1, 4 * kGiB / 512, 0x80FF8000, 4294967296, 11, 4095, 7},
    {"Sdsc124416Sectors", SdKind::sdsc, 124416, 0x80FF8000, 124416ull * 512, 9, 3887, 3},
    {"Sdsc124448Sectors", SdKind::sdsc, 124448, 0x80FF8000, 124448ull * 512, 9, 3888, 3},
    {"SdscTwoGiB", SdKind::sdsc, 2 * kGiB / 512, 0x80FF8000, 2 * kGiB, 10, 4095, 7},
    {"SdhcCSize15159", SdKind::sdhc, 15160ull * 1024, 0xC0FF8000, 7948206080, 9, 15159, -1},
    {"SdxcAbove32GiB", SdKind::sdxc, 64 * kGiB / 512, 0xC0FF8000, 64 * kGiB, 9, 131071, -1},
    {"MmcByteMode", SdKind::mmc, 131072, 0x80FF8080, 64 << 20, 9, 4095, 3},
    {"EmmcByteModeAtOneGiB", SdKind::emmc, kGiB / 512, 0x80FF8080, kGiB, 9, 4095, 7},
    {"EmmcSectorModeAbove2GiB", SdKind::emmc, 8 * kGiB / 512, 0xC0FF8080, kGiB, 9, 4095, 7},
};

TEST(SdCardIdentification, EveryKindGivesTheOcrRcaAndCsdOfItsConfiguredSize) {
  for (const IdCase& c : kIdCases) {
    SCOPED_TRACE(c.name);
    SdBoard b(sd_board({c.kind, c.sectors}));
    SdHandDriver d(b.soc, 0);
    ASSERT_TRUE(d.power_up());
    const bool mmc = c.kind == SdKind::mmc || c.kind == SdKind::emmc;
    // An SD card picks its own address, so only the MMC path passes one in.
    const SdHandDriver::Identity id = mmc ? d.identify_mmc(7) : d.identify_sd();
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(id.ocr.resp[0], c.ocr);
    EXPECT_EQ(b.soc.sd[0].card().rca(), id.rca);
    EXPECT_NE(id.rca, 0u);
    if (mmc) { EXPECT_EQ(id.rca, 7u) << "the host assigns an MMC card's address"; }
    EXPECT_EQ(csd_capacity(id.csd), c.csd_bytes);
    EXPECT_EQ(register_bits(id.csd, 80, 4), c.read_bl_len);
    // The two CSD versions keep C_SIZE in different places: 22 bits from bit 48 in version 2, 12
    // bits from bit 62 in version 1. The structure field at bit 126 tells them apart.
    if (c.c_size_mult < 0) {
      EXPECT_EQ(register_bits(id.csd, 126, 2), 1u);
      EXPECT_EQ(register_bits(id.csd, 48, 22), c.c_size);
    } else {
      EXPECT_EQ(register_bits(id.csd, 62, 12), c.c_size);
      EXPECT_EQ(register_bits(id.csd, 47, 3), static_cast<unsigned>(c.c_size_mult));
    }
    if (mmc) { EXPECT_EQ(register_bits(id.csd, 122, 4), c.kind == SdKind::emmc ? 4u : 3u) << "SPEC_VERS"; }
    const auto& cmds = b.soc.sd[0].command_counts();
    // count() on the map only says whether the command was sent at all; the number of times is the
    // mapped value read with at().
    EXPECT_EQ(cmds.count("ACMD41"), mmc ? 0u : 1u);
    EXPECT_EQ(cmds.at(mmc ? "CMD1" : "ACMD41"), 3u) << "busy twice, then ready";
  }
}

TEST(SdCardIdentification, HighCapacityCardsNeedTheHostToSayItTakesThem) {
  struct Case {
    SdKind kind;
    bool hcs;
    bool ready;
    std::uint32_t ocr;
  };
  // Without the host's capacity bit an SDHC card stays busy, with bits 31 and 30 of the OCR both
  // clear. Standard capacity cards become ready whether or not the host sets it.
  for (const Case& c : {Case{SdKind::sdhc, false, false, 0x00FF8000}, Case{SdKind::sdhc, true, true, 0xC0FF8000},
                        Case{SdKind::sdsc, false, true, 0x80FF8000}, Case{SdKind::sd1, true, true, 0x80FF8000}}) {
    SCOPED_TRACE(std::string(sim::sd_kind_name(c.kind)) + (c.hcs ? " HCS" : ""));
    SdBoard b(sd_board({c.kind}));
    SdHandDriver d(b.soc, 0);
    d.power_up();
    const SdHandDriver::Identity id = d.identify_sd(c.hcs);
    EXPECT_EQ(id.ok, c.ready);
    EXPECT_EQ(id.ocr.resp[0], c.ocr);
  }
}

TEST(SdCardIdentification, SizesAKindCannotExpressAreRefusedWhenTheCardIsMade) {
  struct Case {
    SdKind kind;
    std::uint64_t sectors;
    const char* says;
  };
  // Each row is just past a limit. 4097 sectors is odd, while a version 1 CSD can only give
  // multiples of four blocks. 8 GiB plus one sector is no multiple of 1024 sectors. 2^32 sectors
  // is one more than the 32-bit SEC_COUNT can hold. SDHC starts above 2 GiB and SDXC above 32 GiB,
  // so the boundary sizes themselves are refused.
  for (const Case& c : {Case{SdKind::sdsc, 4 * kGiB / 512 + 1, "cannot be expressed by C_SIZE"},
                        Case{SdKind::sd1, 4097, "cannot be expressed"},
                        Case{SdKind::sdhc, 2 * kGiB / 512, "outside"},
                        Case{SdKind::sdhc, 8 * kGiB / 512 + 1, "multiple of 512 KiB"},
                        Case{SdKind::sdxc, 32 * kGiB / 512, "outside"},
                        Case{SdKind::mmc, 4 * kGiB / 512, "at most 2 GiB"},
                        Case{SdKind::emmc, std::uint64_t{1} << 32, "SEC_COUNT"}}) {
    SCOPED_TRACE(c.sectors);
    sim::SdScenario s;
    s.kind = c.kind;
    s.sectors = c.sectors;
    try {
      // The check runs on the scenario alone, so no board has to be built.
      sim::check_sd_scenario(s);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(SdCardIdentification, Emmc4ReadsItsExtCsdAndSwitchesWidthAndTiming) {
  SdBoard b(sd_board({SdKind::emmc, 8 * kGiB / 512}));
  SdHandDriver d(b.soc, 0);
  ASSERT_TRUE(d.bring_up(48000000, 8).ok);
  EXPECT_EQ(d.read_ext_csd(g_buf).error, 0u);
  std::uint32_t sec_count;
  std::memcpy(&sec_count, g_buf + 212, 4);
  // 8 GiB / 512 = 16777216 sectors.
  EXPECT_EQ(sec_count, 16777216u);
  EXPECT_EQ(g_buf[183], 2u) << "BUS_WIDTH 8-bit";
  EXPECT_EQ(g_buf[185], 1u) << "HS_TIMING";
  // A value the card does not take: SWITCH_ERROR in the status after the busy, nothing changed.
  const auto rca = b.soc.sd[0].card().rca();
  // The argument reads by bytes: 03 writes a byte, B7 is index 183 and 05 the value. The command
  // itself is answered normally; the refusal only shows in a later status.
  EXPECT_TRUE(d.command(sdcmd::kSwitch, 0x03B70500).ok());
  EXPECT_TRUE(d.wait_busy_end());
  // CMD13 carries the card's address in the upper 16 bits of its argument.
  EXPECT_EQ(d.command(sdcmd::kCmd13, rca << 16).resp[0] & sim::SdCard::kSwitchError, sim::SdCard::kSwitchError);
  EXPECT_EQ(d.command(sdcmd::kCmd13, rca << 16).resp[0] & sim::SdCard::kSwitchError, 0u) << "cleared once reported";
  EXPECT_EQ(b.soc.sd[0].card().bus_width(), 8u);
}

TEST(SdCardIdentification, AByteAddressedEmmcLeavesSecCountZeroToItsCsd) {
  SdBoard b(sd_board({SdKind::emmc, kGiB / 512}));
  SdHandDriver d(b.soc, 0);
  const auto id = d.bring_up(48000000, 8);
  ASSERT_TRUE(id.ok);
  // With SEC_COUNT zero, the CSD is the only source of the size: 4096 * 512 * 512 bytes is 1 GiB.
  EXPECT_EQ(csd_capacity(id.csd), kGiB);
  EXPECT_EQ(d.read_ext_csd(g_buf).error, 0u);
  std::uint32_t sec_count = 1;
  std::memcpy(&sec_count, g_buf + 212, 4);
  EXPECT_EQ(sec_count, 0u);
}

TEST(SdCardIdentification, ASwitchRightBehindTheBusyOfTheLastOneIsTakenWhenItReachesTheCard) {
  // At the identification clock the command bits take far longer than the busy of HS_TIMING: a driver that
  // sends the next SWITCH at Command Complete has it taken by a card that is back in transfer.
  SdBoard b(sd_board({SdKind::emmc}));
  SdHandDriver d(b.soc, 0);
  // The steps are done by hand instead of with bring_up, so the clock stays at the slow
  // identification rate this case depends on.
  ASSERT_TRUE(d.power_up());
  d.fio_select();
  const auto id = d.identify_mmc();
  ASSERT_TRUE(id.ok);
  // SWITCH is taken only by a selected card, so CMD7 has to come first.
  EXPECT_TRUE(d.command(sdcmd::kCmd7, id.rca << 16).ok());
  // Sets byte 185 (0xB9), HS_TIMING, to 1; the second SWITCH below sets byte 183 (0xB7),
  // BUS_WIDTH, to 2 for eight bits.
  EXPECT_TRUE(d.command(sdcmd::kSwitch, 0x03B90100).ok());
  EXPECT_TRUE(d.r32(H::kPresentState) & H::kPsDatInhibit) << "its busy still runs";
  EXPECT_TRUE(d.command(sdcmd::kSwitch, 0x03B70200).ok());
  EXPECT_TRUE(d.wait_busy_end());
  // Shows that the second SWITCH was carried out and not just answered.
  EXPECT_EQ(b.soc.sd[0].card().bus_width(), 8u);
  EXPECT_TRUE(d.host().protocol_errors().empty());
}

struct WidthCase {
  const char* name;
  SdCardSpec card;
  std::uint32_t data_hz;
  // Width asked for from an MMC card; the SD rows leave it at 0.
  unsigned mmc_width;
  // Written over the whole Host Control register after bring-up, so the host changes its width
  // while the card keeps the agreed one.
  int host_control;  // -1: as the bring-up leaves it
  // Puts the card back to HS_TIMING 0 after bring-up while the clock stays high.
  bool legacy_timing;
  std::uint16_t error;
};

// After the kind, a card spec gives sectors, faults, wired lines and highest clock, where 0 or
// nothing keeps the default. Several rows come in pairs that differ in one thing: 46 MHz fails on
// the default SDHC card but passes on one rated for 50 MHz, and an eMMC on four wired lines fails
// at eight bits but passes at four.
const WidthCase kWidthCases[] = {
    {"SdFourBit", {SdKind::sdhc}, 24000000, 0, -1, false, 0},
    {"SdHostOneBit", {SdKind::sdhc}, 24000000, 0, 0, false, H::kEisDataCrc},
    {"SdHostEightBit", {SdKind::sdhc}, 24000000, 0, 8, false, H::kEisDataCrc},
    {"SdOneLineWired", {SdKind::sdhc, 0, {}, 1}, 24000000, 0, -1, false, H::kEisDataCrc},
    {"SdOverClock", {SdKind::sdhc}, 46000000, 0, -1, false, H::kEisDataCrc},
    {"SdFasterCard", {SdKind::sdhc, 0, {}, 0, 50000000}, 46000000, 0, -1, false, 0},
    {"EmmcEightBit", {SdKind::emmc}, 48000000, 8, -1, false, 0},
    {"EmmcEightBitOnFourLines", {SdKind::emmc, 0, {}, 4}, 48000000, 8, -1, false, H::kEisDataCrc},
    {"EmmcFourBitOnFourLines", {SdKind::emmc, 0, {}, 4}, 46000000, 4, -1, false, 0},
    {"EmmcLegacyTimingAt46MHz", {SdKind::emmc}, 46000000, 8, -1, true, H::kEisDataCrc},
    {"EmmcOverItsClock", {SdKind::emmc, 0, {}, 0, 40000000}, 46000000, 8, -1, false, H::kEisDataCrc},
    {"Mmc3OneBitAt48MHz", {SdKind::mmc}, 48000000, 1, -1, false, 0},
};

TEST(SdCardBus, ADataPhaseFailsItsCrcWhenWidthsLinesOrClockDisagree) {
  for (const WidthCase& c : kWidthCases) {
    SCOPED_TRACE(c.name);
    SdBoard b(sd_board(c.card));
    SdHandDriver d(b.soc, 0);
    ASSERT_TRUE(d.bring_up(c.data_hz, c.mmc_width).ok);
    // Has to follow bring_up, which sets the width itself and would undo an earlier write.
    if (c.host_control >= 0) d.w8(H::kHostControl, static_cast<std::uint32_t>(c.host_control));
    if (c.legacy_timing) {
      d.command(sdcmd::kSwitch, 0x03B90000);
      d.wait_busy_end();
    }
    b.soc.sd[0].card().poke(1, pattern(512, 3).data());
    // Both addresses mean sector 1: the number 1 on a card addressed by block, byte 512 on the
    // others.
    const SdHandDriver::Result r = d.transfer(true, b.soc.sd[0].card().block_addressed() ? 1 : 512, 1, g_buf);
    EXPECT_EQ(r.error, c.error);
    // After a CRC error the buffer contents mean nothing, so they are compared only on success.
    if (!c.error) { EXPECT_TRUE(std::equal(g_buf, g_buf + 512, pattern(512, 3).begin())); }
  }
}

struct RangeCase {
  const char* name;
  SdCardSpec card;
  bool read;
  std::uint32_t address, blocks;
  // Errors known from the address alone are reported at once, and then no block moves.
  std::uint32_t r1_errors;     // in the transfer command's own response
  std::uint32_t blocks_moved;
  // Errors met while running past the end come too late for the first response and are reported by
  // the following CMD12.
  std::uint32_t next_status;   // in the status that follows
};

// The SDHC card has 15160 * 1024 sectors, so that number is the first address beyond it; on the
// SDSC card it is 124416 * 512 in bytes. Starting at sector 124414, a four-block read finds two
// sectors (124414 and 124415) before the end, and a write starting at 124413 finds three.
const RangeCase kRangeCases[] = {
    {"BlockAddressAtTheEnd", {SdKind::sdhc}, true, 15160 * 1024, 1, sim::SdCard::kOutOfRange, 0, 0},
    {"ByteAddressAtTheEnd", {SdKind::sdsc, 124416}, true, 124416 * 512, 1, sim::SdCard::kOutOfRange, 0, 0},
    {"ByteAddressNotOnASector", {SdKind::sdsc, 124416}, true, 3, 1, sim::SdCard::kAddressError, 0, 0},
    {"WriteAtTheEnd", {SdKind::sdhc}, false, 15160 * 1024, 1, sim::SdCard::kOutOfRange, 0, 0},
    {"ReadRunsPastTheEnd", {SdKind::sdsc, 124416}, true, 124414 * 512, 4, 0, 2, sim::SdCard::kOutOfRange},
    {"WriteRunsPastTheEnd", {SdKind::sdsc, 124416}, false, 124413 * 512, 4, 0, 3, sim::SdCard::kOutOfRange},
};

TEST(SdCardBus, TransfersOutOfRangeSetTheErrorBitAndEndInADataTimeOut) {
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.name);
    SdBoard b(sd_board(c.card));
    SdHandDriver d(b.soc, 0);
    const auto id = d.bring_up();
    ASSERT_TRUE(id.ok);
    const SdHandDriver::Result r = d.transfer(c.read, c.address, c.blocks, g_buf);
    EXPECT_EQ(r.error, H::kEisDataTimeout);
    // The mask keeps the upper half of the status, where the error bits are, and drops the state
    // and ready fields that differ between cases.
    EXPECT_EQ(d.command_response & 0xFFFF0000u, c.r1_errors);
    EXPECT_EQ(d.host().transfer_log().back().done, c.blocks_moved);
    if (c.blocks > 1) {
      // The driver's own CMD12 after a multiple-block transfer that did not end reports the error.
      EXPECT_EQ(d.command(0x0C1B, 0).resp[0] & 0xFFFF0000u, c.next_status);
      d.wait_busy_end();
    }
    const std::uint32_t status = d.command(sdcmd::kCmd13, id.rca << 16).resp[0];
    // The error was cleared by being reported, so it must not show a second time.
    EXPECT_EQ(status & 0xFFFF0000u, 0u);
    // Bits 9 to 12 of the status are the card's state; 4 is transfer, which means the next command
    // can be a data command.
    EXPECT_EQ(status >> 9 & 0xF, 4u) << "back in transfer";
  }
}

TEST(SdCardCommands, AnUnknownOrMisplacedCommandGetsNoResponseAndIllegalCommandNext) {
  SdBoard b(sd_board({SdKind::sd1}));
  SdHandDriver d(b.soc, 0);
  d.power_up();
  d.command(sdcmd::kCmd0, 0);
  EXPECT_EQ(d.command(sdcmd::kCmd8, 0x1AA).error, H::kEisCmdTimeout) << "SD 1.x does not know CMD8";
  // The card gave no answer to CMD8, so the error comes with the next response. CMD55 takes
  // address 0 because the card has none assigned yet.
  EXPECT_EQ(d.command(sdcmd::kCmd55, 0).resp[0], sim::SdCard::kIllegalCommand | sim::SdCard::kReadyForData |
                                                      sim::SdCard::kAppCmd);
  EXPECT_EQ(d.command(sdcmd::kCmd2, 0).error, H::kEisCmdTimeout) << "ACMD2 is no command, CMD2 not in idle";
  EXPECT_EQ(d.command(sdcmd::kCmd55, 0).resp[0] & sim::SdCard::kIllegalCommand, sim::SdCard::kIllegalCommand);
  EXPECT_EQ(d.command(sdcmd::kCmd55, 0).resp[0] & sim::SdCard::kIllegalCommand, 0u) << "reported once";
}

TEST(SdCardErase, SdErasesItsBlocksAndMmcWholeEraseGroups) {
  struct Case {
    SdCardSpec card;
    // The commands that set the start and end of the erase; SD cards and MMC cards use different
    // pairs.
    std::uint16_t first, second;
    std::uint32_t start, end;
    std::uint64_t erased_from, erased_to;  // sectors that read as erased afterwards
  };
  // Both rows ask for 1030 to 1040 with the end included. SD erases exactly those 11 sectors. The
  // eMMC erases in groups of 1024 sectors, so the start goes down to 1024 and the end up to 2047.
  for (const Case& c : {Case{{SdKind::sdhc}, sdcmd::kCmd32, sdcmd::kCmd33, 1030, 1040, 1030, 1040},
                        Case{{SdKind::emmc, 8 * kGiB / 512}, sdcmd::kCmd35, sdcmd::kCmd36, 1030, 1040, 1024, 2047}}) {
    SCOPED_TRACE(c.first);
    SdBoard b(sd_board(c.card));
    SdHandDriver d(b.soc, 0);
    ASSERT_TRUE(d.bring_up().ok);
    sim::SdCard& card = b.soc.sd[0].card();
    // Fills well beyond both erased ranges, so that the neighbouring sectors hold data and would
    // show an erase that went too far.
    for (std::uint64_t s = 1000; s < 2100; ++s) card.poke(s, pattern(512, 1).data());
    EXPECT_TRUE(d.command(c.first, c.start).ok());
    EXPECT_TRUE(d.command(c.second, c.end).ok());
    EXPECT_EQ(d.command(sdcmd::kCmd38, 0).resp[0] & 0xFFFF0000u, 0u);
    EXPECT_TRUE(d.r32(H::kPresentState) & H::kPsDatInhibit) << "busy while erasing";
    EXPECT_TRUE(d.wait_busy_end());
    std::array<std::uint8_t, 512> s{};
    // Checks the first and last erased sector and the one on each side, where a rounding mistake
    // would show.
    for (std::uint64_t at : {c.erased_from - 1, c.erased_from, c.erased_to, c.erased_to + 1}) {
      card.peek(at, s.data());
      const bool erased = std::all_of(s.begin(), s.end(), [](std::uint8_t v) { return v == 0; });
      EXPECT_EQ(erased, at >= c.erased_from && at <= c.erased_to) << "sector " << at;
    }
    EXPECT_EQ(card.erased_sectors(), c.erased_to - c.erased_from + 1);
  }
}

TEST(SdCardErase, AnEndAddressBeyondTheCardBreaksTheSequence) {
  SdBoard b(sd_board({SdKind::sdsc, 124416}));
  SdHandDriver d(b.soc, 0);
  ASSERT_TRUE(d.bring_up().ok);
  // An erase with no start and end set before it is refused.
  EXPECT_EQ(d.command(sdcmd::kCmd38, 0).resp[0] & sim::SdCard::kEraseSeqError, sim::SdCard::kEraseSeqError);
  d.wait_busy_end();
  EXPECT_TRUE(d.command(sdcmd::kCmd32, 100 * 512).ok());
  // 124416 * 512 is the first byte beyond the card. The refused end also cancels the start already
  // accepted, so the CMD38 that follows finds no valid sequence.
  EXPECT_EQ(d.command(sdcmd::kCmd33, 124416 * 512).resp[0] & sim::SdCard::kOutOfRange, sim::SdCard::kOutOfRange);
  EXPECT_EQ(d.command(sdcmd::kCmd38, 0).resp[0] & sim::SdCard::kEraseSeqError, sim::SdCard::kEraseSeqError);
  d.wait_busy_end();
  EXPECT_EQ(b.soc.sd[0].card().erased_sectors(), 0u);
}

// --- Images ---

struct TempDir {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  TempDir() : path(std::filesystem::temp_directory_path() / ("kf_sd_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  // Runs even when an ASSERT leaves the test early, so nothing stays behind on disk.
  ~TempDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(SdCardImage, AnImageSavedSparseLoadsBackIdentical) {
  TempDir dir;
  const std::string file = (dir.path / "card.img").string();
  // Declared before the cards that are given it, so it is destroyed after them.
  std::vector<sim::SdFiredFault> fired;
  sim::SdScenario sc = sd_slot({SdKind::sdhc});
  sim::SdCard card(0, sc, fired);
  // The first sectors, some far apart, and the very last one, which makes the file cover the whole
  // size of the card.
  const std::uint64_t sectors[] = {0, 1, 2, 4095, 7000000, 15160 * 1024 - 1};
  for (std::uint64_t s : sectors) card.poke(s, pattern(512, static_cast<unsigned>(s)).data());
  card.save_image(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 7948206080u);
  // st_blocks counts units of 512 bytes. Six sectors must stay below 1 MiB on disk although the
  // file is nearly 8 GB long, which needs a file system that supports holes.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20) << "only what was written takes space";
  sim::SdCard again(0, sc, fired);
  again.load_image(file);
  // The holes must not turn into stored sectors when the image is loaded.
  EXPECT_EQ(again.stored_sectors(), std::size(sectors));
  std::array<std::uint8_t, 512> s{};
  for (std::uint64_t at : sectors) {
    again.peek(at, s.data());
    EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.end()), pattern(512, static_cast<unsigned>(at)));
  }
}

TEST(SdCardImage, AFileOfAnotherSizeIsRefusedAndNeverReplaced) {
  TempDir dir;
  const std::string file = (dir.path / "other.img").string();
  { std::ofstream(file) << "not a card"; }
  std::vector<sim::SdFiredFault> fired;
  sim::SdCard card(0, sd_slot({SdKind::sdsc, 124416}), fired);
  card.poke(5, pattern(512, 5).data());
  // An existing file is replaced only if it has the size of this card, so a mistyped path cannot
  // destroy something else.
  EXPECT_THROW(card.save_image(file), std::runtime_error);
  EXPECT_THROW(card.load_image(file), std::runtime_error);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a card");
  // The directory must hold just the original file, so a refused save has to clean up after
  // itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator{}), 1)
      << "no temporary file left";
  EXPECT_EQ(card.stored_sectors(), 1u) << "a refused load leaves the card as it was";
}

// --- Faults ---

// What the standard workload saw: identification, the EXT_CSD read (eMMC), a single-block read of
// sector 5, a read of sectors 4 to 7, a single-block write of sector 20, a write of 30 to 33 and an erase
// of 40 to 41. Transfer results are the error status, kNoEnd when neither Transfer Complete nor an error
// came; a failed transfer is followed by line resets and CMD12.
constexpr std::uint16_t kNoEnd = 0x8000;
struct Outcome {
  bool identified = false;
  std::uint16_t ext_csd = 0, read1 = 0, read4 = 0, write1 = 0, write4 = 0, erase = 0;
  bool read_intact = true, written_intact = true;
  std::uint64_t write1_ms = 0;
  // Compares write1_ms as well, so a run equal to ok() also had a single-block write shorter than
  // 1 ms.
  bool operator==(const Outcome&) const = default;
};

// An error wins over Transfer Complete. kNoEnd covers a stall, where neither bit was ever set.
std::uint16_t code(const SdHandDriver::Result& r) {
  if (r.error) return r.error;
  return r.normal & H::kNisTransferComplete ? 0 : kNoEnd;
}

// Runs the fixed sequence on slot 0 and collects the results. Addresses are passed as sector
// numbers, so the card must be one addressed by block. If identification fails it returns at once,
// and the other fields keep their defaults.
Outcome workload(SdBoard& b) {
  SdHandDriver d(b.soc, 0);
  sim::SdCard& card = b.soc.sd[0].card();
  const std::vector<std::uint8_t> data = pattern(64 * 512, 1);
  // Filled directly into the card, so that a read can be checked without depending on an earlier
  // write.
  for (unsigned s = 0; s < 64; ++s) card.poke(s, data.data() + 512 * s);
  Outcome o;
  const SdHandDriver::Identity id = d.bring_up(card.is_mmc() ? 48000000 : 24000000);
  o.identified = id.ok;
  if (!id.ok) return o;
  // Passes the code through unchanged. After a failure it sends CMD12 and waits out the busy, so
  // that one failed transfer does not spoil the next.
  const auto recover = [&](std::uint16_t c) {
    if (c == 0) return c;
    d.command(0x0C1B, 0);
    d.wait_busy_end();
    return c;
  };
  if (card.kind() == SdKind::emmc) {
    // The EXT_CSD read is set up register by register. The Command register comes last, because
    // writing it starts the transfer with whatever the others hold at that moment. Mode 0x11 is a
    // single-block read with DMA, so the block count is not used.
    d.w32(H::kSdmaAddress, dev_addr(g_buf));
    d.w16(H::kBlockCount, 0);
    d.w32(H::kArgument, 0);
    d.w16(H::kTransferMode, 0x11);
    d.w16(H::kCommand, sdcmd::kExtCsd);
    o.ext_csd = recover(code(d.wait_transfer()));
    if (o.ext_csd) d.reset_lines();
  }
  o.read1 = recover(code(d.transfer(true, 5, 1, g_buf)));
  // Clears what the first read left, because sector 5 is also part of the next one and old data
  // could pass for new.
  std::memset(g_buf, 0, sizeof g_buf);
  o.read4 = recover(code(d.transfer(true, 4, 4, g_buf)));
  o.read_intact = std::equal(g_buf, g_buf + 4 * 512, data.begin() + 4 * 512);
  // Block 0 goes to sector 20 and blocks 1 to 4 to sectors 30 to 33.
  const std::vector<std::uint8_t> src = pattern(5 * 512, 2);
  std::memcpy(g_src, src.data(), src.size());
  const SdHandDriver::Result w1 = d.transfer(false, 20, 1, g_src);
  o.write1 = recover(code(w1));
  // Whole milliseconds, rounded down, so an ordinary write gives 0.
  o.write1_ms = w1.ns / 1000000;
  o.write4 = recover(code(d.transfer(false, 30, 4, g_src + 512)));
  std::array<std::uint8_t, 512> s{};
  for (unsigned i = 0; i < 5; ++i) {
    // For i = 1 to 4, 29 + i gives sectors 30 to 33. peek goes around the host, so a read fault
    // cannot distort this check.
    card.peek(i == 0 ? 20 : 29 + i, s.data());
    if (!std::equal(s.begin(), s.end(), src.begin() + 512 * i)) o.written_intact = false;
  }
  // The erase comes after the written data has been checked, because an MMC card clears the whole
  // erase group around sectors 40 and 41.
  d.command(card.is_mmc() ? sdcmd::kCmd35 : sdcmd::kCmd32, 40);
  d.command(card.is_mmc() ? sdcmd::kCmd36 : sdcmd::kCmd33, 41);
  d.command(sdcmd::kCmd38, 0);
  SdHandDriver::Result e;
  // Waits for either bit, so an erase whose busy never ends is still reported, as a data timeout.
  d.wait(H::kNormalStatus, 2, [&](std::uint32_t v) { return v & (H::kNisTransferComplete | H::kNisError); });
  e.normal = static_cast<std::uint16_t>(d.r16(H::kNormalStatus));
  e.error = static_cast<std::uint16_t>(d.r16(H::kErrorStatus));
  o.erase = code(e);
  return o;
}

struct FaultCase {
  const char* spec;
  SdKind kind;
  Outcome outcome;          // of the workload with the fault
  std::size_t fired;        // how often it fired
  const char* first;        // what it fired with first
};

// A run with no fault: identified, every code 0 and all data intact.
Outcome ok() { return Outcome{true}; }
// Takes the outcome by value and returns the changed copy, so a table row states only what its
// fault alters.
Outcome with(Outcome o, auto&& change) {
  change(o);
  return o;
}

// An empty Outcome means identification failed. after=1 lets the first match pass: the single read
// of sector 5 succeeds and the four-block read fails. Without it, a timeout on sector 5 fires in
// both reads, hence 2. A flipped bit gives no error and shows only in the data. The endless OCR
// busy fires 50 times before the driver gives up. With switch:183 the card refuses the wider bus
// the host goes on to use, so every data phase fails its CRC.
const FaultCase kFaultCases[] = {
    {"cmd:9,crc", SdKind::sdhc, Outcome{}, 1, "CMD9 response with a bad CRC"},
    {"acmd:41,timeout,after=1,times=1", SdKind::sdhc, Outcome{}, 1, "ACMD41 lost: no response"},
    {"cmd:17,index", SdKind::sdhc, with(ok(), [](Outcome& o) { o.read1 = H::kEisCmdIndex; }), 1,
     "CMD17 response with a wrong index"},
    {"read:5,crc,after=1", SdKind::sdhc, with(ok(), [](Outcome& o) { o.read4 = H::kEisDataCrc; o.read_intact = false; }),
     1, "read of sector 5 sent with a bad CRC"},
    {"read:5,timeout", SdKind::sdhc,
     with(ok(), [](Outcome& o) { o.read1 = o.read4 = H::kEisDataTimeout; o.read_intact = false; }), 2,
     "read of sector 5 never sent"},
    {"read:6,stall", SdKind::sdhc, with(ok(), [](Outcome& o) { o.read4 = kNoEnd; o.read_intact = false; }), 1,
     "read of sector 6 stalled"},
    {"read:7,flip=3.5", SdKind::sdhc, with(ok(), [](Outcome& o) { o.read_intact = false; }), 1,
     "read of sector 7 flipped byte 3 bit 5"},
    {"write:20,crc", SdKind::sdhc, with(ok(), [](Outcome& o) { o.write1 = H::kEisDataCrc; o.written_intact = false; }), 1,
     "write of sector 20 refused with a CRC error"},
    {"write:31,timeout", SdKind::sdhc,
     with(ok(), [](Outcome& o) { o.write4 = H::kEisDataTimeout; o.written_intact = false; }), 1,
     "write of sector 31 gave no CRC status"},
    {"write:30,stall", SdKind::sdhc, with(ok(), [](Outcome& o) { o.write4 = kNoEnd; o.written_intact = false; }), 1,
     "write of sector 30 stalled"},
    {"write:32,flip=0.0", SdKind::sdhc, with(ok(), [](Outcome& o) { o.written_intact = false; }), 1,
     "write of sector 32 stored byte 0 bit 0 flipped"},
    {"busy:24,ms=100", SdKind::sdhc, with(ok(), [](Outcome& o) { o.write1_ms = 100; }), 1,
     "busy after CMD24 lasts 100000000 ns"},
    {"busy:38,forever", SdKind::sdhc, with(ok(), [](Outcome& o) { o.erase = H::kEisDataTimeout; }), 1,
     "busy after CMD38 lasts forever"},
    {"ocr-busy:5", SdKind::sdhc, ok(), 5, "ACMD41 reply 1 busy"},
    {"ocr-busy:forever", SdKind::sdhc, Outcome{}, 50, "ACMD41 reply 1 busy"},
    {"write-protect", SdKind::sdhc,
     with(ok(), [](Outcome& o) { o.write1 = o.write4 = H::kEisDataTimeout; o.written_intact = false; }), 3,
     "CMD24 refused: write protected"},
    {"clock-stop,after=3", SdKind::sdhc, Outcome{}, 1, "the card clock stopped"},
    {"reset-stuck:1", SdKind::sdhc, Outcome{}, 1, "software reset 0x01 never clears"},
    {"inhibit-stuck:cmd,after=2", SdKind::sdhc, Outcome{}, 1, "Command Inhibit (CMD) never clears"},
    {"no-card,after=2", SdKind::sdhc, Outcome{}, 1, "the card left the slot at CMD55"},
    {"ext-csd:crc", SdKind::emmc, with(ok(), [](Outcome& o) { o.ext_csd = H::kEisDataCrc; }), 1,
     "EXT_CSD read sent with a bad CRC"},
    {"switch:183", SdKind::emmc,
     with(ok(), [](Outcome& o) {
       o.ext_csd = o.read1 = o.read4 = o.write1 = o.write4 = H::kEisDataCrc;
       o.read_intact = o.written_intact = false;
     }),
     1, "SWITCH of EXT_CSD byte 183 refused"},
};

TEST(SdFaults, EveryFaultFiresWhereAndWhenToldAndNeverElsewhere) {
  // Both kinds first run without faults, which proves that any difference found below comes from
  // the fault.
  for (const SdKind kind : {SdKind::sdhc, SdKind::emmc}) {
    SCOPED_TRACE(sim::sd_kind_name(kind));
    SdBoard b(sd_board({kind}));
    const Outcome clean = workload(b);
    EXPECT_EQ(clean, ok());
    EXPECT_TRUE(b.soc.sd[0].fired().empty());
    // The message is built only when the check fails, so the first element is never read from an
    // empty list.
    EXPECT_TRUE(b.soc.sd[0].protocol_errors().empty()) << b.soc.sd[0].protocol_errors()[0].what;
  }
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.spec);
    SdBoard b(sd_board({c.kind, 0, {c.spec}}));
    const Outcome o = workload(b);
    // The fields are compared one by one, so a failure names the step that differs and the busy
    // time can be checked as a lower limit.
    EXPECT_EQ(o.identified, c.outcome.identified);
    EXPECT_EQ(o.ext_csd, c.outcome.ext_csd);
    EXPECT_EQ(o.read1, c.outcome.read1);
    EXPECT_EQ(o.read4, c.outcome.read4);
    EXPECT_EQ(o.read_intact, c.outcome.read_intact);
    EXPECT_EQ(o.write1, c.outcome.write1);
    EXPECT_EQ(o.write4, c.outcome.write4);
    EXPECT_EQ(o.written_intact, c.outcome.written_intact);
    EXPECT_EQ(o.erase, c.outcome.erase);
    // The measured time includes the transfer itself, so it may exceed the busy time asked for.
    if (c.outcome.write1_ms) { EXPECT_GE(o.write1_ms, c.outcome.write1_ms); }
    const auto& fired = b.soc.sd[0].fired();
    // Stops here on a wrong count, because the next check reads the first entry.
    ASSERT_EQ(fired.size(), c.fired);
    EXPECT_EQ(fired[0].what, c.first);
    for (const auto& f : fired) {
      EXPECT_EQ(f.spec, c.spec);
      EXPECT_LE(f.time_ns, b.soc.clock.now_ns());
    }
    // Faults are recorded in the order of simulated time.
    EXPECT_TRUE(std::is_sorted(fired.begin(), fired.end(), [](const auto& x, const auto& y) { return x.time_ns < y.time_ns; }));
  }
}

TEST(SdFaults, AFaultOnTheOtherHostLeavesThisOneAlone) {
  // The last argument puts the card with the fault in slot 1; slot 0, which the workload uses,
  // then gets one without.
  sim::Scenario s = sd_board({SdKind::sdhc, 0, {"read:5,crc"}}, 1);
  s.sd[0] = sd_slot({SdKind::sdhc});
  SdBoard b(s);
  EXPECT_EQ(workload(b), ok());
  EXPECT_TRUE(b.soc.sd[1].fired().empty());
}

TEST(SdRuns, TheReportCountsWhatTheHostDid) {
  // times=1 limits the fault to the single-block read, so the four-block read over the same sector
  // succeeds.
  SdBoard b(sd_board({SdKind::sdhc, 0, {"read:5,crc,times=1"}}));
  workload(b);
  const nlohmann::json j = sim::sd_report(b.soc.sd[0]);
  EXPECT_EQ(j["base"], "0x60002000");
  EXPECT_EQ(j["card"]["kind"], "sdhc");
  // Two busy replies, then ready.
  EXPECT_EQ(j["commands"]["ACMD41"], 3);
  EXPECT_EQ(j["commands"]["CMD12"], 3) << "two Auto CMD12 and the workload's own after the failed read";
  EXPECT_EQ(j["blocks_read"], 4) << "the failed single block is not counted";
  // One block from the single write and four from the multiple one.
  EXPECT_EQ(j["blocks_written"], 5);
  EXPECT_EQ(j["errors"], (nlohmann::json{{"command_timeout", 1}, {"data_crc", 1}}))
      << "the CMD12 after the single-block read finds the card back in transfer: no answer";
  ASSERT_EQ(j["faults_fired"].size(), 1u);
  EXPECT_EQ(j["faults_fired"][0]["kind"], "read");
  EXPECT_EQ(j["faults_fired"][0]["spec"], "read:5,crc,times=1");
  EXPECT_GT(j["busy_ns"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(j["protocol_errors"], nlohmann::json::array());
}

TEST(SdRuns, TheSameScenarioGivesTheSameRun) {
  // One fault ends in an error and the other only stretches a busy time, so both recovery and
  // waiting have to repeat exactly.
  const sim::Scenario s = sd_board({SdKind::sdhc, 0, {"read:6,crc,times=1", "busy:25,ms=3"}});
  SdBoard a(s), b(s);
  EXPECT_EQ(workload(a), workload(b));
  // The final time is the sum of every access and wait, so a difference anywhere in the run shows
  // here; the log below then tells where it began.
  EXPECT_EQ(a.soc.clock.now_ns(), b.soc.clock.now_ns());
  const auto& la = a.soc.sd[0].command_log();
  const auto& lb = b.soc.sd[0].command_log();
  // Stops on different lengths, because the loop indexes both logs.
  ASSERT_EQ(la.size(), lb.size());
  for (std::size_t i = 0; i < la.size(); ++i) {
    EXPECT_EQ(la[i].time_ns, lb[i].time_ns);
    EXPECT_EQ(la[i].word, lb[i].word);
    EXPECT_EQ(la[i].response, lb[i].response);
  }
  EXPECT_EQ(a.soc.sd[0].busy_ns(), b.soc.sd[0].busy_ns());
  EXPECT_EQ(a.soc.sd[0].fired()[0].time_ns, b.soc.sd[0].fired()[0].time_ns);
}

}  // namespace
}  // namespace kf::test
