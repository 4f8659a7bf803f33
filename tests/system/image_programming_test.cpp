// One embedded image programmed by the image on the emulated core: the boot loader image, found through
// the image table, written by kilnflash-sim's call of the programming routine, and checked in the NAND
// dump by this test's own reading of the meta record, the partition table and the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

class ImageProgrammingRun : public ToolTest {};

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The default part: 64 pages of 2048 main and 64 spare bytes a block; partition 1 starts at block 1.
constexpr std::size_t kMain = 2048;
constexpr std::size_t kPage = kMain + 64;
constexpr std::size_t kBlockPages = 64;
constexpr std::size_t kPtbBlock = 1;

// The main bytes of pages of a raw dump (main then spare bytes of every page), read where they lie.
Bytes main_bytes(const std::string& dump, std::size_t block, std::size_t page, std::size_t pages = 1) {
  std::ifstream in(dump, std::ios::binary);
  Bytes out(pages * kMain);
  for (std::size_t p = 0; p < pages; ++p) {
    in.seekg(static_cast<std::streamoff>((block * kBlockPages + page + p) * kPage));
    in.read(reinterpret_cast<char*>(&out[p * kMain]), kMain);
  }
  EXPECT_TRUE(in) << dump << ": block " << block << ", page " << page + pages - 1;
  return out;
}

TEST_F(ImageProgrammingRun, TheBootLoaderImageStandsInItsBlocksAndInThePartitionTable) {
  const emu::ElfImage image = emu::ElfImage::load(image_bin());
  const Bytes& bytes = image.bytes();
  const auto at = [&](std::uint32_t addr) { return static_cast<std::size_t>(addr - image.load_addr()); };
  const std::size_t table = at(image.address_of("__END_FIRMWARE_IMAGE__"));
  const std::uint32_t begin = le32(bytes, table + 4 * 2);
  ASSERT_EQ(begin, image.address_of("__BEGIN_KORBOOT_BLD_IMAGE__"));
  const std::uint32_t header = image.load_addr() + begin;
  const Bytes head(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.begin() + begin + 256);
  const std::uint32_t img_len = le32(head, 0x0C);
  ASSERT_EQ(img_len, 138708u);
  const Bytes payload(bytes.begin() + begin + 256, bytes.begin() + begin + 256 + img_len);

  const std::string dump_path = (dir / "bld.dump").string();
  char address[16];
  std::snprintf(address, sizeof address, "0x%08X", header);
  const CommandResult r = run_command(std::string(KF_SIM_EXE) + " " + image_bin() +
                                      " --call set_part_dev --call nand_dev_init --call flprog_prog 2 " + address +
                                      " --nand-dump " + dump_path);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("program bld to NAND flash ...\r\nverifying image crc ... done\r\nprogress: 94%\rprogress: 100%\r"
                       "PTB on flash is outdated, sanitizing ...\r\nflprog_prog returned 0x00000000 (0)"),
            std::string::npos)
      << r.out;

  ASSERT_EQ(std::filesystem::file_size(dump_path), 1024 * kBlockPages * kPage);

  // The meta record behind the table says where bld lies.
  const Bytes meta = main_bytes(dump_path, kPtbBlock, 2);
  ASSERT_EQ(le32(meta, 0x140), 0x33219FBDu);
  const std::uint32_t first = le32(meta, 16 * 2), count = le32(meta, 16 * 2 + 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&meta[16 * 2 + 8])), "bld");
  ASSERT_EQ(first, 3u);
  ASSERT_EQ(count, 2u);

  // The table's entry of bld is the header's first six words and the magic; the other image entries are
  // empty, and the device area carries the command line.
  const Bytes ptb = main_bytes(dump_path, kPtbBlock, 0, 2);
  for (std::uint32_t id = 0; id < 15; ++id) {
    SCOPED_TRACE("entry " + std::to_string(id));
    for (std::uint32_t w = 0; w < 6; ++w) EXPECT_EQ(le32(ptb, 28 * id + 4 * w), id == 2 ? le32(head, 4 * w) : 0u) << w;
    EXPECT_EQ(le32(ptb, 28 * id + 24), 0x8732DFE6u);
  }
  EXPECT_EQ(ptb[0x3A1], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ptb[0x3A2])),
            "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full");
  EXPECT_EQ(le32(ptb, 0x88A), 0x8732DFE6u);

  // The payload page by page from bld's first block on, erased bytes behind it to the partition's end.
  Bytes stored;
  for (std::uint32_t block = first; block < first + count; ++block) {
    const Bytes b = main_bytes(dump_path, block, 0, kBlockPages);
    stored.insert(stored.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), stored.begin())) << "the payload as written";
  EXPECT_TRUE(std::all_of(stored.begin() + img_len, stored.end(), [](std::uint8_t v) { return v == 0xFF; }));

  // Writing the image left the bad-block table's copies as they were.
  const CommandResult inspect = run_command(std::string(KF_INSPECT_EXE) + " " + dump_path);
  EXPECT_EQ(inspect.status, 0) << inspect.out;
}

}  // namespace
}  // namespace kf::test
