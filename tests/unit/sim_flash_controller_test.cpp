// The flash I/O controller, DMA channel 0 and the NAND chips, driven through their registers with the
// sequences and values the NAND driver uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kf/sim/nand_ecc.h"
#include "kf/sim/soc.h"

namespace kf::sim {
namespace {

using FC = FlashController;

// Values the driver writes.
constexpr std::uint32_t kFioIdle = 0x00800000;
// A control value does not identify a transfer by itself: 0x11 serves both a checked main-area
// program and a spare read. The start word and the NAND control word complete the choice.
constexpr std::uint32_t kFioPlain = 0x1, kFioEccProgram = 0x11, kFioEccRead = 0x15;
constexpr std::uint32_t kFioSpareProgram = 0x10, kFioSpareRead = 0x11;
// The low bits of the start words are free for the byte count, which is ORed in at the start; the
// DMA control words for the two FIFO directions are used the same way.
constexpr std::uint32_t kStartProgramMain = 0xC6800000, kStartReadMain = 0x86800000;
constexpr std::uint32_t kStartProgramSpare = 0xC1800000, kStartReadSpare = 0x81800000;
constexpr std::uint32_t kNandEccProgram = 0x04020000, kNandPlainRead = 0x400, kNandEccRead = 0x04080400;
constexpr std::uint32_t kNandSpare = 0x0C000000;
constexpr std::uint32_t kDmaToFifo = 0x9E800000, kDmaFromFifo = 0xAE800000, kDmaDescriptorMode = 0xC0000000;
constexpr std::uint32_t kAttrToFifo = 0x01710003, kAttrFromFifo = 0x01B10003;
// Leaves out the done bit, so a status masked with this is 0 for a transfer that ended without
// error.
constexpr std::uint32_t kFailMask = FC::kFioStatusError | FC::kFioStatusEccError;

// Large pages, 64 blocks of 64 pages per bank: 8 MiB banks (size code 0), two column cycles.
constexpr std::uint32_t kCtrlLarge = 0x02000100;
constexpr std::uint32_t kLargeId = 0xECF10095;
// The geometry lists main bytes, spare bytes, pages per block, blocks per bank and banks: 2048 *
// 64 * 64 gives the 8 MiB bank.
NandScenario large_part(unsigned banks = 2) {
  NandScenario s;
  s.part = make_part(kLargeId, {2048, 64, 64, 64, banks});
  return s;
}

// The eight words before report fill exactly 32 bytes, so with this alignment report starts the
// next 32-byte line. Adding or removing a word would move it.
struct alignas(32) Descriptor {
  std::uint32_t src, dst, next, report_addr, byte_count, attr, unused[2];
  std::uint32_t report;  // in the next cache line, as the driver keeps it
};
Descriptor g_desc;
alignas(32) std::uint8_t g_out[4 * 2048];
alignas(32) std::uint8_t g_in[4 * 2048];

// The DMA registers are 32 bits wide, so only the low half of a 64-bit pointer survives the cast.
// The tests pass the static buffers and the descriptor above, not stack or heap memory.
std::uint32_t dev_addr(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// A board with the NAND driver's register sequences.
class Board {
 public:
  explicit Board(NandScenario nand = large_part(), std::uint32_t nand_ctrl = kCtrlLarge)
      : soc(memory, Scenario{{}, std::move(nand)}), ctrl(nand_ctrl) {
    // Write-protect line: software output, driven low.
    soc.gpio[1].set_reg(GpioBank::kDir, 1u << 7);
    soc.gpio[1].set_reg(GpioBank::kMask, 1u << 7);
  }

  void wr(std::uint32_t off, std::uint32_t v) { soc.bus.write(FC::kBase + off, 4, v); }
  std::uint32_t rd(std::uint32_t off) { return soc.bus.read(FC::kBase + off, 4); }
  void dma_wr(std::uint32_t off, std::uint32_t v) { soc.bus.write(Dma::kBase + off, 4, v); }
  std::uint32_t dma_rd(std::uint32_t off) { return soc.bus.read(Dma::kBase + off, 4); }
  // A low line means protected: the chip then refuses program and erase. The sequences below raise
  // the line only around their own operation.
  void write_protect(bool low) {
    soc.gpio[1].set_reg(GpioBank::kData, low ? 0 : 1u << 7);
  }
  // Linear address over the main areas alone; spare bytes take up no address space. Block 5, page
  // 3 of the large part is (5 * 64 + 3) * 2048 = 0xA1800.
  std::uint32_t addr(std::uint32_t block, std::uint32_t page) const {
    const NandGeometry& g = soc.nand.geometry();
    return (block * g.block_pages + page) * g.main_bytes;
  }

  // The operation completes within the register write, so the done bit is checked at once without
  // polling. Writing 0 clears it, so that the next command cannot pass on an old flag.
  void command(std::uint32_t v) {
    wr(FC::kNandCommand, v);
    EXPECT_TRUE(rd(FC::kNandDone) & FC::kNandDoneBit);
    wr(FC::kNandDone, 0);
  }
  // The control word goes first because it carries the chip-enable mode that decides which bank
  // may answer. An ID of 0 means that no chip did.
  std::uint32_t read_id(std::uint32_t address, std::uint32_t nand_ctl) {
    wr(FC::kNandControl, nand_ctl);
    command(address | FC::kCmdReadId);
    return rd(FC::kNandId);
  }
  // The closing read-status of every operation: 0 or -1.
  int status_check() {
    // Cleared first, so that a status left by an earlier command cannot be taken for the new one.
    wr(FC::kNandStatus, 0);
    command(FC::kCmdReadStatus);
    return rd(FC::kNandStatus) & NandFlash::kStatusFail ? -1 : 0;
  }

  // Returns -1 both for an error of the controller, such as an address with no chip behind it, and
  // for a failure that the chip reports in its status.
  int erase(std::uint32_t block) {
    write_protect(false);
    wr(FC::kFioDmaControl, kFioIdle);
    wr(FC::kFioControl, kFioPlain);
    wr(FC::kNandControl, ctrl);
    wr(FC::kNandDone, 0);
    wr(FC::kNandCommand, addr(block, 0) | FC::kCmdErase);
    EXPECT_TRUE(rd(FC::kNandDone) & FC::kNandDoneBit);
    // Kept in a local because the register is cleared before the value is judged.
    const std::uint32_t st = rd(FC::kFioDmaStatus);
    wr(FC::kNandDone, 0);
    wr(FC::kFioDmaStatus, 0);
    // Lowered before the early return, so a failed erase leaves the chip protected as well.
    write_protect(true);
    if (st & kFailMask) return -1;
    command(FC::kCmdReadStatus);
    return rd(FC::kNandStatus) & NandFlash::kStatusFail ? -1 : 0;
  }

  // Main-area program; returns the FIO DMA status it ended with, and the status check in `result`.
  std::uint32_t prog_pages(std::uint32_t block, std::uint32_t page, std::uint32_t count, const std::uint8_t* src,
                           bool ecc, int* result = nullptr) {
    const std::uint32_t bytes = count * soc.nand.geometry().main_bytes;
    wr(FC::kFioDmaControl, kFioIdle);
    write_protect(false);
    wr(FC::kFioControl, ecc ? kFioEccProgram : kFioPlain);
    wr(FC::kNandControl, ecc ? ctrl | kNandEccProgram : ctrl);
    dma_wr(Dma::kCh0Status, 0);
    dma_wr(Dma::kCh0Source, dev_addr(src));
    dma_wr(Dma::kCh0Destination, FlashFifo::kBase);
    // The channel is armed before the start word below, so that write runs the whole transfer and
    // the checks after it need no waiting.
    dma_wr(Dma::kCh0Control, bytes | kDmaToFifo);
    wr(FC::kFioDmaAddress, addr(block, page));
    wr(FC::kFioDmaControl, bytes | kStartProgramMain);
    EXPECT_TRUE(rd(FC::kNandDone) & FC::kNandDoneBit);
    EXPECT_TRUE(dma_rd(Dma::kDone) & Dma::kDoneCh0);
    EXPECT_FALSE(dma_rd(Dma::kCh0Control) & Dma::kCtlEnable);
    EXPECT_TRUE(rd(FC::kFioDmaStatus) & FC::kFioStatusDone);
    // The start bit clears itself at the end of the transfer; it would still be set if the
    // controller were waiting for the DMA channel.
    EXPECT_FALSE(rd(FC::kFioDmaControl) & FC::kFioDmaStart);
    return finish(result, true);
  }

  // Mirrors prog_pages with the FIFO as source. The write-protect line is left as it is, since a
  // read does not depend on it.
  std::uint32_t read_pages(std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* dst,
                           bool ecc) {
    const std::uint32_t bytes = count * soc.nand.geometry().main_bytes;
    wr(FC::kFioDmaControl, kFioIdle);
    wr(FC::kFioControl, ecc ? kFioEccRead : kFioPlain);
    wr(FC::kNandControl, ctrl | (ecc ? kNandEccRead : kNandPlainRead));
    dma_wr(Dma::kCh0Status, 0);
    dma_wr(Dma::kCh0Source, FlashFifo::kBase);
    dma_wr(Dma::kCh0Destination, dev_addr(dst));
    dma_wr(Dma::kCh0Control, bytes | kDmaFromFifo);
    wr(FC::kFioDmaAddress, addr(block, page));
    wr(FC::kFioDmaControl, bytes | kStartReadMain);
    EXPECT_TRUE(dma_rd(Dma::kDone) & Dma::kDoneCh0);
    return finish(nullptr, false);
  }

  // Spare areas of `count` pages through the descriptor.
  std::uint32_t spare(bool program, std::uint32_t block, std::uint32_t page, std::uint32_t count, std::uint8_t* buf,
                      int* result = nullptr) {
    const std::uint32_t bytes = count * soc.nand.geometry().spare_bytes;
    // Zeroing also clears report, so the check for kReportDone below cannot pass on the result of
    // the previous transfer.
    g_desc = Descriptor{};
    g_desc.src = program ? dev_addr(buf) : FlashFifo::kBase;
    g_desc.dst = program ? FlashFifo::kBase : dev_addr(buf);
    g_desc.report_addr = dev_addr(&g_desc.report);
    g_desc.byte_count = bytes;
    g_desc.attr = program ? kAttrToFifo : kAttrFromFifo;
    if (program) write_protect(false);
    wr(FC::kFioControl, program ? kFioSpareProgram : kFioSpareRead);
    wr(FC::kNandControl, ctrl | kNandSpare);
    dma_wr(Dma::kCh0Descriptor, dev_addr(&g_desc));
    // In this mode the channel takes addresses, count and attributes from g_desc, which therefore
    // has to be complete before this write.
    dma_wr(Dma::kCh0Control, kDmaDescriptorMode);
    wr(FC::kFioDmaAddress, addr(block, page));
    wr(FC::kFioDmaControl, bytes | (program ? kStartProgramSpare : kStartReadSpare));
    EXPECT_TRUE(rd(FC::kNandDone) & FC::kNandDoneBit);
    EXPECT_NE(rd(FC::kFioDmaStatus), 0u);
    EXPECT_TRUE(g_desc.report & Dma::kReportDone);
    EXPECT_TRUE(dma_rd(Dma::kDone) & Dma::kDoneCh0);
    return finish(result, program);
  }

  // Must stay declared ahead of soc: members are built in this order and the initializer of soc
  // already uses memory.
  HostMemory memory;
  Soc soc;
  std::uint32_t ctrl;

 private:
  // Shared ending of the transfers: saves the status, acknowledges controller and DMA by writing
  // zeros, and asks the chip for its own status. The return value keeps the controller's bits
  // apart, while result combines both sources into 0 or -1.
  std::uint32_t finish(int* result, bool program) {
    const std::uint32_t st = rd(FC::kFioDmaStatus);
    wr(FC::kNandDone, 0);
    wr(FC::kFioDmaStatus, 0);
    dma_wr(Dma::kDone, 0);
    dma_wr(Dma::kCh0Status, 0);
    if (program) write_protect(true);
    const int check = status_check();
    if (result) *result = (st & kFailMask) ? -1 : check;
    return st;
  }
};

// i * 7 repeats every 256 bytes, so the i >> 8 term shifts each stretch: with seed 1, byte 0 is 31
// and byte 256 is 32. Swapped sectors or pages therefore show up in a compare.
void fill_pattern(std::uint8_t* p, std::size_t n, unsigned seed) {
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + seed * 31 + (i >> 8));
}

TEST(FlashController, EccProgramStoresComplementedCodesAndCheckedReadsAreClean) {
  Board b;
  fill_pattern(g_out, 2 * 2048, 1);
  int result = 1;
  EXPECT_EQ(b.prog_pages(5, 3, 2, g_out, true, &result) & kFailMask, 0u);
  EXPECT_EQ(result, 0);

  for (std::uint32_t p = 0; p < 2; ++p) {
    const std::vector<std::uint8_t> page = b.soc.nand.peek(5, 3 + p);
    for (std::uint32_t q = 0; q < 4; ++q) {
      const auto code = sector_ecc(g_out + p * 2048 + 512 * q);
      // Each 512-byte sector has 16 spare bytes, with its three code bytes at 8 to 10: sector 0
      // uses columns 2056 to 2058, sector 3 uses 2104 to 2106.
      for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(page[2048 + 16 * q + 8 + k], std::uint8_t(~code[k]));
    }
    EXPECT_EQ(page[2048 + 0], 0xFF);  // marker and free bytes untouched
    EXPECT_EQ(page[2048 + 1], 0xFF);
  }

  std::memset(g_in, 0, sizeof g_in);
  EXPECT_EQ(b.read_pages(5, 3, 2, g_in, true) & kFailMask, 0u);
  EXPECT_EQ(std::memcmp(g_in, g_out, 2 * 2048), 0);
  // An erased page reads clean with the check on: its stored code reads FF FF FF.
  EXPECT_EQ(b.read_pages(6, 0, 1, g_in, true) & kFailMask, 0u);
  EXPECT_EQ(g_in[0], 0xFF);
  EXPECT_TRUE(b.soc.fio.protocol_errors().empty());
}

TEST(FlashController, CheckedReadFlagsDataOrCodeThatNoLongerMatch) {
  struct Case {
    const char* what;
    std::uint32_t column;  // byte of the page (spare from 2048)
    std::uint8_t mask;
    bool flagged;
  };
  // The third case hits column 2089, the second code byte of the third sector. The last one hits a
  // byte that no code covers, so the read must stay unflagged.
  const Case cases[] = {
      {"one data bit", 100, 0x08, true},
      {"a data bit of the last sector", 2047, 0x80, true},
      {"one bit of a stored code", 2048 + 16 * 2 + 9, 0x01, true},
      {"a free spare byte", 2048 + 1, 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    fill_pattern(g_out, 2048, 2);
    b.prog_pages(1, 0, 1, g_out, true);
    std::vector<std::uint8_t> page = b.soc.nand.peek(1, 0);
    // Changes the stored page behind the controller's back, so the code is not recomputed and no
    // longer agrees with the data.
    b.soc.nand.poke(1, 0, c.column, {static_cast<std::uint8_t>(page[c.column] ^ c.mask)});
    const std::uint32_t st = b.read_pages(1, 0, 1, g_in, true);
    EXPECT_EQ(bool(st & FC::kFioStatusEccError), c.flagged);
    EXPECT_FALSE(st & FC::kFioStatusError);
    EXPECT_EQ(b.soc.fio.ecc_errors(), c.flagged ? 1u : 0u);
  }
}

TEST(FlashController, PlainTransfersLeaveTheSpareAreaAlone) {
  Board b;
  fill_pattern(g_out, 2048, 3);
  b.prog_pages(2, 0, 1, g_out, false);
  const std::vector<std::uint8_t> page = b.soc.nand.peek(2, 0);
  // With the check off no code is written, which is why the checked read at the end of this test
  // must report a mismatch.
  EXPECT_TRUE(std::all_of(page.begin() + 2048, page.end(), [](std::uint8_t v) { return v == 0xFF; }));
  EXPECT_EQ(b.read_pages(2, 0, 1, g_in, false) & kFailMask, 0u);
  EXPECT_EQ(std::memcmp(g_in, g_out, 2048), 0);
  // The same page with the check on: no code was stored for this data.
  EXPECT_TRUE(b.read_pages(2, 0, 1, g_in, true) & FC::kFioStatusEccError);
}

TEST(FlashController, ProgramOnlyClearsBitsAndEraseRestoresErased) {
  Board b;
  std::memset(g_out, 0xF0, 2048);
  b.prog_pages(3, 1, 1, g_out, false);
  std::memset(g_out, 0x3C, 2048);
  b.prog_pages(3, 1, 1, g_out, false);
  // Programming can only turn ones into zeros, so the page holds the AND of both patterns: 0xF0 &
  // 0x3C = 0x30.
  EXPECT_EQ(b.soc.nand.peek(3, 1)[10], 0x30);
  EXPECT_EQ(b.soc.nand.programs_since_erase(3, 1), 2u);

  EXPECT_EQ(b.erase(3), 0);
  const std::vector<std::uint8_t> page = b.soc.nand.peek(3, 1);
  EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](std::uint8_t v) { return v == 0xFF; }));
  EXPECT_EQ(b.soc.nand.programs_since_erase(3, 1), 0u);
  EXPECT_EQ(b.soc.nand.erase_count(3), 1u);
}

TEST(FlashController, SpareTransfersRunThroughTheDescriptorPageAfterPage) {
  Board b;
  fill_pattern(g_out, 2048, 4);
  b.prog_pages(7, 2, 1, g_out, true);
  const std::vector<std::uint8_t> before = b.soc.nand.peek(7, 2);

  // Programming 0xFF changes no cell, so only the two bytes set next can alter the spare areas.
  // The buffer packs 64 bytes per page, which puts page 3 at offset 64.
  std::memset(g_out, 0xFF, 2 * 64);
  g_out[1] = 0x12;       // page 2, free byte 1
  g_out[64 + 13] = 0x34; // page 3, free byte 13
  int result = 1;
  b.spare(true, 7, 2, 2, g_out, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(b.soc.dma.descriptors_done(), 1u);

  std::memset(g_in, 0, sizeof g_in);
  b.spare(false, 7, 2, 2, g_in);
  EXPECT_EQ(g_in[1], 0x12);
  EXPECT_EQ(g_in[64 + 13], 0x34);
  // The main-area program's codes survive a spare program of 0xFF over them.
  EXPECT_EQ(std::memcmp(g_in + 8, before.data() + 2048 + 8, 3), 0);
  // The main area of page 3 was never programmed, so there is no code in its spare area.
  EXPECT_EQ(g_in[64 + 8], 0xFF);
  EXPECT_EQ(g_in[2 * 64], 0) << "nothing beyond the two spare areas";
  // The main-area and the spare program each count against the same page.
  EXPECT_EQ(b.soc.nand.programs_since_erase(7, 2), 2u);
  EXPECT_TRUE(b.soc.fio.protocol_errors().empty());
}

TEST(FlashController, SmallPagesKeepTheCodeInSpareBytesSixToEight) {
  NandScenario s;
  s.part = make_part(0xEC75A5BD, {512, 16, 32, 512, 1});  // 8 MiB bank, size code 0, two row cycles
  Board b(s, 0x00000100);
  fill_pattern(g_out, 2 * 512, 5);
  EXPECT_EQ(b.prog_pages(4, 30, 2, g_out, true) & kFailMask, 0u);
  // Each small page is one 512-byte sector with one code. The second half of the buffer lands in
  // page 31, the last of its 32-page block.
  const auto code = sector_ecc(g_out + 512);
  const std::vector<std::uint8_t> page = b.soc.nand.peek(4, 31);
  for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(page[512 + 6 + k], std::uint8_t(~code[k]));
  EXPECT_EQ(b.read_pages(4, 30, 2, g_in, true) & kFailMask, 0u);
  EXPECT_EQ(std::memcmp(g_in, g_out, 1024), 0);
  b.spare(false, 4, 31, 1, g_in);
  EXPECT_EQ(std::memcmp(g_in, page.data() + 512, 16), 0);
}

TEST(FlashController, BanksAnswerTheReadIdOnlyWhenFittedAndEnabled) {
  struct Case {
    const char* what;
    unsigned fitted;
    unsigned bank;
    unsigned ce_mode;
    bool enable_bit;
    std::uint32_t hw_lines;  // GPIO bank 1 function-select bits
    bool answers;
  };
  constexpr std::uint32_t kCe2 = 1u << 15, kCe3 = 1u << 20, kCe4 = 1u << 21;
  // Above the first bank a chip must be fitted, covered by the mode, switched on by the enable bit
  // and have its own line selected. The cases take away one of these at a time; mode 0 reaches one
  // bank, mode 1 two and mode 2 four.
  const Case cases[] = {
      {"bank 1 needs nothing", 1, 0, 0, false, 0, true},
      {"bank 2 fitted and enabled", 2, 1, 2, true, kCe2, true},
      {"bank 2 without the enable bit", 2, 1, 2, false, kCe2, false},
      {"bank 2 without its chip-enable line", 2, 1, 2, true, kCe3 | kCe4, false},
      {"bank 2 in single-bank mode", 2, 1, 0, true, kCe2, false},
      {"bank 2 in two-bank mode", 2, 1, 1, true, kCe2, true},
      {"bank 2 not fitted", 1, 1, 2, true, kCe2 | kCe3 | kCe4, false},
      {"bank 4 of four", 4, 3, 2, true, kCe2 | kCe3 | kCe4, true},
      {"bank 4 on the line of bank 3 only", 4, 3, 2, true, kCe2 | kCe3, false},
      {"bank 3 in two-bank mode", 4, 2, 1, true, kCe2 | kCe3 | kCe4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b(large_part(c.fitted));
    b.soc.bus.write(kNandBankEnableAddr, 4, c.enable_bit ? FC::kBankEnableBit : 0);
    b.soc.gpio[1].set_reg(GpioBank::kAfsel, c.hw_lines);
    const std::uint32_t probe = (kCtrlLarge & ~0xCu) | 0x00800000 | c.ce_mode << FC::kNandCeModeShift;
    const std::uint32_t bank_bytes = 8u << 20;
    // Banks follow each other every 8 MiB, so the fourth, index 3, is probed at 24 MiB.
    EXPECT_EQ(b.read_id(c.bank * bank_bytes, probe), c.answers ? kLargeId : 0u);
  }
}

TEST(FlashController, SecondBankHoldsTheBlocksAboveTheFirst) {
  Board b;  // two banks of 64 blocks
  b.soc.bus.write(kNandBankEnableAddr, 4, FC::kBankEnableBit);
  b.soc.gpio[1].set_reg(GpioBank::kAfsel, 1u << 15);
  b.ctrl = kCtrlLarge | 1u << FC::kNandCeModeShift;
  fill_pattern(g_out, 2048, 6);
  int result = 1;
  // Block 73 is block 9 of the second bank. If the bank were ignored the data would land in block
  // 9 of the first, which is checked below.
  b.prog_pages(64 + 9, 1, 1, g_out, true, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(b.soc.nand.peek(73, 1)[0], g_out[0]);
  EXPECT_EQ(b.soc.nand.peek(9, 1)[0], 0xFF);
  EXPECT_EQ(b.erase(73), 0);
  EXPECT_EQ(b.soc.nand.erase_count(73), 1u);

  // Without the second chip enable the same address reaches no chip.
  b.soc.gpio[1].set_reg(GpioBank::kAfsel, 0);
  EXPECT_TRUE(b.prog_pages(73, 1, 1, g_out, true, &result) & FC::kFioStatusError);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(b.erase(73), -1);
  // One for the program and one for the erase. The status read that follows the program is not
  // counted.
  EXPECT_EQ(b.soc.fio.absent_bank_accesses(), 2u);
}

TEST(FlashController, WriteProtectDrivenLowMakesProgramAndEraseFail) {
  Board b;
  fill_pattern(g_out, 2048, 7);
  b.prog_pages(8, 0, 1, g_out, false);

  // The driver forgets to raise the line: the chip refuses and reports a failure.
  b.wr(FC::kFioDmaControl, kFioIdle);
  b.wr(FC::kFioControl, kFioPlain);
  b.wr(FC::kNandControl, kCtrlLarge);
  b.write_protect(true);
  // Sent by hand, because the erase helper would raise the line itself.
  b.command(b.addr(8, 0) | FC::kCmdErase);
  b.command(FC::kCmdReadStatus);
  const std::uint32_t status = b.rd(FC::kNandStatus);
  EXPECT_TRUE(status & NandFlash::kStatusFail);
  EXPECT_FALSE(status & NandFlash::kStatusWritable);
  EXPECT_EQ(b.soc.nand.peek(8, 0)[0], g_out[0]);
  EXPECT_EQ(b.soc.nand.erase_count(8), 0u);

  // A program with the line low: the page keeps what it held.
  std::memset(g_in, 0x00, 2048);
  // All zeros, so even a partly executed program would change the erased page. The sequence is
  // written out here because prog_pages raises the line.
  b.dma_wr(Dma::kCh0Source, dev_addr(g_in));
  b.dma_wr(Dma::kCh0Destination, FlashFifo::kBase);
  b.dma_wr(Dma::kCh0Control, 2048 | kDmaToFifo);
  b.wr(FC::kFioDmaAddress, b.addr(8, 1));
  b.wr(FC::kFioDmaControl, 2048 | kStartProgramMain);
  EXPECT_EQ(b.status_check(), -1);
  EXPECT_EQ(b.soc.nand.peek(8, 1)[0], 0xFF);
  // One refusal for the erase and one for the program.
  EXPECT_EQ(b.soc.nand.write_protect_refusals(), 2u);

  // Raised as the driver does it, both work.
  EXPECT_EQ(b.erase(8), 0);
  int result = 1;
  b.prog_pages(8, 1, 1, g_in, false, &result);
  EXPECT_EQ(result, 0);
}

TEST(FlashController, FailedProgramShowsInTheStatusCheckUntilTheNextOperation) {
  NandScenario s = large_part(1);
  Fault f;
  f.kind = FaultKind::program_fail;
  f.block = 10;
  // The third of the four pages programmed below: pages 0 and 1 are stored, page 2 fails and page
  // 3 is never reached.
  f.page = 2;
  f.spec = "program:10/2";
  s.faults.push_back(f);
  Board b(s);
  fill_pattern(g_out, 4 * 2048, 8);
  int result = 0;
  b.prog_pages(10, 0, 4, g_out, true, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(b.soc.nand.peek(10, 1)[0], g_out[2048]);
  EXPECT_EQ(b.soc.nand.peek(10, 2)[0], 0xFF) << "the failing page keeps what it held";
  EXPECT_EQ(b.soc.nand.peek(10, 3)[0], 0xFF) << "the controller stops at the failing page";
  // Page 3 has no fault and is still erased, so a result of 0 shows that the earlier failure does
  // not stick to the chip's status.
  b.prog_pages(10, 3, 1, g_out, true, &result);
  EXPECT_EQ(result, 0);
}

TEST(FlashController, OperationsTakeTheirBusyTimes) {
  Board b;
  const NandTiming t;
  const std::uint64_t before = b.soc.clock.busy_ns();
  b.erase(1);
  EXPECT_EQ(b.soc.nand.totals(NandOp::erase).busy_ns, t.block_erase_ns);
  fill_pattern(g_out, 2 * 2048, 9);
  b.prog_pages(1, 0, 2, g_out, true);
  EXPECT_EQ(b.soc.nand.totals(NandOp::program_main).count, 2u);
  // A checked program sends the spare area along, 2048 + 64 = 2112 bytes per page, while the plain
  // read below moves only the 2048 main bytes.
  EXPECT_EQ(b.soc.nand.totals(NandOp::program_main).busy_ns, 2 * (t.page_program_ns + 2112 * t.byte_ns));
  b.read_pages(1, 0, 2, g_in, false);
  EXPECT_EQ(b.soc.nand.totals(NandOp::read_main).busy_ns, 2 * (t.page_read_ns + 2048 * t.byte_ns));
  b.spare(false, 1, 0, 2, g_in);
  EXPECT_EQ(b.soc.nand.totals(NandOp::read_spare).bytes, 128u);
  // No other device is busy here, so all busy time on the clock since the start must be the
  // chip's.
  EXPECT_EQ(b.soc.clock.busy_ns() - before, b.soc.nand.busy_ns());
  // Each of the four helper calls above, erase, program, read and spare read, ends with one status
  // read.
  EXPECT_EQ(b.soc.nand.totals(NandOp::read_status).count, 4u);
}

TEST(FlashController, StartBeforeTheChannelIsArmedWaitsForIt) {
  Board b;
  fill_pattern(g_out, 2048, 10);
  b.wr(FC::kFioControl, kFioPlain);
  b.wr(FC::kNandControl, kCtrlLarge);
  b.write_protect(false);
  b.wr(FC::kFioDmaAddress, b.addr(12, 0));
  b.wr(FC::kFioDmaControl, 2048 | kStartProgramMain);
  // The start bit stays set and nothing is reported done: the request is pending, not refused.
  EXPECT_TRUE(b.rd(FC::kFioDmaControl) & FC::kFioDmaStart);
  EXPECT_FALSE(b.rd(FC::kNandDone) & FC::kNandDoneBit);
  b.dma_wr(Dma::kCh0Source, dev_addr(g_out));
  b.dma_wr(Dma::kCh0Destination, FlashFifo::kBase);
  // Arming the channel releases the waiting request, and the transfer finishes within this write.
  b.dma_wr(Dma::kCh0Control, 2048 | kDmaToFifo);
  EXPECT_FALSE(b.rd(FC::kFioDmaControl) & FC::kFioDmaStart);
  EXPECT_EQ(b.soc.nand.peek(12, 0)[5], g_out[5]);
}

TEST(FlashController, TransfersThatDoNotFitTheirSetUpAreRefused) {
  struct Case {
    const char* what;
    std::uint32_t fio_ctl;
    std::uint32_t nand_ctl;
    std::uint32_t dma_ctl;
    std::uint32_t address;
    std::uint32_t start;
  };
  // Each case departs in one respect from a sequence that would work. Address 0x20000 is block 1,
  // page 0, since a block holds 64 * 2048 bytes.
  const Case cases[] = {
      {"DMA armed for fewer bytes", kFioPlain, kCtrlLarge, 1024 | kDmaToFifo, 0x20000, 2048 | kStartProgramMain},
      {"DMA moving the other way", kFioPlain, kCtrlLarge, 2048 | kDmaFromFifo, 0x20000, 2048 | kStartProgramMain},
      {"spare start word without spare bits", kFioSpareProgram, kCtrlLarge, 64 | kDmaToFifo, 0x20000,
       64 | kStartProgramSpare},
      {"read bit on a program", kFioPlain, kCtrlLarge | kNandPlainRead, 2048 | kDmaToFifo, 0x20000,
       2048 | kStartProgramMain},
      {"address inside a page", kFioPlain, kCtrlLarge, 2048 | kDmaToFifo, 0x20010, 2048 | kStartProgramMain},
      {"part of a page", kFioPlain, kCtrlLarge, 1000 | kDmaToFifo, 0x20000, 1000 | kStartProgramMain},
      {"one column cycle on large pages", kFioPlain, kCtrlLarge & ~FC::kNandColumn2, 2048 | kDmaToFifo, 0x20000,
       2048 | kStartProgramMain},
      {"random-access mode", kFioPlain | FC::kFioRandomAccess, kCtrlLarge, 2048 | kDmaToFifo, 0x20000,
       2048 | kStartProgramMain},
      {"SD/MMC select bits", kFioPlain, kCtrlLarge, 2048 | kDmaToFifo, 0x20000,
       2048 | kStartProgramMain | FC::kFioDmaSdSelect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board b;
    std::memset(g_out, 0, 2048);
    b.write_protect(false);
    b.wr(FC::kFioControl, c.fio_ctl);
    b.wr(FC::kNandControl, c.nand_ctl);
    // Source and destination follow the DMA word's direction, so the channel is consistent in
    // itself and only disagrees with the controller's start word.
    const bool from_fifo = c.dma_ctl & Dma::kCtlDstMemory;
    b.dma_wr(Dma::kCh0Source, from_fifo ? FlashFifo::kBase : dev_addr(g_out));
    b.dma_wr(Dma::kCh0Destination, from_fifo ? dev_addr(g_out) : FlashFifo::kBase);
    b.dma_wr(Dma::kCh0Control, c.dma_ctl);
    b.wr(FC::kFioDmaAddress, c.address);
    b.wr(FC::kFioDmaControl, c.start);
    EXPECT_TRUE(b.rd(FC::kFioDmaStatus) & FC::kFioStatusError);
    // A refused transfer still reports done on both the controller and the DMA side, so code that
    // polls these flags sees the error and does not wait forever.
    EXPECT_TRUE(b.rd(FC::kNandDone) & FC::kNandDoneBit);
    EXPECT_TRUE(b.dma_rd(Dma::kDone) & Dma::kDoneCh0);
    EXPECT_EQ(b.soc.fio.protocol_errors().size(), 1u);
    // The refusal has to come before the chip is involved, so not even a failed program is
    // counted.
    EXPECT_EQ(b.soc.nand.totals(NandOp::program_main).count, 0u);
  }
}

TEST(FlashController, UnknownCommandsAreRecordedAndStillFinish) {
  Board b;
  // The helper itself expects the done bit, which covers the finishing half of this test.
  b.command(0x5);
  ASSERT_EQ(b.soc.fio.protocol_errors().size(), 1u);
  EXPECT_NE(b.soc.fio.protocol_errors()[0].what.find("unknown NAND command"), std::string::npos);
}

}  // namespace
}  // namespace kf::sim
