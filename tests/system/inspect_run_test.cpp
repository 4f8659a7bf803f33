// What the image leaves on the flash on the emulated core, as kilnflash-inspect reads it back from
// kilnflash-sim's dump: the records of partition 1, and payloads written by the block loops and listed in
// the partition table, held against the image file they came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "kf_test/machine_fixture.h"
#include "kf_test/tool_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

CommandResult run_inspect(const std::string& args) { return run_command(std::string(KF_INSPECT_EXE) + " " + args); }
CommandResult run_sim(const std::string& args) { return run_command(std::string(KF_SIM_EXE) + " " + args); }

class InspectRun : public ToolTest {
 protected:
  // A word of the image at offset from its base, and the address of the header of a slot's image as the
  // image table gives it.
  std::uint32_t word(std::uint32_t offset) const {
    const std::vector<std::uint8_t>& b = img.bytes();
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | static_cast<std::uint32_t>(b[offset + 3]) << 24;
  }
  std::uint32_t header_of(std::uint32_t slot) const { return img.load_addr() + word(table + 4 * slot); }

  const emu::ElfImage img = emu::ElfImage::load(image_bin());
  const std::uint32_t table = img.address_of("__END_FIRMWARE_IMAGE__") - img.load_addr();
};

TEST_F(InspectRun, TheRecordsThatTheRunsLeaveReadAsAgreeing) {
  const struct {
    const char* what;
    std::string calls;
    std::string says;
  } cases[] = {
      {"the meta record alone on a fresh flash", "--call set_part_dev --call nand_dev_init --call flprog_set_meta",
       "notes:\n  no partition table: block 1 of ptb is erased where it stands\neverything agrees\n"},
      {"the same on a part with 512-byte pages",
       "--nand k9f1208 --call set_part_dev --call nand_dev_init --call flprog_set_meta", "everything agrees\n"},
      {"a table written, read back and reset by the erase of raw",
       "--call set_part_dev --call nand_dev_init --call memset 0xC8000000 0x5A 4096 --call flprog_set_part_table "
       "0xC8000000 --call flprog_get_part_table 0xC8001000 --call flprog_erase_partition 15",
       "  ptb  1-2               partition table, meta record in block 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dump = (dir / "run.dump").string();
    fs::remove(dump);
    CommandResult r = run_sim(image_bin() + " --quiet " + c.calls + " --nand-dump " + dump);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string part = c.calls.rfind("--nand ", 0) == 0 ? " --nand k9f1208" : "";
    r = run_inspect(dump + part);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

// Payloads of the image's own bld and hal written by the block loop on the emulated core and listed in
// the table (their header words copied into the table before it is written), as the per-partition
// programming leaves them.
TEST_F(InspectRun, PayloadsWrittenByTheLoopReadBackAgainstTheImage) {
  std::string calls = " --call set_part_dev --call nand_dev_init";
  std::string entries;
  const struct {
    std::uint32_t slot, first, count;  // the partition's blocks on the default part
  } images[] = {{2, 3, 2}, {3, 5, 2}};
  for (const auto& im : images) {
    const std::uint32_t header = header_of(im.slot);
    calls += " --call nand_prog_block_loop " + std::to_string(header + 256) + " " +
             std::to_string(word(header - img.load_addr() + 12)) + " " + std::to_string(im.first) + " " +
             std::to_string(im.count) + " 0";
    entries += " --call memcpy " + std::to_string(0xC8000000 + 28 * im.slot) + " " + std::to_string(header) + " 24";
  }
  // The first table write repairs the buffer in place: every entry gets its magic.
  calls += " --call memset 0xC8000000 0x5A 4096 --call flprog_set_part_table 0xC8000000" + entries +
           " --call flprog_set_part_table 0xC8000000";
  const std::string dump = (dir / "prog.dump").string();
  CommandResult r = run_sim(image_bin() + " --quiet" + calls + " --nand-dump " + dump);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("returned 0xfffffffa"), std::string::npos) << r.out;

  r = run_inspect(dump);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  hal  5-6               5.1     2017/1/11   73896 bytes       0x"), std::string::npos) << r.out;

  // Against the image: the four images not written are named, nothing else. The image table is found
  // through the ELF beside the .bin, and in a .bin alone from its layout.
  fs::copy_file(image_bin(), dir / "alone.bin");
  for (const std::string& image : {image_bin(), (dir / "alone.bin").string()}) {
    SCOPED_TRACE(image);
    r = run_inspect(dump + " --image " + image + " --json " + (dir / "i.json").string());
    EXPECT_EQ(r.status, 1) << r.out;
    const nlohmann::json j = json(dir / "i.json");
    std::vector<std::string> want;
    for (const char* s : {"bst: holds no image, but the image file carries slot bst",
                          "pri: holds no image, but the image file carries slot kernel (pri)",
                          "rom: holds no image, but the image file carries slot romfs (rom)",
                          "dsp: holds no image, but the image file carries slot dsp"}) {
      want.push_back(s);
    }
    EXPECT_EQ(j["disagreements"], nlohmann::json(want));
    EXPECT_EQ(j["image"]["table_offset"], table);
    EXPECT_EQ(j["partitions"][2]["payload_crc32"], word(word(table + 8)));
  }

  // A payload byte changed in the dump (hal's block 5, page 3).
  {
    std::fstream f(dump, std::ios::binary | std::ios::in | std::ios::out);
    const std::streamoff at = (5 * 64 + 3) * (2048 + 64) + 100;
    f.seekg(at);
    const char was = static_cast<char>(f.get());
    f.seekp(at);
    f.put(static_cast<char>(~was));
  }
  r = run_inspect(dump);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("disagreements (1):\n  hal: payload CRC-32 0x"), std::string::npos) << r.out;
}

// Every embedded image programmed by the per-partition programming on the emulated core, as the main run
// programs them, past factory-bad blocks on both page sizes: the flash holds the image file's images.
TEST_F(InspectRun, EveryImageProgrammedReadsBackAsTheImageFileHoldsIt) {
  std::string calls = " --call set_part_dev --call nand_dev_init";
  for (std::uint32_t slot : {0, 2, 3, 5, 9, 10}) {
    calls += " --call flprog_prog " + std::to_string(slot) + " " + std::to_string(header_of(slot));
  }
  const struct {
    std::string board;
    std::string part;
  } cases[] = {
      {"--bad-blocks 1,5,200,1015", ""},
      {"--nand k9f1208 --bad-blocks 3,60,2000", " --nand k9f1208"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    const std::string dump = (dir / "all.dump").string();
    fs::remove(dump);
    CommandResult r = run_sim(image_bin() + " --quiet " + c.board + calls + " --nand-dump " + dump);
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_inspect(dump + c.part + " --image " + image_bin());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\neverything agrees\n"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace kf::test
