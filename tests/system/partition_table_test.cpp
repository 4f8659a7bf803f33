// The partition table that the image writes, reads back and resets on the emulated core, decoded from
// kilnflash-sim's NAND dump by this test's own reading of the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

class PartitionTableRun : public ToolTest {};

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& p, std::size_t at, std::size_t n) {
  Bytes b(n);
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  EXPECT_TRUE(in) << p;
  return b;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// What a reader of the table finds in it.
struct DecodedTable {
  std::vector<std::vector<std::uint32_t>> entries;  // 32 entries of seven words
  std::uint8_t flag;
  std::string cmdline;  // up to its first zero
  bool cmdline_zero_padded;
  bool reserved_zero;  // the device area's bytes other than flag, command line and magic
  std::uint32_t dev_magic;
  Bytes tail;  // the bytes from 0x894 on
};

DecodedTable decode(const Bytes& t) {
  DecodedTable d;
  for (std::size_t id = 0; id < 32; ++id) {
    std::vector<std::uint32_t> words;
    for (std::size_t w = 0; w < 7; ++w) words.push_back(le32(t, 28 * id + 4 * w));
    d.entries.push_back(words);
  }
  d.flag = t[0x3A1];
  const char* line = reinterpret_cast<const char*>(&t[0x3A2]);
  d.cmdline.assign(line, strnlen(line, 1023));
  const auto zero = [](std::uint8_t v) { return v == 0; };
  d.cmdline_zero_padded = std::all_of(t.begin() + 0x3A2 + static_cast<std::ptrdiff_t>(d.cmdline.size()),
                                      t.begin() + 0x7A1, zero);
  d.reserved_zero = std::all_of(t.begin() + 0x380, t.begin() + 0x3A1, zero) &&
                    std::all_of(t.begin() + 0x7A1, t.begin() + 0x88A, zero) &&
                    std::all_of(t.begin() + 0x88E, t.begin() + 0x894, zero);
  d.dev_magic = le32(t, 0x88A);
  d.tail.assign(t.begin() + 0x894, t.end());
  return d;
}

// A table of 0x5A bytes, which carries no valid magic, is repaired and written; read back; and then
// raw (id 15) is erased, which resets entry 15 and writes the table again. The default part: 2048 + 64
// bytes a page, 64 pages a block; partition 1 starts at block 1.
TEST_F(PartitionTableRun, ATableWrittenReadBackAndResetStandsInTheDump) {
  const std::string dump = (dir / "ptb.dump").string();
  const std::string set = (dir / "set.bin").string();
  const std::string got = (dir / "got.bin").string();
  const CommandResult r = run_command(
      std::string(KF_SIM_EXE) + " " + image_bin() +
      " --call set_part_dev --call nand_dev_init --call memset 0xC8000000 0x5A 4096"
      " --call flprog_set_part_table 0xC8000000 --call flprog_get_part_table 0xC8001000"
      " --call flprog_erase_partition 15 --dump-mem 0xC8000000 4096 " + set + " --dump-mem 0xC8001000 4096 " + got +
      " --nand-dump " + dump);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* call : {"flprog_set_part_table", "flprog_get_part_table", "flprog_erase_partition"}) {
    EXPECT_NE(r.out.find(std::string(call) + " returned 0x00000000 (0)"), std::string::npos) << call;
  }
  EXPECT_NE(r.out.find("erase raw ... \r\ndone\r\n"), std::string::npos) << r.out;

  constexpr std::size_t kPage = 2048 + 64;
  const std::size_t block1 = 64 * kPage;
  Bytes on_flash = read_file(dump, block1, 2048);
  const Bytes page1 = read_file(dump, block1 + kPage, 2048);
  on_flash.insert(on_flash.end(), page1.begin(), page1.end());

  const DecodedTable d = decode(on_flash);
  const std::vector<std::uint32_t> empty = {0, 0, 0, 0, 0, 0, 0x8732DFE6};
  for (std::size_t id = 0; id < 32; ++id) {
    SCOPED_TRACE("entry " + std::to_string(id));
    if (id < 15) {
      EXPECT_EQ(d.entries[id], empty);
    } else if (id == 15) {
      EXPECT_EQ(d.entries[id], std::vector<std::uint32_t>(7, 0xFFFFFFFF)) << "reset by the erase";
    } else {
      EXPECT_EQ(d.entries[id], std::vector<std::uint32_t>(7, 0x5A5A5A5A));
    }
  }
  EXPECT_EQ(d.flag, 1);
  EXPECT_EQ(d.cmdline, "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full");
  EXPECT_TRUE(d.cmdline_zero_padded);
  EXPECT_TRUE(d.reserved_zero);
  EXPECT_EQ(d.dev_magic, 0x8732DFE6u);
  EXPECT_EQ(d.tail, Bytes(4096 - 0x894, 0x5A));
  EXPECT_EQ(le32(read_file(dump, block1 + 2 * kPage, 2048), 0x140), 0x33219FBDu) << "the meta record behind it";

  // The caller's table was repaired in place, and the reader gave back what was written before the erase.
  const Bytes written = read_file(set, 0, 4096);
  EXPECT_EQ(read_file(got, 0, 4096), written);
  Bytes before_erase = on_flash;
  std::fill(before_erase.begin() + 15 * 28, before_erase.begin() + 16 * 28, 0x5A);
  EXPECT_EQ(written, before_erase);
}

}  // namespace
}  // namespace kf::test
