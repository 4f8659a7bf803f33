// SD/MMC sector transfers and the erase against the SD models: the window split of buffers around the
// 512 KB DMA windows, with the transfers the host saw, the card's storage and the cache lines handled;
// failures with their console lines; transfers through a host that was never started; the erase's range.
#include <algorithm>
#include <cstdint>
#include <cstring>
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

constexpr std::uint32_t kWindow = SDMMC_WINDOW_BYTES;
constexpr std::uint32_t kSector = SDMMC_SECTOR_BYTES;
constexpr std::uint64_t kEightGiB = 8ull << 30;

// Three DMA windows; buffers are placed by their offset from its start.
alignas(SDMMC_WINDOW_BYTES) std::uint8_t g_area[3 * SDMMC_WINDOW_BYTES];

std::uint8_t pattern(std::uint32_t sector, std::uint32_t byte) {
  return static_cast<std::uint8_t>(sector * 131 + byte * 7 + (byte >> 8) + 1);
}
void fill(std::uint8_t* buf, std::uint32_t sector, std::uint32_t count) {
  for (std::uint32_t s = 0; s < count; ++s) {
    for (std::uint32_t i = 0; i < kSector; ++i) buf[s * kSector + i] = pattern(sector + s, i);
  }
}
bool holds(const std::uint8_t* buf, std::uint32_t sector, std::uint32_t count) {
  for (std::uint32_t s = 0; s < count; ++s) {
    for (std::uint32_t i = 0; i < kSector; ++i) {
      if (buf[s * kSector + i] != pattern(sector + s, i)) return false;
    }
  }
  return true;
}
std::vector<std::uint8_t> stored(const sim::SdCard& c, std::uint32_t sector, std::uint32_t count) {
  std::vector<std::uint8_t> out(std::size_t{count} * kSector);
  for (std::uint32_t s = 0; s < count; ++s) c.peek(sector + s, out.data() + s * kSector);
  return out;
}

// A board whose card has been identified.
struct Ready : SdmmcBoard {
  explicit Ready(const SdCardSpec& slot) : SdmmcBoard(slot) {
    EXPECT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), 0) << console();
    mark();
  }
  // From here on: the transfers, commands, console and cache operations of what follows.
  void mark() {
    transfers_from = host().transfer_log().size();
    commands_from = host().command_log().size();
    console_from = console().size();
    cp15::state().log.clear();
  }
  std::vector<SdHost::TransferRecord> transfers() const {
    const auto& log = soc.sd[0].transfer_log();
    return {log.begin() + static_cast<std::ptrdiff_t>(transfers_from), log.end()};
  }
  std::vector<std::uint16_t> commands() { return test::command_words(host(), commands_from); }
  std::string printed() const { return console().substr(console_from); }
  std::size_t transfers_from = 0, commands_from = 0, console_from = 0;
};

// One transfer as the host should see it: blocks from card sector `sector`, DMA at `at` (an offset into
// g_area, or kSafe for safe_buf).
constexpr std::int64_t kSafe = -1;
struct Xfer {
  std::uint32_t blocks;
  std::int64_t at;
  std::uint32_t sector;
};

std::uint32_t addr_of(std::int64_t at) {
  return at == kSafe ? test::dev_addr(safe_buf) : test::dev_addr(g_area) + static_cast<std::uint32_t>(at);
}

// The cache operations of a transfer over [a, a + len): each 32-byte line it touches, or from 64 KiB on
// the whole cache; then the write buffer drained.
void cache_ops(std::vector<cp15::Event>& log, bool read, std::uint32_t a, std::uint32_t len) {
  if (len >= 0x10000) {
    log.push_back({read ? cp15::Op::clean_invalidate_dcache : cp15::Op::clean_dcache, 0});
  } else {
    for (std::uint32_t line = a & ~31u; line <= ((a + len - 1) & ~31u); line += 32)
      log.push_back({read ? cp15::Op::clean_invalidate_dcache_line : cp15::Op::clean_dcache_line, line});
  }
  log.push_back({cp15::Op::drain_write_buffer, 0});
}

struct SplitCase {
  const char* name;
  SdCardSpec slot;
  std::uint32_t at;  // the buffer's offset into g_area
  std::uint32_t sector, count;
  std::vector<Xfer> want;
  std::uint32_t address_scale;  // card address of a sector: sector x this (512 in byte mode)
};

const SplitCase kSplits[] = {
    {"AlignedChunkIsOneTransfer", {SdKind::sdhc, kEightGiB / 512}, 0, 7, 1024, {{1024, 0, 7}}, 1},
    {"FirstSectorStraddles", {SdKind::sdhc, kEightGiB / 512}, kWindow - 256, 40, 3,
     {{1, kSafe, 40}, {2, kWindow + 256, 41}}, 1},
    {"RunsUpToTheBoundaryAndOnFromIt", {SdKind::sdhc, kEightGiB / 512}, kWindow - 1024, 0, 4,
     {{2, kWindow - 1024, 0}, {2, kWindow, 2}}, 1},
    {"OneStraddlingSector", {SdKind::sdhc, kEightGiB / 512}, kWindow - 100, 9, 1, {{1, kSafe, 9}}, 1},
    {"OneSectorInAWindow", {SdKind::sdhc, kEightGiB / 512}, 100, 9, 1, {{1, 100, 9}}, 1},
    {"Count1025IsAChunkAndOneMore", {SdKind::sdhc, kEightGiB / 512}, 0, 3000, 1025,
     {{1024, 0, 3000}, {1, kWindow, 4024}}, 1},
    // Each chunk of an unaligned buffer: a run to its window's end, then the sector across it.
    {"TwoUnalignedChunks", {SdKind::sdhc, kEightGiB / 512}, 100, 500, 2048,
     {{1023, 100, 500}, {1, kSafe, 1523}, {1023, 100 + kWindow, 1524}, {1, kSafe, 2547}}, 1},
    {"CountZeroMovesNothing", {SdKind::sdhc, kEightGiB / 512}, 0, 5, 0, {}, 1},
    {"ByteModeSector1000AtByte512000", {SdKind::sdsc}, 0, 1000, 2, {{2, 0, 1000}}, kSector},
};

TEST(SdmmcTransfer, TheWindowSplitWritesAndReadsBackEveryLayoutOfBuffer) {
  for (const SplitCase& c : kSplits) {
    SCOPED_TRACE(c.name);
    Ready b(c.slot);
    std::uint8_t* buf = g_area + c.at;
    for (const bool read : {false, true}) {
      SCOPED_TRACE(read ? "read" : "write");
      if (read) {
        std::memset(buf, 0, std::size_t{c.count} * kSector);
      } else {
        fill(buf, c.sector, c.count);
      }
      writel(FIO_DMACTR, 0);
      b.mark();
      const int r = read ? sdmmc_read_sector(c.sector, static_cast<int>(c.count), buf)
                         : sdmmc_write_sector(c.sector, static_cast<int>(c.count), buf);
      EXPECT_EQ(r, 0) << b.printed();
      EXPECT_EQ(readl(FIO_DMACTR) & FIO_DMACTR_SD_BITS, FIO_DMACTR_SD_BITS) << "the select step runs first";
      const std::vector<SdHost::TransferRecord> got = b.transfers();
      ASSERT_EQ(got.size(), c.want.size());
      std::vector<cp15::Event> cache;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const Xfer& w = c.want[i];
        const bool multi = w.blocks > 1;
        EXPECT_EQ(got[i].command, read ? (multi ? 18u : 17u) : (multi ? 25u : 24u)) << i;
        EXPECT_EQ(got[i].read, read);
        EXPECT_EQ(got[i].blocks, w.blocks) << i;
        EXPECT_EQ(got[i].sdma_start, addr_of(w.at)) << i;
        EXPECT_EQ(got[i].arg, w.sector * c.address_scale) << i;
        EXPECT_EQ(got[i].auto_cmd12, multi);
        EXPECT_EQ(got[i].outcome, SdHost::TransferOutcome::complete);
        EXPECT_EQ(got[i].boundary_stops, 0u) << "no transfer reaches a window boundary";
        cache_ops(cache, read, addr_of(w.at), w.blocks * kSector);
      }
      EXPECT_EQ(cp15::state().log, cache) << "cache maintenance over exactly the transferred ranges";
      if (read) {
        EXPECT_TRUE(holds(buf, c.sector, c.count)) << "read back byte-exact";
      } else {
        const std::vector<std::uint8_t> card_bytes = stored(b.host().card(), c.sector, c.count);
        EXPECT_TRUE(holds(card_bytes.data(), c.sector, c.count)) << "written where the sectors belong";
      }
    }
    b.expect_no_protocol_errors();
  }
}

struct FaultCase {
  const char* name;
  std::vector<std::string> faults;
  bool write;
  int result;
  std::string console;
  std::uint64_t min_ms, max_ms;  // virtual time of the call
};

// Sectors 4 to 6 are moved in one transfer, and sector 5 fails. A data phase the host would end only
// after 5.59 s (its data time-out of 2^27 clocks of 24 MHz), or never, ends at the driver's 4999 ms as a
// failure with the error status it found, 0.
const FaultCase kFaults[] = {
    {"ReadCrc", {"read:5,crc"}, false, -1, "sdmmc_read_sector() failed (0x00000020)\r\n", 0, 10},
    {"WriteCrc", {"write:5,crc"}, true, -1, "sdmmc_write_sector() failed (0x00000020)\r\n", 0, 10},
    {"AutoCmd12Lost", {"cmd:12,timeout,after=1,times=1"}, false, -1, "sdmmc_read_sector() failed (0x00000100)\r\n", 0, 10},
    {"ReadNeverSent", {"read:5,timeout"}, false, -1, "sdmmc_read_sector() failed (0x00000000)\r\n", 5000, 5010},
    {"ReadStalls", {"read:5,stall"}, false, -1, "sdmmc_read_sector() failed (0x00000000)\r\n", 5000, 5010},
    {"WriteGetsNoCrcStatus", {"write:5,timeout"}, true, -1, "sdmmc_write_sector() failed (0x00000000)\r\n", 5000, 5010},
    {"WriteStalls", {"write:5,stall"}, true, -1, "sdmmc_write_sector() failed (0x00000000)\r\n", 5000, 5010},
};

TEST(SdmmcTransfer, AFailedTransferPrintsItsStatusResetsBothLinesAndReturnsMinusOne) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    Ready b({SdKind::sdhc, kEightGiB / 512, c.faults});
    std::uint8_t* buf = g_area;
    fill(buf, 4, 3);
    b.soc.bus.record_accesses(true);
    const std::uint64_t begin = b.now();
    const int r = c.write ? sdmmc_write_sector(4, 3, buf) : sdmmc_read_sector(4, 3, buf);
    const std::uint64_t took_ms = (b.now() - begin) / test::kMs;
    b.soc.bus.record_accesses(false);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(b.printed(), c.console);
    EXPECT_GE(took_ms, c.min_ms);
    EXPECT_LE(took_ms, c.max_ms);
    std::vector<std::uint32_t> resets;
    for (const sim::Access& a : b.soc.bus.accesses()) {
      if (a.write && a.addr == SD_HOST0_BASE + SD_SOFTWARE_RESET) resets.push_back(a.value);
    }
    EXPECT_EQ(resets, (std::vector<std::uint32_t>{SD_RESET_CMD, SD_RESET_DAT}));
    // The host is clean again. (The card may still be sending or taking the blocks of its multiple-block
    // command, which nothing stops; the next identification power-cycles it.)
    EXPECT_EQ(readw(SD_HOST0_BASE + SD_NORMAL_STATUS), 0u);
    EXPECT_EQ(readw(SD_HOST0_BASE + SD_ERROR_STATUS), 0u);
    EXPECT_EQ(readl(SD_HOST0_BASE + SD_PRESENT_STATE) & (SD_PS_CMD_INHIBIT | SD_PS_DAT_INHIBIT), 0u);
    b.expect_no_protocol_errors();
  }
}

TEST(SdmmcTransfer, AStraddlingSingleReadThatFailsStillHandsOverWhatSafeBufHolds) {
  Ready b({SdKind::sdhc, kEightGiB / 512, {"read:9,crc"}});
  std::uint8_t* buf = g_area + kWindow - 100;
  std::memset(safe_buf, 0x5C, kSector);
  std::memset(buf, 0x11, 2 * kSector);
  EXPECT_EQ(sdmmc_read_sector(9, 1, buf), -1);
  EXPECT_TRUE(std::all_of(buf, buf + kSector, [](std::uint8_t v) { return v == 0x5C; }));
  // Bounced within a longer run, a failed sector leaves the caller's buffer alone.
  std::memset(buf, 0x11, 2 * kSector);
  EXPECT_EQ(sdmmc_read_sector(9, 2, buf), -1);
  EXPECT_TRUE(std::all_of(buf, buf + 2 * kSector, [](std::uint8_t v) { return v == 0x11; }));
}

TEST(SdmmcTransfer, TransfersThroughAHostThatWasNeverStartedFailAtOnceWithoutTouchingIt) {
  for (const bool failed_init : {false, true}) {
    SCOPED_TRACE(failed_init ? "after a failed identification" : "before any identification");
    SdmmcBoard b({failed_init ? SdKind::none : SdKind::sdhc});
    if (failed_init) {
      EXPECT_EQ(sdmmc_init(SDMMC_TYPE_HOST0, SDMMC_MODE_AUTO), -2);
    }
    b.soc.bus.record_accesses(true);
    const std::uint64_t begin = b.now();
    EXPECT_EQ(sdmmc_read_sector(0, 8, g_area), -1);
    EXPECT_EQ(sdmmc_write_sector(0, 8, g_area), -1);
    EXPECT_TRUE(b.soc.bus.accesses().empty());
    EXPECT_EQ(b.now(), begin);
  }
}

TEST(SdmmcTransfer, AStatusLeftByAnEarlierBusyDoesNotEndTheNextWrite) {
  Ready b({SdKind::sdhc, kEightGiB / 512});
  // An erase sent by hand, whose busy end nobody acknowledges: Transfer Complete stays set.
  ASSERT_EQ(sdmmc_command(SDMMC_CMD_ERASE_WR_BLK_START, 0, SDMMC_LIMIT_ERASE_MS), 0);
  ASSERT_EQ(sdmmc_command(SDMMC_CMD_ERASE_WR_BLK_END, 0, SDMMC_LIMIT_ERASE_MS), 0);
  ASSERT_EQ(sdmmc_command(SDMMC_CMD_ERASE, 0, SDMMC_LIMIT_ERASE_MS), 0);
  b.soc.clock.advance(10 * test::kMs);
  ASSERT_EQ(readw(SD_HOST0_BASE + SD_NORMAL_STATUS) & SD_NIS_XFER_COMPLETE, SD_NIS_XFER_COMPLETE);
  fill(g_area, 50, 4);
  b.mark();
  EXPECT_EQ(sdmmc_write_sector(50, 4, g_area), 0);
  ASSERT_EQ(b.transfers().size(), 1u);
  EXPECT_EQ(b.transfers()[0].outcome, SdHost::TransferOutcome::complete) << "its data phase ended before the call";
  const std::vector<std::uint8_t> card_bytes = stored(b.host().card(), 50, 4);
  EXPECT_TRUE(holds(card_bytes.data(), 50, 4));
}

TEST(SdmmcTransfer, ADirectTransferAcrossAWindowIsRefused) {
  Ready b({SdKind::sdhc, kEightGiB / 512});
  EXPECT_EQ(_sdmmc_read_sector_DMA(0, 2, g_area + kWindow - kSector), -1);
  EXPECT_EQ(_sdmmc_write_sector_DMA(0, 1, g_area + kWindow - 1), -1);
  EXPECT_EQ(b.printed(), "WARNING: crosses 512KB DMA boundary!\r\nWARNING: crosses 512KB DMA boundary!\r\n");
  EXPECT_TRUE(b.transfers().empty());
}

struct EraseCase {
  const char* name;
  SdCardSpec slot;
  std::uint32_t start, count;  // start as an offset from the end when from_end
  bool from_end;
  int result;
  std::vector<std::uint16_t> commands;
  std::uint32_t first_arg, last_arg;
  std::string console;
};

const std::vector<std::uint16_t> kSdErase = {SDMMC_CMD_ERASE_WR_BLK_START, SDMMC_CMD_ERASE_WR_BLK_END, SDMMC_CMD_ERASE};
const std::string kWrongArgument = "sdmmc_erase_sector() wrong argument";

const EraseCase kErases[] = {
    {"ExactlyCountSectors", {SdKind::sdhc, kEightGiB / 512}, 100, 8, false, 0, kSdErase, 100, 107, ""},
    {"OneSector", {SdKind::sdhc, kEightGiB / 512}, 100, 1, false, 0, kSdErase, 100, 100, ""},
    {"UpToTheLastSector", {SdKind::sdhc, kEightGiB / 512}, 8, 8, true, 0, kSdErase, 0, 0, ""},
    {"ByteMode", {SdKind::sdsc}, 100, 8, false, 0, kSdErase, 51200, 54784, ""},
    {"Mmc", {SdKind::emmc}, 100, 8, false, 0,
     {SDMMC_CMD_ERASE_GROUP_START, SDMMC_CMD_ERASE_GROUP_END, SDMMC_CMD_ERASE}, 100, 107, ""},
    {"OnePastTheEnd", {SdKind::sdhc, kEightGiB / 512}, 7, 8, true, -1, {}, 0, 0, kWrongArgument},
    {"CountZero", {SdKind::sdhc, kEightGiB / 512}, 100, 0, false, -1, {}, 0, 0, kWrongArgument},
    {"RangeWrapsPast32Bits", {SdKind::sdhc, kEightGiB / 512}, 0xFFFFFFF8, 16, false, -1, {}, 0, 0, kWrongArgument},
    {"StartCommandRefused", {SdKind::sdhc, kEightGiB / 512, {"cmd:32,timeout"}}, 100, 8, false, -2,
     {SDMMC_CMD_ERASE_WR_BLK_START}, 100, 0, "sdmmc_command( 0x0000201a ) [ 0x00000001 , 0x00008000 ] failed\r\n"},
    // The host ends a busy that does not end by its busy time-out: an error, and the DAT line reset.
    {"BusyNeverEnds", {SdKind::sdhc, kEightGiB / 512, {"busy:38,forever"}}, 100, 8, false, -1, kSdErase, 100, 107, ""},
};

TEST(SdmmcErase, ErasesExactlyTheSectorsAskedForAndNothingBeyondTheCard) {
  for (const EraseCase& c : kErases) {
    SCOPED_TRACE(c.name);
    Ready b(c.slot);
    const sim::SdCard& model = b.host().card();
    const auto sectors = static_cast<std::uint32_t>(model.sectors());
    const std::uint32_t start = c.from_end ? sectors - c.start : c.start;
    std::uint32_t first_arg = c.first_arg, last_arg = c.last_arg;
    if (c.from_end && c.result == 0) {
      first_arg = start;
      last_arg = sectors - 1;
    }
    // Data around and inside the range.
    const std::uint32_t lo = std::min(start, sectors - 1) - (start > 0 ? 1 : 0);
    std::vector<std::uint8_t> block(kSector, 0xA7);
    for (std::uint32_t s = lo; s < sectors && s <= start + c.count; ++s) b.host().card().poke(s, block.data());
    b.mark();
    EXPECT_EQ(sdmmc_erase_sector(start, c.count), c.result);
    EXPECT_EQ(b.printed(), c.console);
    const std::vector<std::uint16_t> cmds = b.commands();
    EXPECT_EQ(cmds, c.commands);
    const auto& log = b.host().command_log();
    if (c.commands.size() >= 2) {
      EXPECT_EQ(log[b.commands_from].arg, first_arg);
      EXPECT_EQ(log[b.commands_from + 1].arg, last_arg);
    }
    if (c.result == 0 && !model.is_mmc()) {
      // The card erases from the first to the last address; the sectors on either side keep their data.
      std::vector<std::uint8_t> got(kSector);
      for (std::uint32_t s = lo; s < sectors && s <= start + c.count; ++s) {
        model.peek(s, got.data());
        const bool inside = s >= start && s < start + c.count;
        EXPECT_EQ(got[0], inside ? 0x00 : 0xA7) << "sector " << s;
      }
    }
    EXPECT_EQ(readw(SD_HOST0_BASE + SD_NORMAL_STATUS), 0u) << "the status acknowledged at the end";
    EXPECT_EQ(readl(SD_HOST0_BASE + SD_PRESENT_STATE) & (SD_PS_CMD_INHIBIT | SD_PS_DAT_INHIBIT), 0u);
    if (c.result == 0 || c.commands.size() < kSdErase.size()) {  // a card still busy takes no read
      b.mark();
      EXPECT_EQ(sdmmc_read_sector(0, 1, g_area), 0) << b.printed();
    }
    b.expect_no_protocol_errors();
  }
}

}  // namespace
}  // namespace kf
