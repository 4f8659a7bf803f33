// The meta record that the image writes on the emulated core, read back from kilnflash-sim's dump.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

class MetaRecordRun : public ToolTest {};

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The bytes promote to int, so the top one is cast before its shift: 0x80 or more moved up by 24
  // would not fit a signed int. Bytes BD 9F 21 33 give 0x33219FBD.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The default part: 2048 + 64 bytes a page, 64 pages a block; the record fills page 2 of block 1.
TEST_F(MetaRecordRun, StartUpThenTheRecordLeavesTheDefaultLayoutOnTheFlash) {
  const std::string dump = (dir / "meta.dump").string();
  // One simulator run makes the three calls in this order, so the record is written after the part
  // is set and the driver started.
  const CommandResult r = run_command(std::string(KF_SIM_EXE) + " " + image_bin() +
                                      " --quiet --call set_part_dev --call nand_dev_init --call flprog_set_meta"
                                      " --nand-dump " + dump);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("flprog_set_meta returned 0x00000000 (0)"), std::string::npos) << r.out;

  constexpr std::size_t kPage = 2048 + 64;
  ASSERT_EQ(std::filesystem::file_size(dump), 1024u * 64 * kPage);
  std::vector<std::uint8_t> record(2048);
  std::ifstream in(dump, std::ios::binary);
  // Page 2 of block 1 is page 66 of the dump, at byte 66 * 2112 = 139392. The read takes its 2048
  // main bytes and leaves the spare bytes.
  in.seekg((64 + 2) * kPage);
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(record.data()), 2048));

  const struct {
    const char* name;
    std::uint32_t start, count;
  } want[] = {
      {"bst", 0, 1},    {"ptb", 1, 2},      {"bld", 3, 2},  {"hal", 5, 2},      {"pba", 0, 0},
      {"pri", 7, 160},  {"sec", 0, 0},      {"bak", 0, 0},  {"rmd", 0, 0},      {"rom", 167, 208},
      {"dsp", 375, 36}, {"lnx", 0, 0},      {"swp", 0, 0},  {"add", 0, 0},      {"adc", 0, 0},
      {"raw", 411, 72}, {"stg2", 0, 0},     {"stg", 483, 523}, {"prf", 1006, 7}, {"cal", 1013, 9},
  };
  // An entry takes 16 bytes: start, count and a name padded with zeros to eight. Twenty entries
  // fill 0x140 bytes, which is where the next word checked stands. Partitions that have blocks
  // follow one another without a gap: pri starts at 7 with 160 blocks, so rom starts at 167.
  for (std::size_t id = 0; id < std::size(want); ++id) {
    SCOPED_TRACE(want[id].name);
    EXPECT_EQ(le32(record, 16 * id), want[id].start);
    EXPECT_EQ(le32(record, 16 * id + 4), want[id].count);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[16 * id + 8]), 8),
              std::string(want[id].name) + std::string(8 - std::strlen(want[id].name), '\0'));
    EXPECT_EQ(le32(record, 0x144 + 4 * id), 1u) << "NAND";
  }
  EXPECT_EQ(le32(record, 0x140), 0x33219FBDu);
  // The CRC covers the bytes before it and not itself.
  EXPECT_EQ(le32(record, 0x224), static_cast<std::uint32_t>(::crc32(0, record.data(), 0x224)));
}

}  // namespace
}  // namespace kf::test
