// kilnflash-inspect's own layout of the partitions (the NAND block map and media sizing, the card's
// sectors) and its reading of card images.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kf_test/inspect_fixture.h"
#include "tools/inspect/inspection.h"

namespace kf::tools {
namespace {

using Ranges = std::map<std::uint32_t, Range>;

// Compares just the partitions named in want, so a case can list the few ranges it is about; a
// partition left out goes unchecked, even when it moves.
void expect_ranges(const Layout& l, const Ranges& want) {
  for (const auto& [id, r] : want) {
    EXPECT_EQ(l.part[id].start, r.start) << partition_name(id);
    EXPECT_EQ(l.part[id].count, r.count) << partition_name(id);
  }
}

// Each case gives a geometry and its bad blocks and pins the resulting block ranges. In the
// default part the end of one range is the start of the next: stg at 483 with 523 blocks ends at
// 1006, where partition 18 begins, and its 7 blocks lead to 19 at 1013.
TEST(InspectLayout, LaysOutTheFirmwarePartitionsAndSizesTheMediaPartitions) {
  const sim::NandGeometry kDefault{2048, 64, 64, 1024, 1};
  const struct {
    const char* what;
    sim::NandGeometry g;
    std::set<std::uint32_t> factory, worn;
    Ranges want;
    // The start of the expected media_problem; left empty, it means the layout must report no
    // problem.
    std::string problem = "";
  } cases[] = {
      {"the default part",
       kDefault,
       {},
       {},
       {{0, {0, 1}}, {1, {1, 2}}, {2, {3, 2}}, {3, {5, 2}}, {4, {0, 0}}, {5, {7, 160}}, {9, {167, 208}}, {10, {375, 36}},
        {15, {411, 72}}, {16, {0, 0}}, {17, {483, 523}}, {18, {1006, 7}}, {19, {1013, 9}}}},
      {"512-byte pages, 4096 blocks",
       {512, 16, 32, 4096, 1},
       {},
       {},
       {{1, {1, 16}}, {5, {49, 1280}}, {10, {2993, 288}}, {15, {3281, 408}}, {17, {3689, 347}}, {18, {4036, 21}},
        {19, {4057, 37}}}},
      {"two banks: stg ends at a multiple of its 16 zones",
       {2048, 64, 64, 8192, 2},
       {},
       {},
       {{15, {411, 72}}, {17, {483, 15869}}, {18, {16366, 7}}, {19, {16373, 9}}}},
      {"a factory-bad block in hal moves it and widens it",
       kDefault, {5}, {}, {{3, {5, 3}}, {5, {8, 160}}, {10, {376, 36}}, {15, {412, 72}}, {17, {484, 522}}}},
      {"a factory-bad block in ptb moves nothing", kDefault, {1}, {}, {{1, {1, 2}}, {3, {5, 2}}, {15, {411, 72}}}},
      {"a factory-bad block in raw", kDefault, {450}, {}, {{15, {411, 73}}, {17, {484, 522}}}},
      {"a factory-bad block in cal", kDefault, {1015}, {}, {{17, {483, 522}}, {18, {1005, 7}}, {19, {1012, 10}}}},
      {"a worn block in cal changes nothing", kDefault, {}, {1015}, {{18, {1006, 7}}, {19, {1013, 9}}}},
      {"a worn block at the top moves the end area", kDefault, {}, {1023}, {{17, {483, 522}}, {19, {1012, 9}}}},
      {"cal does not fit",
       {2048, 64, 64, 420, 1},
       {},
       {},
       {{15, {0, 0}}, {18, {0, 0}}, {19, {409, 9}}},
       "cal does not fit: 2 blocks short"},
      {"the firmware partitions run past a 16 MiB part",
       {512, 16, 32, 1024, 1},
       {},
       {},
       {{10, {2993, 288}}, {15, {0, 0}}, {19, {0, 0}}},
       "no room for the media partitions: the firmware partitions reach 2259 blocks into the end area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stands in for the bad block scan: a block in neither set is good, and one in both would
    // count as factory-bad because that set is asked first.
    const Layout l = nand_layout(c.g, [&](std::uint32_t b) {
      return c.factory.count(b) ? BlockState::factory_bad : c.worn.count(b) ? BlockState::worn_bad : BlockState::good;
    });
    expect_ranges(l, c.want);
    EXPECT_EQ(l.media_problem.rfind(c.problem, 0), 0u) << l.media_problem;
    // An empty prefix matches any text, so the check above cannot notice an unexpected problem;
    // this one does.
    EXPECT_EQ(l.media_problem.empty(), c.problem.empty()) << l.media_problem;
  }
}

TEST(InspectLayout, LaysOutACardFromItsSize) {
  constexpr std::uint32_t kSectors = 200000;
  Layout l = card_layout(kSectors);
  // The last three ranges hang on the card's end: with 200000 sectors stg gets 75584 from 122880
  // on, which ends at 198464, where partition 18 starts, and 19 fills the last 1024.
  expect_ranges(l, {{0, {0, 4}},         {1, {4, 512}},          {2, {516, 512}},    {3, {1028, 512}},
                    {4, {1540, 0}},      {5, {1540, 40960}},     {8, {42500, 0}},    {9, {42500, 53248}},
                    {10, {95748, 9216}}, {14, {104964, 0}},      {15, {104964, 12288}}, {16, {0, 0}},
                    {17, {122880, kSectors - 124416}}, {18, {kSectors - 1536, 512}}, {19, {kSectors - 1024, 1024}}});
  EXPECT_TRUE(l.media_problem.empty());
  // Partition 18 starts 1536 sectors before the end, and 124416 - 1536 = 122880 is also where stg
  // starts, so stg is left without a sector.
  l = card_layout(124416);  // stg would start at prf
  EXPECT_EQ(l.part[17].count, 0u);
  EXPECT_EQ(l.media_problem, "the card is too small for its layout: stg would start at sector 122880, not below prf at 122880");
}

// A card as the sector loop leaves it: the table at ptb's first sector, the payloads at their partitions'
// first sectors, the rest zero (a sparse file).
class InspectCard : public ::testing::Test {
 public:
  static constexpr std::uint32_t kSectors = 200000;
  // First sectors of partitions 1, 2 and 3 as card_layout gives them; they are written out here
  // and have to follow any change of that layout.
  static constexpr std::uint32_t kPtb = 4, kBld = 516, kHal = 1028;
  // Builds the whole card from nothing, so a test may call it again to undo its edits. The members
  // are public because the case lambdas reach them through an InspectCard reference, which
  // protected access would not allow.
  void SetUp() override {
    // Creates the file or empties an old one. It has to come first: resize_file and write() both
    // need an existing file, and growing it from empty is what makes every sector read as zero.
    std::ofstream(path, std::ios::binary);
    std::filesystem::resize_file(path, std::uint64_t{kSectors} * 512);
    for (std::size_t i = 0; i < bld.size(); ++i) bld[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < hal.size(); ++i) hal[i] = static_cast<std::uint8_t>(i * 13 + 1);
    write(kBld * 512, bld);
    write(kHal * 512, hal);
    std::vector<std::uint8_t> table(4096, 0);
    // Puts the mark into the last word of all 15 entries of 28 bytes, used or not; entry() later
    // fills the six words before it and leaves it alone.
    for (std::uint32_t id = 0; id < 15; ++id) put32(table, 28 * id + 24, 0x8732DFE6);
    entry(table, 2, bld);
    entry(table, 3, hal);
    table[0x3A1] = 1;
    const std::string cmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";
    std::memcpy(&table[0x3A2], cmdline.data(), cmdline.size());
    // The offset is not a multiple of four, which put32 allows because it stores byte by byte.
    put32(table, 0x88A, 0x8732DFE6);
    // The 4096 bytes take sectors 4 to 11, so a meta record written at kPtb + 8 follows directly
    // behind the table.
    write(kPtb * 512, table);
  }
  void TearDown() override { std::filesystem::remove(path); }

  // Stores the low byte first whatever the host's order: 0x07E1010B becomes 0B 01 E1 07. Static,
  // so that the captureless case lambdas can call it.
  static void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Fills the first 24 bytes of an entry. The payload length is word 3, so hal's lies at 28 * 3 +
  // 12 = 96, the word a case below overwrites.
  static void entry(std::vector<std::uint8_t>& table, std::uint32_t id, const std::vector<std::uint8_t>& payload) {
    const std::uint32_t words[] = {static_cast<std::uint32_t>(::crc32(0, payload.data(), static_cast<uInt>(payload.size()))),
                                   0x00010003, 0x07E1010B, static_cast<std::uint32_t>(payload.size()), 0xC0000000, 0};
    for (std::size_t w = 0; w < 6; ++w) put32(table, 28 * id + 4 * w, words[w]);
  }
  void write(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    // Opening for both reading and writing keeps the rest of the card; out alone would truncate
    // it. The position is in bytes, so callers multiply sectors by 512.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A meta record of the card's layout, with every device kind 3.
  std::vector<std::uint8_t> meta() const {
    std::vector<std::uint8_t> m(2048, 0);
    // The ranges come from the layout code itself, so a record built here agrees by construction;
    // the numbers are pinned by LaysOutACardFromItsSize.
    const Layout l = card_layout(kSectors);
    // Twenty records of 16 bytes (start, count, name) end at 0x140, where the magic goes; the
    // device kinds follow from 0x144.
    for (std::uint32_t id = 0; id < 20; ++id) {
      put32(m, 16 * id, l.part[id].start);
      put32(m, 16 * id + 4, l.part[id].count);
      std::memcpy(&m[16 * id + 8], partition_name(id).data(), partition_name(id).size());
      put32(m, 0x144 + 4 * id, 3);
    }
    put32(m, 0x140, 0x33219FBD);
    // Covers everything before its own offset, so it must be computed last, and again after any
    // later edit of the record.
    put32(m, 0x224, static_cast<std::uint32_t>(::crc32(0, m.data(), 0x224)));
    return m;
  }
  // Opens the card by its path on every call, so edits made since the last call are seen.
  Inspection inspect(const ImageFile* image = nullptr) const { return inspect_card(CardImage(path), image); }

  std::string path = test::temp_dump_path().replace_extension(".card").string();
  std::vector<std::uint8_t> bld = std::vector<std::uint8_t>(138708), hal = std::vector<std::uint8_t>(5000);
};

TEST_F(InspectCard, ReadsTheTableAndThePayloadsAtTheirSectors) {
  Inspection r = inspect();
  // The message is evaluated only on failure, so a passing check never indexes the empty list.
  EXPECT_TRUE(r.agrees()) << r.disagreements[0];
  EXPECT_EQ(r.partitions[2].state, "image");
  // The CRC runs over exactly the 138708 payload bytes, not over the zeros that fill up the last
  // sector.
  EXPECT_EQ(r.partitions[2].payload_crc32, static_cast<std::uint32_t>(::crc32(0, bld.data(), 138708)));
  EXPECT_FALSE(r.meta);

  // The image file's boot strap is never written to a card.
  ImageFile image;
  for (const auto& [slot, payload] : {std::pair{0u, &hal}, std::pair{2u, &bld}, std::pair{3u, &hal}}) {
    ImageSlot s;
    s.slot = slot;
    s.crc32 = static_cast<std::uint32_t>(::crc32(0, payload->data(), static_cast<uInt>(payload->size())));
    // These fields repeat what entry() wrote for bld and hal; a different value would no longer
    // match the card's table.
    s.ver_num = 0x00010003;
    s.ver_date = 0x07E1010B;
    s.img_len = static_cast<std::uint32_t>(payload->size());
    s.mem_addr = 0xC0000000;
    s.payload = *payload;
    image.slots.push_back(s);
  }
  r = inspect(&image);
  EXPECT_TRUE(r.agrees()) << r.disagreements[0];
}

TEST_F(InspectCard, NamesWhatDoesNotAgree) {
  const struct {
    const char* what;
    std::function<void(InspectCard&)> make;
    std::string finding;  // how the one disagreement starts, none when empty
  } cases[] = {
      {"a meta record of the card's layout", [](InspectCard& t) { t.write((kPtb + 8) * 512, t.meta()); }, ""},
      {"a meta record with a range off by one sector",
       [](InspectCard& t) {
         std::vector<std::uint8_t> m = t.meta();
         put32(m, 16 * 3, kHal + 1);
         // Renewed after the edit, so that the shifted range stays the one thing wrong with the
         // record.
         put32(m, 0x224, static_cast<std::uint32_t>(::crc32(0, m.data(), 0x224)));
         t.write((kPtb + 8) * 512, m);
       },
       "meta record: sector ranges hal at 1029+512 (the layout gives 1028+512)"},
      {"a payload byte changed", [](InspectCard& t) { t.write(kHal * 512 + 4000, {0xEE}); }, "hal: payload CRC-32 0x"},
      {"a payload longer than its partition",
       [](InspectCard& t) {
         std::vector<std::uint8_t> table(4096);
         std::ifstream(t.path, std::ios::binary).seekg(kPtb * 512).read(reinterpret_cast<char*>(table.data()), 4096);
         // One byte more than hal's 512 sectors hold: 512 * 512 = 262144, and 0x40001 is 262145.
         put32(table, 28 * 3 + 12, 0x40001);
         t.write(kPtb * 512, table);
       },
       "hal: img_len 262145, more than the partition takes (262144)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The framework has run this once already; running it per case keeps one case's damage from
    // showing up as a second disagreement in the next.
    SetUp();
    c.make(*this);
    const Inspection r = inspect();
    if (c.finding.empty()) {
      EXPECT_TRUE(r.agrees()) << r.disagreements[0];
      continue;
    }
    // The list may be empty when this fails, hence the guard in the message; stopping here also
    // keeps the next line from indexing an empty list.
    ASSERT_EQ(r.disagreements.size(), 1u) << (r.disagreements.empty() ? "" : r.disagreements[0]);
    EXPECT_EQ(r.disagreements[0].rfind(c.finding, 0), 0u) << r.disagreements[0];
  }
}

}  // namespace
}  // namespace kf::tools
