// kilnflash-inspect's reading of what a programming run leaves on NAND: flash written by the firmware's
// own writers (the host build) on the simulated part and read as a dump of it, once clean, then with one
// fault each that the inspector must name, past bad and failed blocks, and held against an image file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "kf_test/flprog_fixture.h"
#include "nand/nand.h"
#include "tools/inspect/inspection.h"

namespace kf {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kDefaultId = 0xADF1001D;    // 1024 blocks of 64 pages of 2048 + 64 bytes
constexpr std::uint32_t kSmallPageId = 0xEC76A5C0;  // k9f1208: 4096 blocks of 32 pages of 512 + 16 bytes
constexpr std::uint32_t k16MiBId = 0xAD730000;      // hy27us08281a: 1024 blocks of 16 KiB
constexpr std::uint32_t kDate = 0x07E1010B;

std::string findings(const tools::Inspection& r) {
  std::string s;
  for (const std::string& d : r.disagreements) s += "  disagreement: " + d + "\n";
  for (const std::string& n : r.notes) s += "  note: " + n + "\n";
  return s;
}

// An image as the run writes it: the payload in memory that the flash controller's DMA reaches, and the
// header words that its partition-table entry holds.
struct TestImage {
  std::uint32_t id;
  std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t ver_num;
  std::uint32_t flag;  // bit 3: the payload carries each page's spare bytes
  std::uint32_t crc32 = 0;
};

alignas(32) std::uint8_t g_bst[2048];
alignas(32) std::uint8_t g_bld[100000];
alignas(32) std::uint8_t g_hal[100000];
alignas(32) std::uint8_t g_pri[10000];

// The bst image's flag has bit 3 set: the boot strap's writer never takes a spare stream all the same.
constexpr std::uint32_t kStreamFlag = 0x8;

// bst, bld (written with its spare stream) and hal, the first two in blocks of their own whatever the part.
struct ProgrammedFlash {
  explicit ProgrammedFlash(std::uint32_t id = kDefaultId, std::vector<std::uint32_t> bad = {},
                           std::vector<std::string> faults = {}, bool unused_spare_erased = true, unsigned banks = 1)
      : board(id, chip(id), std::move(bad), std::move(faults), "nand", banks) {
    const std::uint32_t record = flnand.main_bytes + flnand.spare_bytes;
    const std::uint32_t stream = 40 * record + 100;  // 41 page records, the last cut short
    images = {{0, g_bst, 2048, 0x00010003, 0x1 | kStreamFlag},
              {2, g_bld, std::min<std::uint32_t>(stream, sizeof g_bld), 0x00010003, kStreamFlag},
              {3, g_hal, 70000, 0x00050001, 0}};
    for (TestImage& im : images) program(im, unused_spare_erased);
    write_table();
  }
  static const nand_chip_rec& chip(std::uint32_t id) {
    return id == kDefaultId ? nand_db_default : id == kSmallPageId ? k9f1208 : hy27us08281a;
  }

  // Random bytes written into the image's partition by its block loop, as the run writes them.
  void program(TestImage& im, bool unused_spare_erased = true) {
    const std::uint32_t record = flnand.main_bytes + flnand.spare_bytes;
    std::mt19937 rng(im.id);
    for (std::uint32_t i = 0; i < im.length; ++i) im.data[i] = static_cast<std::uint8_t>(rng());
    // The record bytes behind the free spare bytes are never stored.
    const std::uint32_t held = flnand.main_bytes + (flnand.main_bytes == 512 ? 10 : 40);
    for (std::uint32_t i = 0; unused_spare_erased && im.id == 2 && i < im.length; ++i) {
      if (i % record >= held) im.data[i] = 0xFF;
    }
    im.crc32 = static_cast<std::uint32_t>(::crc32(0, im.data, im.length));
    flnand.prog_flags = (im.flag & kStreamFlag) ? FLNAND_PROG_SPARE : 0;
    const std::uint32_t first = flnand.part_first_block[im.id], count = flnand.part_block_count[im.id];
    const int rc = im.id == 0 ? nand_prog_block_loop_ns(im.data, im.length, first, count, nullptr)
                              : nand_prog_block_loop(im.data, im.length, first, count, nullptr);
    EXPECT_EQ(rc, 0) << "image " << im.id;
    fw_prog_log.entry[im.id].attempted = 1;
  }
  // A table without valid magics: the writer repairs every entry and the device area but the images'.
  void write_table() {
    std::memset(&table, 0x5A, sizeof table);
    for (const TestImage& im : images) {
      table.entry[im.id] = {im.crc32, im.ver_num, kDate, im.length, 0xC0000000, im.flag, PTB_MAGIC};
    }
    EXPECT_EQ(flprog_set_part_table(&table), 0);
    EXPECT_EQ(flprog_set_fw_prog_log(), 0);
  }

  tools::Inspection inspect(const tools::ImageFile* image = nullptr) const {
    return tools::inspect_nand(tools::NandDump(board.soc.nand), image);
  }
  // The image file that holds these images.
  tools::ImageFile image_file() const {
    tools::ImageFile f;
    for (const TestImage& im : images) {
      tools::ImageSlot s;
      s.slot = im.id;
      s.crc32 = im.crc32;
      s.ver_num = im.ver_num;
      s.ver_date = kDate;
      s.img_len = im.length;
      s.mem_addr = 0xC0000000;
      s.flag = im.flag;
      s.payload.assign(im.data, im.data + im.length);
      f.slots.push_back(s);
    }
    return f;
  }
  Bytes page(std::uint32_t block, std::uint32_t p) const { return board.soc.nand.peek(block, p); }
  void poke(std::uint32_t block, std::uint32_t p, std::uint32_t column, Bytes bytes) {
    board.soc.nand.poke(block, p, column, bytes);
  }
  void flip(std::uint32_t block, std::uint32_t p, std::uint32_t column) {
    poke(block, p, column, {static_cast<std::uint8_t>(~page(block, p)[column])});
  }
  void poke32(std::uint32_t block, std::uint32_t p, std::uint32_t column, std::uint32_t v) {
    poke(block, p, column, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
  }

  test::StartedBoard board;
  std::vector<TestImage> images;
  alignas(32) static inline part_table table;
};

TEST(InspectFlash, AProgrammedFlashReadsAsAgreeingOnBothPageSizes) {
  for (const std::uint32_t id : {kDefaultId, kSmallPageId}) {
    SCOPED_TRACE(id);
    const ProgrammedFlash f(id);
    const tools::Inspection r = f.inspect();
    EXPECT_TRUE(r.agrees()) << findings(r);
    EXPECT_TRUE(r.notes.empty()) << findings(r);
    ASSERT_TRUE(r.table && r.meta && r.log);
    EXPECT_EQ(r.records_block, 1u);
    for (const TestImage& im : f.images) {
      const tools::PartitionReport& p = r.partitions[im.id];
      EXPECT_EQ(p.state, "image") << im.id;
      EXPECT_EQ(p.payload_crc32, im.crc32) << im.id;
      const std::uint32_t record = flnand.main_bytes + ((im.flag & kStreamFlag) && im.id ? flnand.spare_bytes : 0);
      const std::uint32_t blocks = (im.length + record * flnand.block_pages - 1) / (record * flnand.block_pages);
      std::vector<std::uint32_t> want(blocks);
      for (std::uint32_t b = 0; b < blocks; ++b) want[b] = flnand.part_first_block[im.id] + b;
      EXPECT_EQ(p.blocks, want) << im.id;
    }
    EXPECT_EQ(r.partitions[5].state, "no image");
    EXPECT_EQ(r.partitions[4].state, "no space");
    EXPECT_EQ(r.log->entries[3].attempted, 1u);
    EXPECT_EQ(r.log->entries[19].name, "cal");
    for (std::uint32_t p = 0; p < tools::kPartitionCount; ++p) {
      EXPECT_EQ(r.layout.part[p].start, flnand.part_first_block[p]) << p;
      EXPECT_EQ(r.layout.part[p].count, flnand.part_block_count[p]) << p;
    }
    const nlohmann::json j = tools::inspection_json(r);
    EXPECT_TRUE(j["agree"]);
    EXPECT_EQ(j["partitions"][3]["entry"]["img_len"], 70000);
    EXPECT_EQ(j["records"]["meta"]["partitions"][17]["name"], "stg");
  }
}

// The default part: ptb's records in block 1 (table pages 0 and 1, meta record page 2, log copy page 3),
// bld's stream in block 3, hal in block 5 (35 pages) with block 6 behind it, the table copies in blocks
// 1023 (main) and 1022 (mirror).
TEST(InspectFlash, NamesTheOneFaultOfEachDump) {
  constexpr std::uint32_t kMeta = 2048;  // page 2 holds the meta record
  const struct {
    const char* fault;
    std::function<void(ProgrammedFlash&)> make;
    std::string finding;  // how the one disagreement starts
    std::string ending = "";
  } cases[] = {
      {"a payload byte changed", [](ProgrammedFlash& f) { f.flip(5, 3, 17); }, "hal: payload CRC-32 0x"},
      {"a stream byte changed in a page's free spare bytes", [](ProgrammedFlash& f) { f.flip(3, 2, 2048 + 13); },
       "bld: payload CRC-32 0x"},
      {"a block behind the data not erased", [](ProgrammedFlash& f) { f.poke(6, 9, 100, {0x00}); },
       "hal: not erased behind the data: block 6 page 9"},
      {"a page behind the data not erased", [](ProgrammedFlash& f) { f.poke(5, 40, 2048 + 30, {0x00}); },
       "hal: not erased behind the data: block 5 page 40"},
      {"an entry's CRC-32 wrong", [](ProgrammedFlash& f) { f.poke32(1, 0, 3 * 28, 0x12345678); },
       "hal: payload CRC-32 0x", ", but the entry says 0x12345678"},
      {"an entry's magic wrong", [](ProgrammedFlash& f) { f.poke32(1, 0, 3 * 28 + 24, 0x8732DFE7); },
       "partition table: entry 3 (hal): magic 0x8732dfe7, not 0x8732dfe6"},
      {"the device area's command line changed", [](ProgrammedFlash& f) { f.poke(1, 0, 0x3A2, {'E'}); },
       "partition table: device area: command line \"Emergency_type"},
      {"a meta range off by one block",
       [](ProgrammedFlash& f) {
         const Bytes page = f.page(1, 2);
         Bytes meta(page.begin(), page.begin() + kMeta);
         meta[15 * 16] += 1;  // raw's first block
         f.poke(1, 2, 15 * 16, {meta[15 * 16]});
         f.poke32(1, 2, 0x224, static_cast<std::uint32_t>(::crc32(0, meta.data(), 0x224)));
       },
       "meta record: block ranges raw at 412+72 (the layout gives 411+72)"},
      {"a wrong meta CRC-32", [](ProgrammedFlash& f) { f.flip(1, 2, 0x224); }, "meta record: CRC-32 0x"},
      {"the table copies disagreeing", [](ProgrammedFlash& f) { f.poke(1022, 0, 700 / 4, {0xFE}); },
       "bad-block table: the copies disagree: entries differ at blocks 700"},
      {"a worn-bad block the table does not list", [](ProgrammedFlash& f) { f.poke(700, 2, 2048, {0x00}); },
       "bad-block table: block 700 is listed good, but its markers say worn bad"},
      {"a name of the log copy wrong", [](ProgrammedFlash& f) { f.poke(1, 3, 0x104 + 12, {'x'}); },
       "log copy: name bst as \"xst\""},
      {"ptb not erased behind its records", [](ProgrammedFlash& f) { f.poke(2, 5, 0, {0x00}); },
       "ptb: not erased behind the records: block 2 page 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ProgrammedFlash f;
    c.make(f);
    const tools::Inspection r = f.inspect();
    ASSERT_EQ(r.disagreements.size(), 1u) << findings(r);
    const std::string& d = r.disagreements[0];
    EXPECT_EQ(d.rfind(c.finding, 0), 0u) << findings(r);
    EXPECT_TRUE(d.size() >= c.ending.size() && d.compare(d.size() - c.ending.size(), c.ending.size(), c.ending) == 0)
        << findings(r);
  }
}

// A damaged record's text is reported as it stands; in the JSON its bytes that are not UTF-8 are replaced,
// so that the file is still JSON.
TEST(InspectFlash, TheJsonOfRecordsWithBytesThatAreNotTextIsJson) {
  ProgrammedFlash f;
  f.poke(1, 0, 0x3A2, {0xFF, 0xC3});  // the command line's first two bytes
  f.poke(1, 3, 0x104 + 12, {0xFE});   // bst's name in the log copy
  const tools::Inspection r = f.inspect();
  ASSERT_EQ(r.disagreements.size(), 2u) << findings(r);
  const nlohmann::json j = nlohmann::json::parse(tools::inspection_json_text(r));
  const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD
  EXPECT_EQ(j["records"]["table"]["cmdline"].get<std::string>().substr(0, 11), replaced + replaced + "ergen");
  EXPECT_EQ(j["records"]["log"]["entries"][0]["name"], replaced + "st");
  EXPECT_EQ(j["disagreements"][1], "log copy: name bst as \"" + replaced + "st\"");
  EXPECT_FALSE(j["agree"]);
}

// The writers skip factory-bad blocks and move data on past blocks that fail; the reader follows them.
TEST(InspectFlash, ReadsPastBadAndFailedBlocksAsTheWritersLeaveThem) {
  const struct {
    const char* what;
    std::vector<std::uint32_t> bad;
    std::vector<std::string> faults;
    std::uint32_t records_block;
    std::vector<std::uint32_t> bld, hal;
  } cases[] = {
      {"ptb's first block factory bad", {1}, {}, 2, {3}, {5}},
      {"a factory-bad block in bld, which does not move", {3}, {}, 1, {4}, {5}},
      {"a factory-bad block in hal moves it and widens it", {5}, {}, 1, {3}, {6}},
      {"a page of hal that fails: its data moves on", {}, {"program:5/10"}, 1, {3}, {6}},
      {"a block behind hal's data that fails its erase", {}, {"erase:6"}, 1, {3}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgrammedFlash f(kDefaultId, c.bad, c.faults);
    const tools::Inspection r = f.inspect();
    EXPECT_TRUE(r.agrees()) << findings(r);
    EXPECT_EQ(r.records_block, c.records_block);
    EXPECT_EQ(r.partitions[2].blocks, c.bld);
    EXPECT_EQ(r.partitions[3].blocks, c.hal);
  }
}

// On a 16 MiB part pri runs past the device, over the bad-block table's blocks at its top: its writer leaves
// them alone, and so does the check behind its data.
TEST(InspectFlash, TheBadBlockTablesBlocksInAPartitionAreNotItsOwn) {
  ProgrammedFlash f(k16MiBId);
  f.images.push_back({5, g_pri, sizeof g_pri, 0x00000001, 0});
  f.program(f.images.back());
  f.write_table();
  const tools::Inspection r = f.inspect();
  EXPECT_TRUE(r.agrees()) << findings(r);
  EXPECT_EQ(r.layout.part[5].start + r.layout.part[5].count, 1329u);
  EXPECT_EQ(r.partitions[5].blocks, (std::vector<std::uint32_t>{49}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].rfind("media layout: no room for the media partitions", 0), 0u) << r.notes[0];
}

// With a second bank, rom starts in it, above the table's blocks at the top of bank 0: the further banks
// hold no copy, so their blocks are the partitions' own.
TEST(InspectFlash, TheFurtherBanksHoldNoTableBlocks) {
  ProgrammedFlash f(k16MiBId, {}, {}, true, 2);
  f.images.push_back({9, g_pri, sizeof g_pri, 0x00020000, 0});
  f.program(f.images.back());
  f.write_table();
  const tools::Inspection r = f.inspect();
  EXPECT_TRUE(r.agrees()) << findings(r);
  EXPECT_EQ(r.partitions[9].blocks, (std::vector<std::uint32_t>{1329}));
}

// By the markers alone, a table that no longer describes the flash is only checked: a block marked worn
// bad that it lists good is passed over, and a block that carries a copy's pattern below the copies it
// read is the table's.
TEST(InspectFlash, ByTheMarkersAloneAStaleTableIsOnlyChecked) {
  const struct {
    const char* what;
    std::uint32_t id;
    std::function<void(ProgrammedFlash&)> make;
    std::string by_table;  // the partition's finding when the table answers; what is left by the markers
    std::vector<std::string> left;
  } cases[] = {
      {"a worn-bad mark behind hal's data", kDefaultId, [](ProgrammedFlash& f) { f.poke(6, 2, 2048, {0x00}); },
       "hal: not erased behind the data: block 6 page 2",
       {"bad-block table: block 6 is listed good, but its markers say worn bad"}},
      {"a copy's pattern in pri below the copies", k16MiBId,
       [](ProgrammedFlash& f) {
         f.images.push_back({5, g_pri, sizeof g_pri, 0x00000001, 0});
         f.program(f.images.back());
         f.write_table();
         f.poke(1020, 0, 512 + 1, {'B', 'b', 't', '0'});
       },
       "pri: not erased behind the data: block 1020 page 0", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgrammedFlash f(c.id);
    c.make(f);
    const tools::Inspection by_table = f.inspect();
    EXPECT_NE(std::find(by_table.disagreements.begin(), by_table.disagreements.end(), c.by_table),
              by_table.disagreements.end())
        << findings(by_table);
    const tools::Inspection r = tools::inspect_nand(tools::NandDump(f.board.soc.nand), nullptr, true);
    EXPECT_TRUE(r.by_markers);
    EXPECT_EQ(r.disagreements, c.left) << findings(r);
    EXPECT_EQ(r.notes[0], "partitions placed and read by the blocks' markers alone, not by the bad-block table");
  }
}

TEST(InspectImage, HoldsTheEntriesAndPayloadsAgainstTheImageFile) {
  const struct {
    const char* what;
    std::function<void(tools::ImageFile&)> change;
    std::string finding;  // the one disagreement; none when empty
    std::string note = "";
  } cases[] = {
      {"the images the flash holds", [](tools::ImageFile&) {}, ""},
      {"another version in a header", [](tools::ImageFile& f) { f.slots[2].ver_num = 0x00050002; },
       "hal: entry ver_num 0x00050001, the image's 0x00050002"},
      {"another byte in a payload", [](tools::ImageFile& f) { f.slots[1].payload[5000] ^= 1; },
       "bld: the payload departs from the image's at byte 5000 (differing bytes: 1)"},
      {"no image for a partition that holds one", [](tools::ImageFile& f) { f.slots.pop_back(); },
       "hal: holds an image that the image file does not carry"},
      {"an image that the flash does not hold",
       [](tools::ImageFile& f) {
         f.slots.push_back(f.slots[2]);
         f.slots.back().slot = 5;
       },
       "pri: holds no image, but the image file carries slot kernel (pri)"},
      {"an image the utility refuses",
       [](tools::ImageFile& f) {
         f.slots.push_back(f.slots[2]);
         f.slots.back().slot = 5;
         f.slots.back().refused = "version 0";
       },
       "", "image slot kernel (pri): not written, the utility refuses it: version 0"},
  };
  const ProgrammedFlash flash;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tools::ImageFile image = flash.image_file();
    c.change(image);
    const tools::Inspection r = flash.inspect(&image);
    EXPECT_EQ(r.disagreements, c.finding.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.finding})
        << findings(r);
    EXPECT_EQ(r.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note}) << findings(r);
  }
}

// The bytes of a spare-stream record behind its free spare bytes are not on the flash: read as 0xff they
// do not give this image's CRC-32, the image file's bytes do.
TEST(InspectImage, TakesTheStreamBytesThatNoPageStoresFromTheImage) {
  const ProgrammedFlash f(kDefaultId, {}, {}, false);
  tools::Inspection r = f.inspect();
  ASSERT_EQ(r.disagreements.size(), 1u) << findings(r);
  EXPECT_EQ(r.disagreements[0].rfind("bld: payload CRC-32 0x", 0), 0u);
  EXPECT_NE(r.disagreements[0].find("the 24 unused spare-stream bytes of each page"), std::string::npos);
  const tools::ImageFile image = f.image_file();
  r = f.inspect(&image);
  EXPECT_TRUE(r.agrees()) << findings(r);
  EXPECT_EQ(r.partitions[2].payload_crc32, f.images[1].crc32);
}

}  // namespace
}  // namespace kf
