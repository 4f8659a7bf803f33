// The NAND driver against the simulated flash controller, DMA channel and chips: identification, the
// controller set-up, the block map, and the page, spare and erase operations with their checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "bld/partition.h"
#include "bld/util.h"
#include "flprog/firmfl.h"
#include "kf/cp15.h"
#include "kf/sim/nand_options.h"
#include "kf/sim/soc.h"
#include "kf_test/nand_fixture.h"
#include "nand/db.h"
#include "nand/ecc.h"
#include "nand/nand.h"
#include "nand/nand_bb.h"
#include "nand/nand_bbt.h"

namespace kf {
namespace {

// Runs the NAND driver on simulated boards and compares what it leaves in its globals with what
// the simulated bus, GPIO lines and chips recorded. A test describes the hardware with board(),
// builds a board from it, calls the driver, then reads registers, operation counts or raw chip
// pages. Tests on a Board call nand_init or nand_dev_init themselves, while those on a Driver go
// straight to page and block operations. Driver state such as flnand is global and is replaced
// when another board is brought up, so values needed for a later comparison are copied out first.
constexpr std::uint32_t kFioCtr = 0x60001000;
constexpr std::uint32_t kNandCtr = 0x60001120;
constexpr std::uint32_t kNandCmd = 0x60001124;

// Takes faults before bad blocks, the reverse of test::nand_board, so a board with bad blocks but
// no faults needs an explicit {} in between.
sim::Scenario board(std::uint32_t id, const nand_chip_rec& geometry, unsigned banks = 1,
                    std::vector<std::string> faults = {}, std::vector<std::uint32_t> bad = {}) {
  return test::nand_board(id, geometry, std::move(bad), std::move(faults), banks);
}

using Board = test::PoweredNandBoard;
using Driver = test::NandBoard;

// Finds a record by address, not by content, walking the table up to its null end. The result
// compares directly with nand_db_id, which is also -1 when the default record is in use.
std::int32_t slot_of(const nand_chip_rec& r) {
  for (std::int32_t i = 0; G_nand_db[i]; ++i) {
    if (G_nand_db[i] == &r) return i;
  }
  return -1;
}

// The ID alone does not settle the record: 0xECD35195 leads to slot 25 with four banks, 27 with
// two, and 24 with one or three. The last field is what the driver reports, which can differ from
// what is fitted: the second row fits two banks, but the default record yields a count of 1.
TEST(NandIdentification, ChoosesTheRecordAndCountsBanks) {
  struct Case {
    std::uint32_t id;
    unsigned banks;
    const nand_chip_rec& chip;  // geometry of the fitted part
    std::int32_t slot;
    std::uint32_t bank_count;
  } cases[] = {
      {0xADF1001D, 1, nand_db_default, -1, 1},
      {0xADF1801D, 2, nand_db_default, -1, 1},
      {0xECD35195, 4, *G_nand_db[25], 25, 4},
      {0xECD35195, 2, *G_nand_db[27], 27, 2},
      {0xECD35195, 1, *G_nand_db[24], 24, 1},
      {0xECD35195, 3, *G_nand_db[24], 24, 3},
      {0xECDCC115, 2, *G_nand_db[26], 26, 2},
      {0xECDCC115, 1, *G_nand_db[23], 23, 1},
      {0x20F1001D, 1, *G_nand_db[29], 29, 1},
      {0xAD760000, 1, *G_nand_db[6], 6, 1},
      {0x2CDA9095, 1, *G_nand_db[44], 44, 1},  // no four-byte match: maker and device decide
      {0xECF10095, 2, *G_nand_db[slot_of(k9f1g08u0b)], slot_of(k9f1g08u0b), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " with " << c.banks << " banks");
    Board b(board(c.id, c.chip, c.banks));
    EXPECT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, c.slot);
    EXPECT_EQ(flnand.bank_count, c.bank_count);
    EXPECT_EQ(flag_flnand_init, 1u);
    // Slot -1 is no index into the table; it stands for nand_db_default, so the lookup has to
    // branch before the geometry is compared.
    const nand_chip_rec& rec = c.slot < 0 ? nand_db_default : *G_nand_db[c.slot];
    EXPECT_EQ(flnand.ctrl_word, rec.ctrl_word);
    EXPECT_EQ(flnand.bank_blocks, rec.bank_blocks);
    EXPECT_EQ(flnand.block_bytes, rec.main_bytes * rec.block_pages);
    EXPECT_TRUE(b.soc.bus.unclaimed().empty()) << b.soc.bus.describe_unclaimed();
  }
}

TEST(NandIdentification, TheDefaultPartRunsNoBankProbe) {
  Board b(board(0xADF1001D, nand_db_default));
  ASSERT_EQ(nand_init(), 0);
  // Write counts are checked instead of final levels because a bank probe puts the lines back as
  // it found them, so end states would look the same with or without one.
  EXPECT_EQ(b.soc.nand_bank_enable.writes(0), 0u);
  for (std::uint32_t reg : {0x00u, 0x18u, 0x28u}) EXPECT_EQ(b.soc.gpio[1].writes(reg), 0u) << reg;
  // A single read identifies the part; a probe would have added at least one more.
  EXPECT_EQ(b.ops(sim::NandOp::read_id), 1u);
}

// An ID of 0 counts as no answer and is retried, five reads in total. nand_init still returns 0,
// so its result does not tell a caller that no chip was found.
TEST(NandIdentification, NoChipTakesFiveIdReadsAndTheDefaultPart) {
  Board b(board(0, nand_db_default));
  EXPECT_EQ(nand_init(), 0);
  EXPECT_EQ(nand_db_id, -1);
  EXPECT_EQ(b.ops(sim::NandOp::read_id), 5u);
  EXPECT_EQ(flnand.main_bytes, nand_db_default.main_bytes);
}

// A controller that never signals done for a command still shows the chip's ID in its register, but the
// driver's wait for done expires (after its poll limit, some seconds here): an expired wait reads as no
// answer.
TEST(NandIdentification, AnIdReadWhoseWaitExpiresIsATryWithoutAnswer) {
  Board b(board(0xECF10095, k9f1g08u0b));
  b.soc.fio.hold_done_low(2);  // the reset and the first read-ID
  ASSERT_EQ(nand_init(), 0);
  EXPECT_EQ(nand_db_id, slot_of(k9f1g08u0b)) << "identified by the second read-ID";
  EXPECT_EQ(flnand.bank_count, 1u);
  EXPECT_EQ(b.ops(sim::NandOp::read_id), 3u) << "two tries, then the bank probe's read of the chip";
}

// The probe is called without nand_init, so no reset comes first and the one held-off command is
// bank 0's read-ID. Four banks are fitted, yet the count is 0 after a single read: the probe stops
// at the first bank that gives no answer.
TEST(NandIdentification, ABankWhoseIdReadExpiresIsNotCounted) {
  Board b(board(0xECD35195, *G_nand_db[25], 4));
  b.soc.fio.hold_done_low(1);  // bank 0's read-ID
  EXPECT_EQ(nand_probe_banks(0xECD35195, G_nand_db[25]), 0);
  EXPECT_EQ(b.ops(sim::NandOp::read_id), 1u);
}

// The 23 timings go four to a register with the lowest index in the top byte, so five registers
// hold 20 and the sixth holds the last three with its top byte zero. Expected values come from
// flash_timing itself, so this checks the packing and the rounding flag chosen for each timing,
// not the conversion from nanoseconds.
TEST(NandIdentification, TimingsPackIntoSixRegisters) {
  Board b(board(0xECF10095, k9f1g08u0b));
  ASSERT_EQ(nand_init(), 0);
  std::uint32_t c[23];
  for (std::uint32_t k = 0; k < 23; ++k) {
    // These six positions are converted with one cycle less. The list has to match the driver's
    // choice, or the registers that contain them compare unequal.
    const bool minus_one = k == 10 || k == 14 || k == 15 || k == 16 || k == 21 || k == 22;
    c[k] = flash_timing(minus_one, k9f1g08u0b.timing_ns[k]) & 0xFF;
  }
  EXPECT_EQ(c[19], 1u) << "a timing of 0 ns packs as one cycle";
  // The minimum of one cycle holds after the subtraction too; otherwise a 0 ns timing would end up
  // below one cycle.
  EXPECT_EQ(flash_timing(1, 0) & 0xFF, 1u) << "also where one cycle less is asked for";
  EXPECT_EQ(flnand.timing_reg[0], c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]);
  EXPECT_EQ(flnand.timing_reg[3], c[12] << 24 | c[13] << 16 | c[14] << 8 | c[15]);
  EXPECT_EQ(flnand.timing_reg[4], c[16] << 24 | c[17] << 16 | c[18] << 8 | c[19]);
  EXPECT_EQ(flnand.timing_reg[5], c[20] << 16 | c[21] << 8 | c[22]);

  // The controller gets them only from the reset step.
  EXPECT_EQ(b.soc.bus.read(0x60001128, 4), 0u);
  // nand_init computed the values but left the controller at 0. After the reset step they appear
  // in consecutive words from 0x60001128 to 0x6000113C.
  nand_reset();
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(b.soc.bus.read(0x60001128 + 4 * i, 4), flnand.timing_reg[i]);
}

// Recomputes the map independently: sizes are rounded up to whole blocks and laid end to end. With
// blocks of 64 * 2048 = 131072 bytes, a partition of 131073 bytes takes two.
TEST(NandBlockMap, FirmwarePartitionsLieBackToBackFromBlockZero) {
  Board b(board(0xECF10095, k9f1g08u0b));
  ASSERT_EQ(nand_init(), 0);
  std::uint32_t sizes[PART_FW_COUNT];
  get_part_size(sizes);
  std::uint32_t next = 0;
  for (std::uint32_t id = 0; id < PART_FW_COUNT; ++id) {
    const std::uint32_t n = (sizes[id] + flnand.block_bytes - 1) / flnand.block_bytes;
    EXPECT_EQ(flnand.part_block_count[id], n) << id;
    // An empty partition gets first block 0 rather than the running position, so a first block of
    // 0 means nothing unless the count is also checked.
    EXPECT_EQ(flnand.part_first_block[id], n ? next : 0) << id;
    next += n;
  }
}

TEST(NandBlockMap, ASectorMediumBootLeavesTheMapZero) {
  sim::Scenario s = board(0xECF10095, k9f1g08u0b);
  // The boot medium belongs to the scenario, so it has to be chosen before the board is built from
  // it. nand_init still succeeds; just the partition map stays empty.
  ASSERT_TRUE(s.set_boot("sd"));
  Board b(s);
  ASSERT_EQ(nand_init(), 0);
  for (std::uint32_t id = 0; id < NAND_PART_IDS; ++id) {
    EXPECT_EQ(flnand.part_first_block[id], 0u);
    EXPECT_EQ(flnand.part_block_count[id], 0u);
  }
}

TEST(NandReset, ChipEnableModeAndLinesFollowTheBankCount) {
  struct Case {
    unsigned banks;
    std::uint32_t mode;
    bool enable_bit;
    // GPIO numbers count 32 to a bank, so 47, 52 and 53 are bits 15, 20 and 21 of gpio[1], the bit
    // numbers used below.
    std::array<bool, 3> hw;  // GPIO 47, 52, 53 on their hardware function
  } cases[] = {{1, 0, false, {false, false, false}},
               {2, 1, true, {true, false, false}},
               {3, 2, true, {true, true, false}},
               {4, 2, true, {true, true, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banks);
    Board b(board(0xECF10095, k9f1g08u0b, c.banks));
    ASSERT_EQ(nand_init(), 0);
    // A stale value is planted so that the later check for exactly 0x1 proves the reset replaces
    // the register instead of adding bits to it.
    b.soc.bus.write(0x60001000, 4, 0x2);  // random-access mode left on
    // The probe leaves the lines as it found them.
    for (unsigned bit : {15u, 20u, 21u}) EXPECT_FALSE(b.soc.gpio[1].hw_function(bit));
    nand_reset();
    // The mode sits in bits 3:2 of the control word: a word with just bit 3 set gives 0x8 >> 2 & 3
    // = 2, the value shared by three and four banks.
    EXPECT_EQ(flnand.ctrl_word >> 2 & 3, c.mode);
    EXPECT_EQ(b.soc.bus.read(kNandCtr, 4), flnand.ctrl_word);
    EXPECT_EQ(b.soc.bus.read(kFioCtr, 4), 0x1u);
    EXPECT_EQ((b.soc.bus.read(0x6000B04C, 4) & 4) != 0, c.enable_bit);
    EXPECT_EQ(b.soc.gpio[1].hw_function(15), c.hw[0]);
    EXPECT_EQ(b.soc.gpio[1].hw_function(20), c.hw[1]);
    EXPECT_EQ(b.soc.gpio[1].hw_function(21), c.hw[2]);
    // Direction and level are both checked, since a low reading on a line that is not driven would
    // not show that write protect is held.
    EXPECT_TRUE(b.soc.gpio[1].sw_output(7));
    EXPECT_FALSE(b.soc.gpio[1].level(7)) << "write protect asserted";
  }
}

// One whole block of the 2048-byte part (64 pages) plus 64 bytes to spare. They are at namespace
// scope so that captureless lambdas, which convert to plain function pointers, can use them.
// Contents survive from test to test, so a check that depends on old bytes must fill the buffer
// first.
alignas(32) std::uint8_t g_out[64 * 2048 + 64];
alignas(32) std::uint8_t g_in[64 * 2048 + 64];

void fill_pattern(std::uint8_t* p, std::size_t n, std::uint32_t seed) {
  // Without the i >> 8 term the pattern would repeat after 256 bytes, and swapped sectors or pages
  // could go unnoticed. With seed 1, byte 0 is 7 and byte 256 is 8; the sequence repeats after
  // 65536 bytes.
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
}

TEST(NandOperations, ArgumentChecksRefuseBeforeTouchingARegister) {
  Driver d(board(0xECF10095, k9f1g08u0b));
  // The limits are those of a 64-page block. Page 63 with count 1 ends exactly at 64 and is
  // accepted, while 60 + 5 = 65 runs over although both arguments are in range by themselves.
  struct Case {
    std::uint32_t page, count;
    bool null_buf;
    bool ok;
  } cases[] = {{63, 1, false, true}, {0, 0, false, false}, {0, 65, false, false},
               {60, 5, false, false}, {64, 1, false, false}, {0, 1, true, false}};
  struct Op {
    const char* message;
    int (*run)(std::uint32_t, std::uint32_t, std::uint8_t*);
  } ops[] = {
      {"ERR: parameter error in nand_prog_pages()",
       [](std::uint32_t p, std::uint32_t n, std::uint8_t* b) { return nand_prog_pages(3, p, n, b); }},
      {"ERR: parameter error in nand_read_pages()",
       [](std::uint32_t p, std::uint32_t n, std::uint8_t* b) { return nand_read_pages(3, p, n, b, 1); }},
      {"ERR: parameter error in nand_prog_spare()",
       [](std::uint32_t p, std::uint32_t n, std::uint8_t* b) { return nand_prog_spare(3, p, n, b); }},
      {"ERR: parameter error in nand_read_spare()",
       [](std::uint32_t p, std::uint32_t n, std::uint8_t* b) { return nand_read_spare(3, p, n, b); }},
  };
  // All ones is the erased state of NAND, so the accepted program calls clear no data or marker
  // bit in block 3 and do not disturb the operations that follow.
  std::fill(std::begin(g_out), std::end(g_out), 0xFF);
  for (const Op& op : ops) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << op.message << " page " << c.page << " count " << c.count);
      d.soc.uart.clear_transcript();
      d.soc.bus.record_accesses(true);
      // Log and transcript are emptied right before the call, so whatever they hold afterwards
      // belongs to this one operation.
      d.soc.bus.clear_accesses();
      const int r = op.run(c.page, c.count, c.null_buf ? nullptr : g_out);
      if (c.ok) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(d.console(), "");
      } else {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(d.console(), op.message);
        // Printing the message goes over the bus as well, so the two console registers are left
        // out of the count. Any other access would mean the arguments were checked too late.
        EXPECT_EQ(std::count_if(d.soc.bus.accesses().begin(), d.soc.bus.accesses().end(),
                                [](const sim::Access& a) { return a.addr != 0x70005014 && a.addr != 0x70005000; }),
                  0)
            << "only the console is touched";
      }
    }
  }
}

TEST(NandOperations, PageAddressFollowsThePageSize) {
  Driver d(board(0xECF10095, k9f1g08u0b));
  // (5 * 64 + 3) = 323 pages of 2048 bytes, and 323 << 11 is 0xA1800.
  EXPECT_EQ(addr_from_block_page(5, 3), 0x000A1800u);
  // The chip's four ID bytes are packed with the maker in the top byte. Bringing this board up
  // replaces the global geometry, so the same call gives a different address from here on.
  Driver small(board(k9f1208.maker_id << 24 | k9f1208.device_id << 16 | k9f1208.id_byte3 << 8 | k9f1208.id_byte4,
                     k9f1208));
  EXPECT_EQ(flnand.main_bytes, 512u);
  // (5 * 32 + 3) = 163 pages of 512 bytes, which is 0x14600.
  EXPECT_EQ(addr_from_block_page(5, 3), (5u * 32 + 3) << 9);
}

TEST(NandOperations, PagesAndSparesRoundTripOnBothPageSizes) {
  for (const nand_chip_rec* chip : {&k9f1g08u0b, &k9f1208}) {
    SCOPED_TRACE(chip->name);
    Driver d(board(chip->maker_id << 24 | chip->device_id << 16 | chip->id_byte3 << 8 | chip->id_byte4, *chip));
    const std::uint32_t main = flnand.main_bytes, spare = flnand.spare_bytes, pages = flnand.block_pages;
    // Every operation leaves NAND done, FIO DMA status, DMA done and the channel status at 0, and the
    // write-protect line low.
    auto left_clean = [&d](const char* op) {
      for (std::uint32_t reg : {0x60001150u, 0x6000108Cu, 0x600123F0u, 0x6001230Cu}) {
        EXPECT_EQ(d.soc.bus.read(reg, 4), 0u) << op << std::hex << " register " << reg;
      }
      EXPECT_FALSE(d.soc.gpio[1].level(7)) << op;
    };
    fill_pattern(g_out, main * pages, 1);
    ASSERT_EQ(nand_erase_block(7), 0);
    left_clean("erase");
    ASSERT_EQ(nand_prog_pages(7, 0, pages, g_out), 0);
    left_clean("program");
    // Clears leftovers from earlier tests, so the comparison cannot pass on old data when the read
    // delivers nothing.
    std::fill(std::begin(g_in), std::end(g_in), 0);
    ASSERT_EQ(nand_read_pages(7, 0, pages, g_in, 1), 0);
    left_clean("read");
    EXPECT_TRUE(std::equal(g_out, g_out + main * pages, g_in));

    // The controller stored the complement of each sector's code in the spare area.
    const std::vector<std::uint8_t> raw = d.soc.nand.peek(7, 2);
    // There is one three-byte code per 512-byte sector: four on a 2048-byte page, one on a
    // 512-byte page.
    for (std::uint32_t q = 0; q < main / 512; ++q) {
      std::uint8_t code[3];
      hamming_calculate_ecc_512(g_out + 2 * main + 512 * q, code);
      // A peeked page is main bytes followed by spare bytes. On the large page the codes start at
      // spare bytes 8, 24, 40 and 56, so sector 1 is at 2048 + 24 = 2072; on the small page the
      // code starts at 512 + 6 = 518.
      const std::uint32_t at = main + (main == 512 ? 6 : 16 * q + 8);
      // ~ widens the byte to int, so it has to be cast back or the upper bits would make the
      // comparison fail.
      for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(raw[at + i], static_cast<std::uint8_t>(~code[i]));
    }

    // Spare areas of consecutive pages come back to back, and nothing past them is written.
    fill_pattern(g_out, spare * 3, 9);
    for (std::uint32_t i = 0; i < spare * 3; ++i) {
      // The bad-block marker is spare byte 5 on small pages and byte 0 on large ones. Pattern data
      // there would make the block look bad.
      if (i % spare == (main == 512 ? 5u : 0u)) g_out[i] = 0xFF;  // keep the markers clear
    }
    ASSERT_EQ(nand_prog_spare(9, 4, 3, g_out), 0);
    // 0x5A serves as a sentinel: the byte right behind the three spare areas must still hold it
    // after the read.
    std::fill(std::begin(g_in), std::end(g_in), 0x5A);
    left_clean("spare program");
    ASSERT_EQ(nand_read_spare(9, 4, 3, g_in), 0);
    left_clean("spare read");
    EXPECT_TRUE(std::equal(g_out, g_out + spare * 3, g_in));
    EXPECT_EQ(g_in[spare * 3], 0x5A);
    EXPECT_FALSE(d.soc.gpio[1].level(7)) << "write protect asserted again";
    EXPECT_TRUE(d.soc.fio.protocol_errors().empty());
    EXPECT_TRUE(d.soc.bus.unclaimed().empty()) << d.soc.bus.describe_unclaimed();
  }
}

// A flip names block/page, then an area with byte.bit. The first sector's code occupies spare
// bytes 8 to 10, so 9.3 and 10.0 both hit it. A wrong data bit changes several bits of the
// computed code, so it cannot pass for a single wrong code bit. With "once" the flip is gone when
// the driver rechecks, and a difference of zero bits is refused as well.
TEST(NandOperations, AnEccErrorIsAcceptedOnlyWhenTheStoredCodeIsOneBitOff) {
  struct Case {
    std::vector<std::string> faults;
    int result;
  } cases[] = {
      {{}, 0},
      {{"flip:4/1,spare=9.3"}, 0},                         // one stored ECC bit: the data is right
      {{"flip:4/1,spare=9.3", "flip:4/1,spare=10.0"}, -1}, // two stored ECC bits
      {{"flip:4/1,main=100.2"}, -1},                       // a data bit: never corrected
      {{"flip:4/1,spare=9.3,once"}, -1},                   // the recheck finds no difference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults.empty() ? "clean" : c.faults[0]);
    Driver d(board(0xECF10095, k9f1g08u0b, 1, c.faults));
    fill_pattern(g_out, 2048 * 2, 3);
    // The faults sit on page 1, the second of the two pages read, so an error behind a good first
    // page must still decide the result of the whole call.
    ASSERT_EQ(nand_prog_pages(4, 0, 2, g_out), 0);
    EXPECT_EQ(nand_read_pages(4, 0, 2, g_in, 1), c.result);
  }
}

TEST(NandOperations, PartsWithoutHardwareEccTransferWithoutIt) {
  const nand_chip_rec& chip = mt29f1g08abada;
  Driver d(board(chip.maker_id << 24 | chip.device_id << 16 | chip.id_byte3 << 8 | chip.id_byte4, chip));
  // Guards the premise: with a record that has hardware ECC, the register values expected below
  // would not apply.
  ASSERT_EQ(G_nand_db[nand_db_id]->hw_ecc, 0u);
  fill_pattern(g_out, 2048, 5);
  // Recording starts after the board is up, so control writes made during start-up stay out of the
  // two lists.
  d.soc.bus.record_accesses(true);
  ASSERT_EQ(nand_prog_pages(2, 0, 1, g_out), 0);
  ASSERT_EQ(nand_read_pages(2, 0, 1, g_in, 1), 0);
  std::vector<std::uint32_t> fio_ctr, nand_ctr;
  for (const sim::Access& a : d.soc.bus.accesses()) {
    if (a.write && a.addr == kFioCtr) fio_ctr.push_back(a.value);
    if (a.write && a.addr == kNandCtr) nand_ctr.push_back(a.value);
  }
  EXPECT_EQ(fio_ctr, (std::vector<std::uint32_t>{0x1, 0x1}));
  // The program and the read together write the control register twice, and the second value adds
  // bit 10 to the chip's control word.
  EXPECT_EQ(nand_ctr, (std::vector<std::uint32_t>{flnand.ctrl_word, flnand.ctrl_word | 0x400}));
  // Nothing was stored in the ECC bytes.
  const std::vector<std::uint8_t> raw = d.soc.nand.peek(2, 0);
  // Spare byte 8 is where the first sector's code would begin; 0xFF shows it is still erased.
  EXPECT_EQ(raw[2048 + 8], 0xFF);
}

TEST(NandOperations, FailuresReportMinusOne) {
  Driver d(board(0xECF10095, k9f1g08u0b, 1, {"erase:12", "program:13/5"}));
  fill_pattern(g_out, 2048 * 8, 4);
  // Start-up issues resets of its own, so failures are counted against this baseline.
  const std::uint64_t resets = d.ops(sim::NandOp::reset);
  EXPECT_EQ(nand_erase_block(12), -1);
  EXPECT_EQ(d.ops(sim::NandOp::reset), resets + 1) << "a failed erase resets the chip";
  EXPECT_EQ(nand_erase_block(13), 0);
  // Pages 0 to 4 stop just short of the faulty page 5, which is then programmed alone, so the
  // failure can be pinned to that page.
  EXPECT_EQ(nand_prog_pages(13, 0, 5, g_out), 0);
  EXPECT_EQ(nand_prog_pages(13, 5, 1, g_out), -1);
  EXPECT_EQ(d.ops(sim::NandOp::reset), resets + 2) << "a failed program resets the chip";
  // The chip's fail bit no longer stands, so the next read's status check passes.
  EXPECT_EQ(nand_read_pages(13, 0, 1, g_in, 1), 0);
  EXPECT_EQ(d.console(), "") << "the operations print nothing but parameter errors";
  EXPECT_FALSE(d.soc.gpio[1].level(7));
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// Partitions 3 to 14 move past factory-bad blocks; 0 to 2 never move, and worn-bad blocks move nothing.
TEST(NandBlockMap, FactoryBadBlocksShiftTheLaterPartitions) {
  // Blocks 0 and 2 factory bad, block 6 worn bad (late marks in pages 2 and 3).
  Board b(board(0xECF10095, k9f1g08u0b, 1, {}, {0, 2}));
  for (std::uint32_t page : {2u, 3u}) b.soc.nand.poke(6, page, 2048, {0x00});
  ASSERT_EQ(nand_init(), 0);
  // Clears the map computed by nand_init, so the layout below depends on the test's own sizes and
  // not on the real partition sizes.
  for (std::uint32_t id = 0; id < NAND_PART_IDS; ++id) flnand.part_first_block[id] = flnand.part_block_count[id] = 0;
  // Sizes of 1, 0, 3 and 2 blocks for ids 2 to 5, back to back from block 0.
  flnand.part_first_block[PART_BLD] = 0, flnand.part_block_count[PART_BLD] = 1;
  // The three partitions cover blocks 1 to 3, 4 to 5 and 6 to 7 before the shift. Bad block 2
  // falls in the first, which becomes 1 to 4 and still has three usable blocks; the next ones then
  // start at 5 and 7.
  flnand.part_first_block[PART_PBA] = 1, flnand.part_block_count[PART_PBA] = 3;
  flnand.part_first_block[PART_PRI] = 4, flnand.part_block_count[PART_PRI] = 2;
  flnand.part_first_block[PART_SEC] = 6, flnand.part_block_count[PART_SEC] = 2;
  // The update edits flnand in place, so the second run needs this copy to start from the same
  // layout. Applying it to an already shifted map would shift it again.
  const flnand_info before = flnand;
  ASSERT_EQ(nand_update_bb_info(), 0);
  const flnand_info shifted = flnand;
  // A part whose bank probe found no bank shifts the same way (the table covers bank 0).
  flnand = before;
  flnand.bank_count = 0;
  ASSERT_EQ(nand_update_bb_info(), 0);
  EXPECT_TRUE(std::equal(std::begin(flnand.part_first_block), std::end(flnand.part_first_block),
                         std::begin(shifted.part_first_block)));
  EXPECT_TRUE(std::equal(std::begin(flnand.part_block_count), std::end(flnand.part_block_count),
                         std::begin(shifted.part_block_count)));
  EXPECT_EQ(flnand.part_first_block[PART_BLD], 0u) << "a bad block inside partitions 0 to 2 moves nothing";
  EXPECT_EQ(flnand.part_block_count[PART_BLD], 1u);
  EXPECT_EQ(flnand.part_first_block[PART_HAL], 0u) << "an empty partition keeps its first block";
  EXPECT_EQ(flnand.part_block_count[PART_HAL], 0u);
  EXPECT_EQ(flnand.part_first_block[PART_PBA], 1u);
  EXPECT_EQ(flnand.part_block_count[PART_PBA], 4u) << "grown by the factory-bad block 2";
  EXPECT_EQ(flnand.part_first_block[PART_PRI], 5u);
  EXPECT_EQ(flnand.part_block_count[PART_PRI], 2u) << "block 6 is worn bad: no growth";
  EXPECT_EQ(flnand.part_first_block[PART_SEC], 7u);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

TEST(NandStartUp, RebuildsTheTableAndShiftsPartitionsPastFactoryBadBlocks) {
  // One factory-bad block inside the hal partition's range.
  Board probe(board(0xECF10095, k9f1g08u0b));
  // This first board has no bad blocks and yields the unshifted map. Its values are saved before
  // the second board goes through start-up, which overwrites flnand.
  ASSERT_EQ(nand_init(), 0);
  const std::uint32_t hal_first = flnand.part_first_block[PART_HAL];
  const std::uint32_t hal_count = flnand.part_block_count[PART_HAL];
  const std::uint32_t pba_first = flnand.part_first_block[PART_PBA];
  ASSERT_GT(hal_count, 0u);

  Board b(board(0xECF10095, k9f1g08u0b, 1, {}, {hal_first + 1}));
  ASSERT_EQ(nand_dev_init(), 0);
  EXPECT_EQ(BBT_EXIST, 1);
  // The message shows that the table came from a scan of the markers.
  EXPECT_NE(b.console().find("Scanning device for bad blocks\r\n"), std::string::npos) << b.console();
  EXPECT_EQ(nand_isbad_bbt(hal_first + 1), 1);
  EXPECT_EQ(flnand.part_first_block[PART_HAL], hal_first);
  EXPECT_EQ(flnand.part_block_count[PART_HAL], hal_count + 1);
  // An empty partition keeps first block 0 whatever lies before it, so the shift by one applies
  // just when it has blocks.
  if (flnand.part_block_count[PART_PBA] != 0) {
    EXPECT_EQ(flnand.part_first_block[PART_PBA], pba_first + 1);
  }

  // Both copies were written at the top of bank 0.
  const std::vector<std::uint8_t> main_copy = b.soc.nand.peek(1023, 0);
  const std::vector<std::uint8_t> mirror = b.soc.nand.peek(1022, 0);
  // The identifier follows the marker byte, in spare bytes 1 to 4. The mirror carries the same
  // text reversed, which tells the two copies apart.
  EXPECT_EQ(std::string(main_copy.begin() + 2048 + 1, main_copy.begin() + 2048 + 5), "Bbt0");
  EXPECT_EQ(std::string(mirror.begin() + 2048 + 1, mirror.begin() + 2048 + 5), "1tbB");
  EXPECT_TRUE(b.soc.fio.protocol_errors().empty());
}

TEST(NandStartUp, OnAPartSmallerThanThePartitionsTheShiftEndsAtTheLastBlock) {
  // 16 MiB: the firmware partitions reach beyond the part's 1024 blocks.
  const nand_chip_rec& chip = hy27us08281a;
  const std::uint32_t id = chip.maker_id << 24 | chip.device_id << 16 | chip.id_byte3 << 8 | chip.id_byte4;
  Board plain(board(id, chip));
  ASSERT_EQ(nand_init(), 0);
  const flnand_info unshifted = flnand;

  Board b(board(id, chip, 1, {}, {5}));
  ASSERT_EQ(nand_dev_init(), 0);
  for (std::uint32_t p = PART_HAL; p <= PART_ADC; ++p) {
    if (unshifted.part_block_count[p] == 0) continue;
    // The subtraction is unsigned, so a value below the unshifted one would wrap to a huge number
    // and fail too. The check therefore accepts a move of 0 or 1 block, the most that one bad
    // block can cause.
    EXPECT_LE(flnand.part_first_block[p] - unshifted.part_first_block[p], 1u) << p;
    EXPECT_LE(flnand.part_block_count[p] - unshifted.part_block_count[p], 1u) << p;
  }
  EXPECT_LT(b.console().size(), 200u) << "no flood of messages about blocks past the part";
}

TEST(NandStartUp, ACleanEraseOfAMarkedBlockClearsItsEntry) {
  Board b(board(0xECF10095, k9f1g08u0b, 1, {"erase:300"}));
  ASSERT_EQ(nand_dev_init(), 0);
  ASSERT_EQ(nand_mark_bad_block(200), 0);
  // The table answers 2 for a block marked at run time and 1 for a factory-bad one, as the rebuild
  // test above shows.
  EXPECT_EQ(nand_isbad_bbt(200), 2);
  // Read after the marking, so that a version step seen later comes from the erase alone. The
  // version is one byte and wraps from 255 to 0, hence the cast in the comparison.
  const std::uint8_t version = bbt_main_descr.version;
  EXPECT_EQ(nand_erase_block(200), 0);
  EXPECT_EQ(nand_isbad_bbt(200), 0);
  EXPECT_EQ(bbt_main_descr.version, static_cast<std::uint8_t>(version + 1)) << "both copies rewritten";

  // A failed erase changes no table entry.
  ASSERT_EQ(nand_mark_bad_block(300), 0);
  const std::uint8_t before = bbt_main_descr.version;
  EXPECT_EQ(nand_erase_block(300), -1);
  EXPECT_EQ(nand_isbad_bbt(300), 2);
  EXPECT_EQ(bbt_main_descr.version, before);
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// The write-protect line (GPIO 39, bit 7 of bank 1's data register) is raised just for the flash
// operation that writes, and reads leave it alone.
TEST(NandOperations, WriteProtectIsLiftedOnlyAroundProgramAndErase) {
  Driver d(board(0xECF10095, k9f1g08u0b));
  constexpr std::uint32_t kGpio1Data = 0x7000A000;
  constexpr std::uint32_t kFioDmaCtr = 0x60001080;
  fill_pattern(g_out, 2048, 2);
  // The cases share block 3 and run in this order: the erase leaves it blank, page 0 is
  // programmed, the spare program takes the still blank page 1, and the reads go back to page 0.
  struct Case {
    const char* name;
    int (*op)();
    // An erase starts with a write to the command register, while page and spare transfers start
    // through the DMA control register.
    std::uint32_t start_reg;  // the write that starts the flash operation
    bool writes;
  } cases[] = {
      {"erase", [] { return nand_erase_block(3); }, kNandCmd, true},
      {"program", [] { return nand_prog_pages(3, 0, 1, g_out); }, kFioDmaCtr, true},
      {"spare program", [] { return nand_prog_spare(3, 1, 1, g_out); }, kFioDmaCtr, true},
      {"read", [] { return nand_read_pages(3, 0, 1, g_in, 1); }, kFioDmaCtr, false},
      {"spare read", [] { return nand_read_spare(3, 0, 1, g_in); }, kFioDmaCtr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.soc.bus.record_accesses(true);
    d.soc.bus.clear_accesses();
    ASSERT_EQ(c.op(), 0);
    const auto& log = d.soc.bus.accesses();
    std::vector<std::pair<std::size_t, bool>> wp;  // index, level written
    // The log's size means "not found yet", which also makes the loop keep the first match and
    // ignore later ones.
    std::size_t start = log.size();
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].write && log[i].addr == kGpio1Data) wp.emplace_back(i, (log[i].value >> 7) & 1);
      // A write to the DMA control register counts as the start if bit 31 is set; for the command
      // register any write does.
      if (log[i].write && log[i].addr == c.start_reg && start == log.size() &&
          (c.start_reg == kNandCmd || (log[i].value & 0x80000000u))) {
        start = i;
      }
    }
    ASSERT_LT(start, log.size());
    if (!c.writes) {
      EXPECT_TRUE(wp.empty());
      continue;
    }
    // Exactly two writes to the data register are allowed: bit 7 goes high before the start and
    // low after it. A third would mean the line was touched at some other point of the operation.
    ASSERT_EQ(wp.size(), 2u);
    EXPECT_TRUE(wp[0].second);
    EXPECT_LT(wp[0].first, start);
    EXPECT_FALSE(wp[1].second);
    EXPECT_GT(wp[1].first, start);
  }
}

}  // namespace
}  // namespace kf
