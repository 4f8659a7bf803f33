// Programming one embedded image from the host build's image area into its partition on the simulated
// NAND flash or a sector medium: the refusals before anything is written, the target line, the payload
// as it stands on the flash, the programming-flags word, the partition table as read, sanitized and
// written, the failure path, the erase of add and adc, and a sector-medium boot whose device was never
// started. Tables are checked against this test's own model of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "flprog/result.h"
#include "kf/sim/rct.h"
#include "kf/sim/uart.h"
#include "kf_test/flprog_fixture.h"
#include "kf_test/images.h"
#include "kf_test/nand_stream.h"
#include "nand/nand.h"
#include "sm/sm.h"

namespace kf {
namespace {

using test::ImageFields;
using test::StartedBoard;
using Bytes = std::vector<std::uint8_t>;

// 1024 blocks of 64 pages of 2048 bytes: bst is block 0, ptb blocks 1 and 2, bld 3 and 4, hal 5 and 6.
constexpr std::uint32_t kDefaultId = 0xADF1001D;
constexpr std::uint8_t kMagic[4] = {0xE6, 0xDF, 0x32, 0x87};
const std::string kCmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";
const std::string kVerified = "verifying image crc ... done\r\n";
const std::string kNoSpace = "Not enough space for programming this partition!\r\n";
const std::string kOutdated = "PTB on flash is outdated, sanitizing ...\r\n";

std::string target_line(const char* name, const char* medium) {
  return std::string("program ") + name + " to " + medium + " ...\r\n";
}
std::string nand_line(const char* name) { return target_line(name, "NAND flash"); }
std::string erase_failed(std::uint32_t block) {
  return "erase failed. <block " + std::to_string(block) + ">\r\nTry next block...\r\n";
}

const image_header* place(const ImageFields& f) { return test::place_image(test::images_start(), f); }

// The entry that a reader of the table expects for an image: its header's first 24 bytes and the magic.
Bytes entry_of(const image_header* h) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(h);
  Bytes e(p, p + 24);
  e.insert(e.end(), kMagic, kMagic + 4);
  return e;
}
Bytes entry_at(const Bytes& table, std::uint32_t id) { return Bytes(table.begin() + 28 * id, table.begin() + 28 * id + 28); }
void put_entry(Bytes& table, std::uint32_t id, const Bytes& entry) { std::copy(entry.begin(), entry.end(), table.begin() + 28 * id); }
const Bytes kEmptyEntry = [] {
  Bytes e(24, 0);
  e.insert(e.end(), kMagic, kMagic + 4);
  return e;
}();

void set_magic(Bytes& t, std::size_t at) { std::copy(kMagic, kMagic + 4, t.begin() + static_cast<std::ptrdiff_t>(at)); }

// Random bytes with every entry's magic and the device area's magic in place.
Bytes valid_table(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes t(4096);
  for (std::uint8_t& b : t) b = static_cast<std::uint8_t>(rng());
  for (std::size_t id = 0; id < 32; ++id) set_magic(t, 28 * id + 24);
  set_magic(t, 0x88A);
  return t;
}

// What the entry's installation changes besides the entry: the device area's flag and command line.
void put_cmdline(Bytes& t) {
  t[0x3A1] = 1;
  std::fill(t.begin() + 0x3A2, t.begin() + 0x7A1, 0);
  std::copy(kCmdline.begin(), kCmdline.end(), t.begin() + 0x3A2);
}

// A table rebuilt from nothing with one image in it, as it goes onto the flash.
Bytes rebuilt_table(std::uint32_t id, const Bytes& entry) {
  Bytes t(4096, 0);
  for (std::uint32_t i = 0; i < 15; ++i) put_entry(t, i, kEmptyEntry);
  put_entry(t, id, entry);
  put_cmdline(t);
  set_magic(t, 0x88A);
  return t;
}

// A table programmed by hand into the first two pages of a block.
void seed_table(std::uint32_t block, const Bytes& t) {
  std::memcpy(page_data, t.data(), t.size());
  ASSERT_EQ(nand_prog_pages(block, 0, 2, page_data), 0);
}

Bytes table_in(const StartedBoard& b, std::uint32_t block) { return b.stored(block, 0, 2); }

struct Log {
  std::uint32_t attempted;
  std::int32_t status;
  std::uint32_t fail_count;
  bool operator==(const Log&) const = default;
};
void PrintTo(const Log& l, std::ostream* os) { *os << "{" << l.attempted << ", " << l.status << ", " << l.fail_count << "}"; }
Log log_of(std::uint32_t id) {
  const log_entry& e = fw_prog_log.entry[id];
  return {e.attempted, e.status, e.fail_count};
}

// The NAND writes and erases since the board was started.
struct NandWrites {
  std::uint64_t programs, erases;
  bool operator==(const NandWrites&) const = default;
};
NandWrites writes(const StartedBoard& b) { return {b.ops(sim::NandOp::program_main), b.ops(sim::NandOp::erase)}; }

TEST(FlprogProg, RefusedIdsLeaveNoLineNoLogAndNoFlags) {
  for (int id : {1, 15, -1, 20}) {
    SCOPED_TRACE(id);
    StartedBoard b(kDefaultId, nand_db_default);
    const image_header* h = place({.img_len = 100, .flag = 0x18});
    flnand.prog_flags = 0x5A;
    const NandWrites before = writes(b);
    EXPECT_EQ(flprog_prog(id, h), FLPROG_ERR_MAGIC);
    EXPECT_EQ(b.console(), "");
    EXPECT_TRUE(std::all_of(std::begin(fw_prog_log.entry), std::end(fw_prog_log.entry),
                            [](const log_entry& e) { return e.attempted == 0 && e.status == 0 && e.fail_count == 0; }));
    EXPECT_EQ(flnand.prog_flags, 0x5Au);
    EXPECT_EQ(writes(b), before);
  }
}

// Validation, the length checks and a boot medium without a target end the call before the write:
// only the attempted flag is left, and the flash is untouched.
TEST(FlprogProg, RefusalsBeforeTheWriteLeaveOnlyTheAttemptedFlag) {
  const std::string bst_prom = target_line("bst", "PROM");
  struct Case {
    const char* what;
    const char* boot;
    int id;
    bool on_sector_medium;  // the partition's device kind says sector medium
    ImageFields image;
    int result;
    std::string console;
  } cases[] = {
      {"wrong magic", "nand", 2, false, {.img_len = 64, .magic = 0xA324EB91}, FLPROG_ERR_MAGIC,
       nand_line("bld") + "wrong magic!\r\n"},
      {"version 0", "nand", 3, false, {.ver_num = 0, .img_len = 64}, FLPROG_ERR_VER_NUM,
       nand_line("hal") + "invalid version!\r\n"},
      {"a CRC-32 that differs", "nand", 2, false, {.crc32 = 0x12345678, .img_len = 0, .crc_of_payload = false},
       FLPROG_ERR_CRC32, nand_line("bld") + "verifying image crc ... 0x00000000 != 0x12345678 failed!\r\n"},
      {"a boot strap of 2049 bytes", "nand", 0, false, {.img_len = 2049}, FLPROG_ERR_LENGTH,
       nand_line("bst") + kVerified + "bst length is bigger than 2048\r\n"
       "It may be caused by nand and nor drivers compiled into bst at the same time\r\n"},
      {"bld one byte over its partition", "nand", 2, false, {.img_len = 0x40001}, FLPROG_ERR_LENGTH,
       nand_line("bld") + kVerified + "bld length is bigger than partition\r\n"},
      {"one byte for pba, of size 0", "nand", 4, false, {.img_len = 1}, FLPROG_ERR_LENGTH,
       nand_line("pba") + kVerified + "pba length is bigger than partition\r\n"},
      {"the boot strap on an SPI boot", "spi", 0, false, {.img_len = 2048}, FLPROG_ERR_MAGIC, bst_prom + kVerified},
      {"the boot strap on the sector medium of an SPI boot", "spi", 0, true, {.img_len = 2048}, FLPROG_ERR_MAGIC,
       bst_prom + kVerified},
      {"bld on an SPI boot: no target, the line stays open", "spi", 2, false, {.img_len = 64}, FLPROG_ERR_MAGIC,
       "program bld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, {}, c.boot);
    if (c.on_sector_medium) g_part_dev[c.id] = PART_DEV_SM;
    const image_header* h = place(c.image);
    const NandWrites before = writes(b);
    EXPECT_EQ(flprog_prog(c.id, h), c.result);
    EXPECT_EQ(b.console(), c.console);
    EXPECT_EQ(log_of(static_cast<std::uint32_t>(c.id)), (Log{1, 0, 0}));
    EXPECT_EQ(writes(b), before);
  }
}

TEST(FlprogProg, TheTargetLineNamesTheMediumAndTheImageGoesOn) {
  struct Case {
    const char* what;
    const char* boot;
    bool on_sector_medium;
    std::string lines;
    bool payload_on_nand;
  } cases[] = {
      {"a NAND boot", "nand", false, nand_line("bld") + kVerified, true},
      {"a sector-medium boot", "sd", false, target_line("bld", "SDMMC") + kVerified, false},
      {"bld on the sector medium of a NAND boot", "nand", true, target_line("bld", "SDMMC") + kVerified, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, {}, c.boot);
    if (c.on_sector_medium) g_part_dev[PART_BLD] = PART_DEV_SM;
    const image_header* h = place({.img_len = 3000});
    EXPECT_EQ(flprog_prog(2, h), 0);
    EXPECT_EQ(b.console().substr(0, c.lines.size()), c.lines);
    EXPECT_EQ(b.stored(3, 0, 1) != Bytes(2048, 0xFF), c.payload_on_nand);
    EXPECT_EQ(fw_prog_log.entry[PART_BLD].attempted, 1u);
  }
}

// On a blank flash the table reads as 0xFF bytes and is rebuilt around the new entry.
TEST(FlprogProg, ImagesUpToTheirPartitionsSizeAreWrittenAndRecorded) {
  struct Case {
    const char* what;
    std::uint32_t id;
    std::uint32_t img_len;
    std::vector<std::uint32_t> blocks;
    std::vector<std::string> faults;
    std::string console;
  } cases[] = {
      {"a boot strap of 2048 bytes", 0, 2048, {0}, {}, nand_line("bst") + kVerified + "progress: 100%\r" + kOutdated},
      {"a boot strap whose block does not erase, programmed all the same", 0, 2048, {0}, {"erase:0"},
       nand_line("bst") + kVerified + "erase failed. <block 0>\r\nTry to program...\r\nprogress: 100%\r" + kOutdated},
      {"bld of exactly its partition's size", 2, 0x40000, {3, 4}, {},
       nand_line("bld") + kVerified + "progress: 50%\rprogress: 100%\r" + kOutdated},
      {"hal ending inside a page", 3, 5000, {5, 6}, {}, nand_line("hal") + kVerified + "progress: 100%\r" + kOutdated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, c.faults);
    const image_header* h = place({.img_len = c.img_len, .mem_addr = 0xC0000000, .flag = 0x40, .seed = c.id + 7});
    EXPECT_EQ(flprog_prog(static_cast<int>(c.id), h), 0);
    EXPECT_EQ(b.console(), c.console);
    EXPECT_EQ(test::expect_written(b.soc.nand, c.blocks, image_payload(h), c.img_len, false), 0u);
    EXPECT_EQ(table_in(b, 1), rebuilt_table(c.id, entry_of(h)));
    EXPECT_EQ(log_of(c.id), (Log{1, 0, 0}));
  }
}

// Bit 3 of the header's flag sets the programming-flags word (the whole word) for the payload's write and
// leaves it set; the table still goes out as plain pages. The next image sets it from its own header.
TEST(FlprogProg, FlagBitThreeSendsThePayloadWithItsSpareBytes) {
  StartedBoard b(kDefaultId, nand_db_default);
  const std::uint32_t length = 3 * (2048 + 64) + 100;
  flnand.prog_flags = 0;
  const image_header* h = place({.img_len = length, .flag = 0x8, .seed = 3});
  EXPECT_EQ(flprog_prog(2, h), 0);
  EXPECT_EQ(flnand.prog_flags, 1u);
  EXPECT_EQ(test::expect_written(b.soc.nand, {3}, image_payload(h), length, true), 0u);
  const Bytes bld_entry = entry_of(h);
  EXPECT_EQ(entry_at(table_in(b, 1), PART_BLD), bld_entry);

  flnand.prog_flags = 0x5A5A0001;
  const image_header* hal = place({.img_len = length, .flag = 0x1, .seed = 4});
  EXPECT_EQ(flprog_prog(3, hal), 0);
  EXPECT_EQ(flnand.prog_flags, 0u);
  EXPECT_EQ(test::expect_written(b.soc.nand, {5}, image_payload(hal), length, false), 0u);
  const Bytes table = table_in(b, 1);
  EXPECT_EQ(entry_at(table, PART_BLD), bld_entry);
  EXPECT_EQ(entry_at(table, PART_HAL), entry_of(hal));
}

TEST(FlprogProg, TheTableIsUpdatedInPlaceOrSanitizedAroundTheNewEntry) {
  const Bytes valid = valid_table(11);
  Bytes one_wrong = valid;
  one_wrong[28 * 7 + 24] ^= 0x01;
  const image_header* probe = place({.img_len = 5000, .flag = 0x4});
  const Bytes entry = entry_of(probe);

  Bytes in_place = valid;
  put_entry(in_place, PART_BLD, entry);
  put_cmdline(in_place);
  Bytes kept_device_area = one_wrong;
  std::fill(kept_device_area.begin(), kept_device_area.begin() + 0x380, 0);
  for (std::uint32_t id = 0; id < 15; ++id) put_entry(kept_device_area, id, kEmptyEntry);
  put_entry(kept_device_area, PART_BLD, entry);
  put_cmdline(kept_device_area);

  struct Case {
    const char* what;
    Bytes on_flash;  // in blocks 1 and 2; empty: blank
    std::vector<std::string> faults;
    std::string lines;
    Bytes after;
    std::int32_t status;
    bool unreadable = false;
  } cases[] = {
      {"every magic valid: only the entry, the flag and the command line change", valid, {}, "", in_place, 0},
      {"one entry without its magic: the entries are cleared, the device area kept", one_wrong, {},
       kOutdated + "keep net device info ...\r\n", kept_device_area, 0},
      {"a blank partition", {}, {}, kOutdated, rebuilt_table(PART_BLD, entry), 0},
      {"a table that does not read: its second page fails the ECC check in both blocks", valid, {},
       "Get ptb failed\r\nCan't get ptb, erase it\r\n" + kOutdated, rebuilt_table(PART_BLD, entry),
       FLPROG_ERR_GET_PTB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, c.faults);
    if (!c.on_flash.empty()) {
      seed_table(1, c.on_flash);
      seed_table(2, c.on_flash);
    }
    // ECC bytes that no data has, until the table's write erases them.
    for (std::uint32_t block : {1u, 2u}) {
      if (c.unreadable) b.soc.nand.poke(block, 1, 2048 + sim::spare_layout(2048).ecc_byte(0), {0, 0, 0});
    }
    const image_header* h = place({.img_len = 5000, .flag = 0x4});
    EXPECT_EQ(flprog_prog(2, h), 0);
    EXPECT_EQ(b.console(), nand_line("bld") + kVerified + "progress: 100%\r" + c.lines);
    EXPECT_EQ(table_in(b, 1), c.after);
    EXPECT_EQ(b.stored(2, 0, 2), Bytes(4096, 0xFF)) << "the table's write erased the partition's other block";
    EXPECT_EQ(log_of(PART_BLD), (Log{1, c.status, 0}));
  }
}

// bld's two blocks do not erase: nothing of the payload is written, and the table goes back as it was.
TEST(FlprogProg, AFailedWriteRewritesTheTableUnchangedAndCountsTheFailure) {
  const Bytes before = valid_table(21);
  const std::string failed_bld = nand_line("bld") + kVerified + erase_failed(3) + erase_failed(4) + kNoSpace;
  struct Case {
    const char* what;
    int id;
    std::vector<std::string> faults;
    int result;
    std::string console;
    Log log;
    bool table_rewritten;
  } cases[] = {
      {"erase faults on both blocks of bld", 2, {"erase:3", "erase:4"}, FLPROG_ERR_PROGRAM, failed_bld, {1, 0, 1}, true},
      {"pba, of 0 blocks", 4, {}, FLPROG_ERR_PROGRAM, nand_line("pba") + kVerified + kNoSpace, {1, 0, 1}, true},
      {"the table does not read either", 2, {"erase:3", "erase:4", "flip:1/1,main=9.2", "flip:2/1,main=9.2"},
       FLPROG_ERR_GET_PTB, failed_bld + "Get ptb failed\r\n", {1, 0, 0}, false},
      {"the table is not written back", 2, {"erase:3", "erase:4", "erase:1", "erase:2"}, FLPROG_ERR_SET_PTB,
       failed_bld + erase_failed(1) + erase_failed(2) + kNoSpace + "Set ptb failed\r\n", {1, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, c.faults);
    seed_table(1, before);
    seed_table(2, before);
    const std::uint32_t ptb_erases = b.soc.nand.erase_count(1) + b.soc.nand.erase_count(2);
    const image_header* h = place({.img_len = c.id == 4 ? 0u : 5000u});
    EXPECT_EQ(flprog_prog(c.id, h), c.result);
    EXPECT_EQ(b.console(), c.console);
    EXPECT_EQ(log_of(static_cast<std::uint32_t>(c.id)), c.log);
    EXPECT_EQ(b.stored(3, 0, 1), Bytes(2048, 0xFF)) << "no payload page";
    if (c.table_rewritten) {
      EXPECT_EQ(table_in(b, 1), before);
      EXPECT_EQ(b.soc.nand.erase_count(1) + b.soc.nand.erase_count(2), ptb_erases + 2);
    } else if (c.result == FLPROG_ERR_GET_PTB) {
      EXPECT_EQ(b.soc.nand.erase_count(1) + b.soc.nand.erase_count(2), ptb_erases) << "the table is left alone";
    }
    if (c.id != 2 || c.result != FLPROG_ERR_PROGRAM) continue;

    // Failures add up; the next write that succeeds clears the count.
    b.soc.uart.clear_transcript();
    EXPECT_EQ(flprog_prog(c.id, h), FLPROG_ERR_PROGRAM);
    EXPECT_EQ(log_of(static_cast<std::uint32_t>(c.id)), (Log{1, 0, 2}));
    flnand.part_first_block[c.id] = 10;
    flnand.part_block_count[c.id] = 2;
    const image_header* good = place({.img_len = 2000});
    EXPECT_EQ(flprog_prog(c.id, good), 0);
    EXPECT_EQ(log_of(static_cast<std::uint32_t>(c.id)), (Log{1, 0, 0}));
    EXPECT_EQ(entry_at(table_in(b, 1), static_cast<std::uint32_t>(c.id)), entry_of(good));
  }
}

TEST(FlprogProg, AFailedTableWriteAfterTheImageIsReturned) {
  struct Case {
    const char* what;
    std::vector<std::string> faults;
    int result;
    std::string lines;
  } cases[] = {
      {"neither ptb block erases", {"erase:1", "erase:2"}, FLPROG_ERR_SET_PTB,
       erase_failed(1) + erase_failed(2) + kNoSpace + "Set ptb failed\r\n"},
      {"the meta record does not program", {"program:1/2"}, FLPROG_ERR_SET_META, "set meta failed\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, c.faults);
    const image_header* h = place({.img_len = 5000, .flag = 0x10});
    EXPECT_EQ(flprog_prog(2, h), c.result);
    EXPECT_EQ(b.console(), nand_line("bld") + kVerified + "progress: 100%\r" + kOutdated + c.lines)
        << "no erase of add and adc";
    EXPECT_EQ(log_of(PART_BLD), (Log{1, 0, 0}));
  }
}

// add at blocks 900 and 901, adc at 910.
struct AndroidBoard : StartedBoard {
  explicit AndroidBoard(const test::SdCardSpec& card = {})
      : StartedBoard(kDefaultId, nand_db_default, {}, {}, "nand", 1, card) {
    flnand.part_first_block[PART_ADD] = 900;
    flnand.part_block_count[PART_ADD] = 2;
    flnand.part_first_block[PART_ADC] = 910;
    flnand.part_block_count[PART_ADC] = 1;
  }
};

TEST(FlprogProg, FlagBitFourErasesAddAndThenAdc) {
  AndroidBoard b;
  seed_table(1, valid_table(31));
  const std::uint32_t erases[] = {b.soc.nand.erase_count(900), b.soc.nand.erase_count(901), b.soc.nand.erase_count(910)};
  const image_header* h = place({.img_len = 5000, .flag = 0x10});
  EXPECT_EQ(flprog_prog(2, h), 0);
  EXPECT_EQ(b.console(), nand_line("bld") + kVerified + "progress: 100%\r" +
                             "erase add ... \r\ndone\r\nerase adc ... \r\ndone\r\n");
  EXPECT_EQ(b.soc.nand.erase_count(900), erases[0] + 1);
  EXPECT_EQ(b.soc.nand.erase_count(901), erases[1] + 1);
  EXPECT_EQ(b.soc.nand.erase_count(910), erases[2] + 1);
  const Bytes table = table_in(b, 1);
  EXPECT_EQ(entry_at(table, PART_BLD), entry_of(h));
  EXPECT_EQ(entry_at(table, PART_ADD), kEmptyEntry);
  EXPECT_EQ(entry_at(table, PART_ADC), kEmptyEntry);
  EXPECT_EQ(log_of(PART_BLD), (Log{1, 0, 0}));
}

// An erase fails on a medium that cannot be erased (-1) or in a sector chunk whose write command the card
// never receives (-1, the SD/MMC driver's failure); both erases always run, and the first failure's code
// is returned.
TEST(FlprogProg, AFailedEraseOfAddOrAdcIsReportedWithTheFirstFailuresCode) {
  constexpr std::uint32_t kRefused = PART_DEV_KIND5;
  const std::string refused_add = "erase add ... \r\n", refused_adc = "erase adc ... \r\n";
  const std::string card_failed =
      "sector-media...\r\nsdmmc_write_sector() failed (0x00000001)\r\nfailed!\r\nprogress: 100%\r\r\n";
  struct Case {
    const char* what;
    std::uint32_t add_kind, adc_kind;
    int result;
    std::string lines;
  } cases[] = {
      {"add refused", kRefused, PART_DEV_NAND, -1, refused_add + "erase adc ... \r\ndone\r\n"},
      {"adc refused", PART_DEV_NAND, kRefused, -1, "erase add ... \r\ndone\r\n" + refused_adc},
      {"add refused, then adc's card fails", kRefused, PART_DEV_SM, -1, refused_add + "erase adc ... \r\n" + card_failed},
      {"add's card fails, then adc refused", PART_DEV_SM, kRefused, -1, "erase add ... \r\n" + card_failed + refused_adc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AndroidBoard b(test::sector_card({"cmd:25,timeout"}));
    b.start_card();
    G_smdev.part[PART_ADD] = G_smdev.part[PART_ADC] = {100, 8};
    g_part_dev[PART_ADD] = c.add_kind;
    g_part_dev[PART_ADC] = c.adc_kind;
    const image_header* h = place({.img_len = 5000, .flag = 0x10});
    EXPECT_EQ(flprog_prog(2, h), c.result);
    EXPECT_EQ(b.console(), nand_line("bld") + kVerified + "progress: 100%\r" + kOutdated + c.lines +
                               "Erase Android partitions failed\r\n");
    EXPECT_EQ(entry_at(table_in(b, 1), PART_BLD), entry_of(h)) << "the image is recorded all the same";
  }
}

// The main run never starts the sector-medium device: every range is empty, so nothing is written, and
// the table's read fails at once, without an access to either SD host, and the update goes on as for an
// unreadable table.
TEST(FlprogProg, ASectorMediumBootWithNoCardStartedWritesNothingAndRecordsTheImage) {
  StartedBoard b(kDefaultId, nand_db_default, {}, {}, "sd");
  const image_header* h = place({.img_len = 5000});
  const std::uint64_t nand_ops = b.ops(sim::NandOp::program_main) + b.ops(sim::NandOp::erase) +
                                 b.ops(sim::NandOp::read_main) + b.ops(sim::NandOp::read_spare);
  b.soc.bus.record_accesses(true);
  EXPECT_EQ(flprog_prog(2, h), 0);
  b.soc.bus.record_accesses(false);
  EXPECT_EQ(b.console(), target_line("bld", "SDMMC") + kVerified + "Get ptb failed\r\nCan't get ptb, erase it\r\n" +
                             kOutdated);
  EXPECT_EQ(log_of(PART_BLD), (Log{1, FLPROG_ERR_GET_PTB, 0}));
  EXPECT_EQ(b.ops(sim::NandOp::program_main) + b.ops(sim::NandOp::erase) + b.ops(sim::NandOp::read_main) +
                b.ops(sim::NandOp::read_spare),
            nand_ops);
  ASSERT_FALSE(b.soc.bus.accesses().empty());
  for (const sim::Access& a : b.soc.bus.accesses()) {
    const bool console = a.addr >= sim::Uart::kBase && a.addr < sim::Uart::kBase + sim::Uart::kSize;
    const bool boot_medium = a.addr >= sim::Rct::kBase && a.addr < sim::Rct::kBase + sim::Rct::kSize;
    EXPECT_TRUE(console || boot_medium) << sim::describe(a);
  }
}

// A card laid out as bst {0, 4}, ptb {4, 512}, bld {516, 512}; the card's sectors hold zeros before
// anything is written, so the first table read finds no valid magic.
TEST(FlprogProg, OnALaidOutSectorMediumThePayloadAndTheTableGoToTheirSectors) {
  struct Case {
    const char* what;
    std::uint32_t id;
    std::uint32_t first_sector;
    std::vector<std::string> card_faults;
    int result;
    std::string lines;
  } cases[] = {
      {"bld", 2, 516, {}, 0, "progress: 100%\r" + kOutdated},
      {"the boot strap", 0, 0, {}, 0, "progress: 100%\r" + kOutdated},
      {"bld that does not read back", 2, 516, {"read:517,flip=0.0"}, -1,
       "writing sector 516 len 5000 ... failed in verify\r\nprogress: 100%\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartedBoard b(kDefaultId, nand_db_default, {}, {}, "sd", 1, test::sector_card(c.card_faults));
    b.start_card();
    const sim::SdCard& card = b.soc.sd[0].card();
    const std::uint32_t length = c.id == 0 ? 2048 : 5000;
    const image_header* h = place({.img_len = length});
    const NandWrites nand_before = writes(b);
    EXPECT_EQ(flprog_prog(static_cast<int>(c.id), h), c.result);
    EXPECT_EQ(b.console(), target_line(g_part_str[c.id], "SDMMC") + kVerified + c.lines);
    EXPECT_EQ(test::card_bytes(card, c.first_sector, length), Bytes(image_payload(h), image_payload(h) + length));
    const Bytes table = test::card_bytes(card, 4, 4096);
    if (c.result == 0) {
      EXPECT_EQ(table, rebuilt_table(c.id, entry_of(h)));
      EXPECT_EQ(log_of(c.id), (Log{1, 0, 0}));
    } else {
      EXPECT_EQ(entry_at(table, c.id), kEmptyEntry) << "the table went back without the image";
      EXPECT_EQ(log_of(c.id), (Log{1, 0, 1}));
    }
    EXPECT_EQ(writes(b), nand_before);
  }
}

}  // namespace
}  // namespace kf
