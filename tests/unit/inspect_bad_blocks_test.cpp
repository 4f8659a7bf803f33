// kilnflash-inspect's reading of bad blocks from a dump: markers of both spare layouts, the table copies in
// the on-flash format (written here by hand), their agreement, and dumps it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kf_test/inspect_fixture.h"
#include "kf/sim/nand_flash.h"

namespace kf::tools {
namespace {

// The fields run main bytes, spare bytes, pages per block, blocks per bank and banks. kLarge has
// two banks, so its blocks 64 to 127 belong to bank 1.
const sim::NandGeometry kSmall{512, 16, 32, 64, 1};
const sim::NandGeometry kLarge{2048, 64, 64, 64, 2};

// A simulated NAND that a test alters by poking bytes and then reads through inspect(). A poke
// overwrites what is there, so it can turn a marker back into 0xFF, and a later inspect() sees the
// new state.
struct Flash {
  explicit Flash(const sim::NandGeometry& g, std::vector<std::uint32_t> bad = {}) : nand(scenario(g, bad), clock) {}
  static sim::NandScenario scenario(const sim::NandGeometry& g, std::vector<std::uint32_t> bad) {
    sim::NandScenario s;
    s.part = sim::make_part(0xECF10095, g, "test");
    s.bad_blocks = std::move(bad);
    return s;
  }
  // The spare area follows the main area in a page's columns, so spare byte 5 of a 2048-byte page
  // is column 2053.
  void spare_byte(std::uint32_t block, std::uint32_t page, std::uint32_t byte, std::uint8_t v) {
    nand.poke(block, page, nand.geometry().main_bytes + byte, {v});
  }
  void mark(std::uint32_t block, std::uint32_t page, std::uint8_t v = 0x00) {
    spare_byte(block, page, sim::spare_layout(nand.geometry().main_bytes).marker_byte, v);
  }
  // A table copy as the format has it: complemented entries from page 0 on, pattern and version in page 0's
  // spare area.
  void write_copy(std::uint32_t block, const char* pattern, std::uint8_t version,
                  const std::map<std::uint32_t, std::uint8_t>& entries) {
    const sim::NandGeometry& g = nand.geometry();
    // Two bits per block, four blocks to a byte, rounded up: 64 blocks take 16 bytes, 2052 take
    // 513. Block 5 lands in bits 2 and 3 of byte 1. A block absent from the map stays 0, which is
    // the good entry.
    std::vector<std::uint8_t> table((g.bank_blocks + 3) / 4, 0);
    for (const auto& [b, e] : entries) table[b / 4] |= static_cast<std::uint8_t>(e << (2 * (b % 4)));
    // Padded with 0xFF to whole pages, so that the page slices below stay inside the image: 16
    // table bytes become one page of 2048, 513 become two pages of 512. A good entry, once
    // complemented, is 0xFF-like too.
    std::vector<std::uint8_t> image((table.size() + g.main_bytes - 1) / g.main_bytes * g.main_bytes, 0xFF);
    for (std::size_t k = 0; k < table.size(); ++k) image[k] = static_cast<std::uint8_t>(~table[k]);
    for (std::uint32_t p = 0; p * g.main_bytes < image.size(); ++p) {
      nand.poke(block, p, 0, {image.begin() + p * g.main_bytes, image.begin() + (p + 1) * g.main_bytes});
    }
    // The pattern in spare bytes 1 to 4 and the version in byte 13 keep clear of the marker byte,
    // so a block that receives a copy still reads as good.
    for (std::uint32_t i = 0; i < 4; ++i) spare_byte(block, 0, 1 + i, static_cast<std::uint8_t>(pattern[i]));
    spare_byte(block, 0, 13, version);
  }
  BadBlockReport inspect() const { return test::inspect_bad_blocks(nand); }

  // Must stay declared before nand: members are constructed in declaration order, and nand's
  // constructor is given the clock.
  sim::Clock clock;
  sim::NandFlash nand;
};

std::string text(const BadBlockReport& r) {
  std::ostringstream out;
  print_bad_blocks(r, out);
  return out.str();
}

TEST(InspectMarkers, InitialMarksMakeFactoryBadLateMarksWornBadInBothLayouts) {
  for (const sim::NandGeometry& g : {kSmall, kLarge}) {
    SCOPED_TRACE(g.main_bytes);
    // Block 2 is bad from the scenario, the others by hand. Marks on pages 0 and 1 count as
    // initial, marks on pages 2 and 3 as late, so 4 and 7 join the factory-bad list while 5 and 6
    // are worn bad.
    Flash f(g, {2});
    f.mark(4, 1, 0x7F);  // any value but 0xFF is a set marker
    f.mark(5, 2);
    f.mark(6, 3, 0x7F);
    f.mark(7, 0);
    f.mark(7, 2);                                    // initial marks take precedence
    f.spare_byte(8, 0, g.main_bytes == 512 ? 0 : 5, 0x00);  // a free or reserved byte, not the marker
    std::vector<std::uint32_t> factory{2, 4, 7};
    if (g.banks == 2) {
      f.mark(g.bank_blocks + 1, 0);  // bank 1 has markers too
      // Block 65 goes last because the lists are compared in order and the report runs by
      // ascending block number.
      factory.push_back(g.bank_blocks + 1);
    }
    const BadBlockReport r = f.inspect();
    EXPECT_EQ(r.factory_bad, factory);
    EXPECT_EQ(r.worn_bad, (std::vector<std::uint32_t>{5, 6}));
  }
}

TEST(InspectTable, DecodesBothCopiesAndFindsThemAgreeingWithTheMarkers) {
  // Block 63 is factory bad, so the copies go into 62 and 61, the two highest good blocks of bank
  // 0.
  Flash f(kLarge, {3, 63});
  f.mark(5, 2);
  const std::map<std::uint32_t, std::uint8_t> entries{{3, kEntryFactory}, {5, kEntryWorn}, {63, kEntryFactory}};
  f.write_copy(62, kMainPattern, 7, entries);
  f.write_copy(61, kMirrorPattern, 7, entries);
  const BadBlockReport r = f.inspect();

  ASSERT_TRUE(r.main && r.mirror);
  EXPECT_EQ(r.main->block, 62u);
  EXPECT_EQ(r.mirror->block, 61u);
  EXPECT_EQ(r.main->version, 7);
  // One entry per block of a single bank: 64, although the part has 128 blocks.
  ASSERT_EQ(r.main->entries.size(), 64u);
  EXPECT_EQ(r.main->entries[3], kEntryFactory);
  EXPECT_EQ(r.main->entries[5], kEntryWorn);
  EXPECT_EQ(r.main->entries[4], kEntryGood);
  EXPECT_TRUE(r.main->problems.empty()) << text(r);
  EXPECT_TRUE(r.consistent()) << text(r);
  EXPECT_NE(text(r).find("main copy: block 62, pattern \"Bbt0\", version 7, bad blocks: 3 factory bad, 5 worn bad, "
                         "63 factory bad\n"),
            std::string::npos)
      << text(r);
  EXPECT_NE(text(r).find("the copies agree\nthe table agrees with the markers\n"), std::string::npos) << text(r);

  const nlohmann::json j = bad_blocks_json(r);
  EXPECT_EQ(j["bbt"]["mirror"]["block"], 61);
  // Only bad blocks are listed, in block order 3, 5, 63, so index 1 is block 5.
  EXPECT_EQ(j["bbt"]["main"]["bad"][1], (nlohmann::json{{"block", 5}, {"entry", "worn bad"}}));
  EXPECT_EQ(j["factory_bad"], (nlohmann::json{3, 63}));
  EXPECT_TRUE(j["bbt"]["consistent"]);
}

TEST(InspectTable, ATableLargerThanOnePageContinuesOnTheNextPages) {
  Flash f({512, 16, 32, 2052, 1}, {2050});  // 513 table bytes: two pages
  // Block 2050 has its entry in table byte 512, the first byte of page 1, so it is decoded only if
  // the reader goes on to the second page. Being bad, it also pushes the mirror down to block
  // 2049.
  f.write_copy(2051, kMainPattern, 1, {{2050, kEntryFactory}});
  f.write_copy(2049, kMirrorPattern, 1, {{2050, kEntryFactory}});
  const BadBlockReport r = f.inspect();
  ASSERT_TRUE(r.main);
  EXPECT_EQ(r.main->entries[2050], kEntryFactory);
  EXPECT_TRUE(r.consistent()) << text(r);
}

TEST(InspectTable, ReportsCopiesThatDisagreeOrAreMissing) {
  struct Case {
    const char* name;
    std::uint8_t mirror_version;
    std::map<std::uint32_t, std::uint8_t> mirror_entries;
    bool mirror;
    std::vector<std::string> differences;
  } cases[] = {
      {"versions", 9, {}, true, {"versions differ: main 5, mirror 9"}},
      {"entries", 5, {{12, kEntryWorn}, {40, kEntryWorn}}, true, {"entries differ at blocks 12, 40"}},
      {"missing", 5, {}, false, {"no mirror copy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flash f(kLarge);
    // The main copy is the same in each case, version 5 with no bad blocks, so a case departs from
    // it in the mirror's version, its entries or its absence alone.
    f.write_copy(63, kMainPattern, 5, {});
    if (c.mirror) f.write_copy(62, kMirrorPattern, c.mirror_version, c.mirror_entries);
    const BadBlockReport r = f.inspect();
    EXPECT_EQ(r.copy_differences, c.differences);
    EXPECT_FALSE(r.consistent());
    EXPECT_TRUE(r.marker_mismatches.empty());  // the main copy is the table compared with the markers
  }
}

TEST(InspectTable, ComparesEntriesWithMarkersAndExplainsACopyBlockEnteredWornBad) {
  Flash f(kLarge);
  f.mark(10, 3);  // worn bad on flash, good in the table
  // Block 63 was entered worn bad, then the copy's erase cleared its marks.
  const std::map<std::uint32_t, std::uint8_t> entries{{63, kEntryWorn}, {20, kEntryFactory}};
  f.write_copy(63, kMainPattern, 1, entries);
  f.write_copy(62, kMirrorPattern, 1, entries);
  const BadBlockReport r = f.inspect();
  // Block 10 is marked but listed good, block 20 is listed but carries no mark. Block 63 disagrees
  // as well, but because it holds a copy it is reported in erased_with_copy instead.
  ASSERT_EQ(r.marker_mismatches.size(), 2u) << text(r);
  EXPECT_EQ(r.marker_mismatches[0].block, 10u);
  EXPECT_EQ(r.marker_mismatches[0].markers, BlockState::worn_bad);
  EXPECT_EQ(r.marker_mismatches[1].block, 20u);
  EXPECT_EQ(r.marker_mismatches[1].entry, kEntryFactory);
  EXPECT_EQ(r.erased_with_copy, (std::vector<std::uint32_t>{63}));
  EXPECT_NE(text(r).find("  block 10: table good, markers worn bad\n"), std::string::npos) << text(r);
  EXPECT_FALSE(r.consistent());

  f.mark(10, 3, 0xFF);  // poke back: erased marks (0xFF) make it good again
  // A mark on page 0 is an initial one, which is what the factory entry of block 20 asks for.
  // Block 63 still lacks its marks here, and that alone does not make the report inconsistent.
  f.mark(20, 0);
  EXPECT_TRUE(f.inspect().consistent()) << text(f.inspect());
}

TEST(InspectTable, FlagsDeparturesFromTheFormat) {
  Flash f(kLarge);
  // Both copies carry the same odd entry, so they still agree with each other and the finding is
  // about the format.
  f.write_copy(63, kMainPattern, 1, {{7, kEntryUnused}});
  f.write_copy(62, kMirrorPattern, 1, {{7, kEntryUnused}});
  f.nand.poke(63, 0, 16, {0x00});          // behind the 16 table bytes
  f.spare_byte(63, 0, 20, 0x00);           // a free byte the format leaves 0xFF
  f.spare_byte(63, 0, 8, 0x12);            // ECC bytes are the controller's: not a departure
  f.nand.poke(63, 5, 0, {0x00});           // a page behind the table
  const BadBlockReport r = f.inspect();
  ASSERT_TRUE(r.main);
  // The whole list is compared, so the order of the findings matters too, and the poked ECC byte 8
  // must add none.
  EXPECT_EQ(r.main->problems,
            (std::vector<std::string>{"spare byte 20 of page 0 is 0x00, not 0xff",
                                      "main byte 16 of page 0 behind the table is 0x00, not 0xff",
                                      "entry 2, which is never written, at blocks 7", "page 5 is not erased"}));
  EXPECT_FALSE(r.consistent());
}

TEST(InspectTable, FindsTheHighestCopyAndNamesOtherBlocksWithThePattern) {
  Flash f(kLarge);
  f.write_copy(60, kMainPattern, 2, {});
  f.write_copy(63, kMainPattern, 3, {});
  f.write_copy(62, kMirrorPattern, 3, {});
  const BadBlockReport r = f.inspect();
  ASSERT_TRUE(r.main);
  EXPECT_EQ(r.main->block, 63u);
  EXPECT_EQ(r.main->other_blocks, (std::vector<std::uint32_t>{60}));
}

// A reader's search starts at the highest block whose markers read good: a copy in a marked block above
// it is one that could not be rewritten there. It is named, and read only when the search finds none.
TEST(InspectTable, ACopyAboveTheHighestGoodBlockIsNamedNotRead) {
  for (bool current_below : {true, false}) {
    SCOPED_TRACE(current_below ? "a copy below it" : "no copy below it");
    Flash f(kLarge);
    // Block 63 is entered and marked worn bad, so the search starts at 62. With a copy in 61, that
    // one matches the mirror's version 2 and the report is consistent. Without it the old version
    // 1 in 63 is read after all, and its place is reported as a problem.
    f.write_copy(63, kMainPattern, 1, {{63, kEntryWorn}});
    f.mark(63, 2);
    if (current_below) f.write_copy(61, kMainPattern, 2, {{63, kEntryWorn}});
    f.write_copy(62, kMirrorPattern, 2, {{63, kEntryWorn}});
    const BadBlockReport r = f.inspect();
    ASSERT_TRUE(r.main);
    EXPECT_EQ(r.main->block, current_below ? 61u : 63u);
    EXPECT_EQ(r.main->other_blocks, current_below ? std::vector<std::uint32_t>{63} : std::vector<std::uint32_t>{});
    EXPECT_EQ(r.main->problems.empty(), current_below);
    EXPECT_EQ(r.consistent(), current_below);
  }
}

class InspectDump : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Returns the refusal's text, or "accepted" when the dump opens, so a missing refusal shows up
  // as a plain string mismatch. An exception of another type passes through and fails the test.
  std::string error_of(const std::string& path, const sim::PartDescription& part) {
    try {
      NandDump d(path, part);
    } catch (const InspectError& e) {
      return e.what();
    }
    return "accepted";
  }
  std::filesystem::path dir = test::temp_dump_path().replace_extension(".d");
};

TEST_F(InspectDump, RefusesMissingOddSizedAndNonFileDumps) {
  const sim::PartDescription part = sim::make_part(0xECF10095, kSmall, "small");
  const std::string odd = (dir / "odd.bin").string();
  // The temporary stream is closed at the end of this statement, so the 9 bytes are in the file
  // before NandDump looks at its size.
  std::ofstream(odd, std::ios::binary) << "truncated";
  // The expected size follows from kSmall: 64 blocks x 32 pages x 528 bytes = 1081344.
  EXPECT_EQ(error_of(odd, part),
            odd + ": 9 bytes, but a dump of small has 1081344 (1 bank x 64 blocks x 32 pages x (512 + 16) bytes)");
  EXPECT_EQ(error_of((dir / "none.bin").string(), part), (dir / "none.bin").string() + ": no such file");
  EXPECT_EQ(error_of(dir.string(), part), dir.string() + ": not a regular file");
  EXPECT_EQ(std::filesystem::file_size(odd), 9u);  // never modified
}

}  // namespace
}  // namespace kf::tools
