// The embedded images of this build in the linked image: the image table behind them, each image's header
// and payload, the packer's determinism, and the validation and console output on the emulated core.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kf_test/flprog_texts.h"
#include "kf_test/machine_fixture.h"

namespace kf::test {
namespace {

namespace fs = std::filesystem;

// The table and the begin/end symbols hold offsets from this address, not addresses, so an offset
// needs this base added before guest memory is read at it.
constexpr std::uint32_t kImageBase = 0xC0100000;
constexpr std::uint32_t kHeaderBytes = 256;
// The table ends with the 1024-byte command line at 0x224: 0x224 + 0x400 = 0x624.
constexpr std::uint32_t kTableBytes = 0x624;
constexpr std::uint32_t kDate = 0x07E1010B;  // 2017/1/11

struct Expected {
  std::uint32_t slot;
  const char* name;
  // extent counts the header and the payload, img_len the payload alone: for bst 2304 = 256 +
  // 2048.
  std::uint32_t extent, img_len, ver_num, mem_addr, flag, target_count;
  const char* begin_symbol;
  const char* end_symbol;
};
// Keep the rows in ascending slot order: the layout check compares a row with the one before it,
// and other tests take bst as row 0 and dsp as row 5.
const Expected kImages[] = {
    {0, "bst", 2304, 2048, 0x00010003, 0, 0x1, 1, "__BEGIN_KORBOOT_BST_IMAGE__", "__END_KORBOOT_BST_IMAGE__"},
    {2, "bld", 138964, 138708, 0x00010003, 0xC0000000, 0, 0, "__BEGIN_KORBOOT_BLD_IMAGE__", "__END_KORBOOT_BLD_IMAGE__"},
    {3, "hal", 74152, 73896, 0x00050001, 0xC00A0000, 0, 0, "__BEGIN_HAL_IMAGE__", "__END_HAL_IMAGE__"},
    {5, "kernel", 6115588, 6115332, 0x00000001, 0xC0100000, 0, 0, "__BEGIN_KERNEL_IMAGE__", "__END_KERNEL_IMAGE__"},
    {9, "romfs", 15450368, 15450112, 0x00020000, 0, 0x1, 0, "__BEGIN_ROMFS_IMAGE__", "__END_ROMFS_IMAGE__"},
    {10, "dsp", 4296960, 4296704, 0x00000001, 0xC7FCFFB0, 0, 0, "__BEGIN_DSP_IMAGE__", "__END_DSP_IMAGE__"},
};
const char* const kSlotNames[15] = {"bst", "ptb", "bld", "hal", "pba", "kernel", "secondary", "backup",
                                    "ramdisk", "romfs", "dsp", "lnx", "swp", "add", "adc"};

class EmbeddedImages : public MachineTest {
 protected:
  std::uint32_t table() { return sym("__END_FIRMWARE_IMAGE__"); }
  std::uint32_t begin(std::uint32_t slot) { return m->read32(table() + 4 * slot); }
  // The begin offsets fill the first 32 words, 32 x 4 = 0x80 bytes, so the end offsets start at
  // 0x80.
  std::uint32_t end(std::uint32_t slot) { return m->read32(table() + 0x80 + 4 * slot); }
  std::uint32_t header(const Expected& e) { return kImageBase + begin(e.slot); }
  std::vector<std::uint8_t> bytes(std::uint32_t addr, std::uint32_t len) {
    std::vector<std::uint8_t> b(len);
    m->read(addr, b.data(), len);
    return b;
  }
  // The CRC comes from the host's zlib over bytes copied out of guest memory, so it checks the
  // headers and the routine on the core independently of the image's own code.
  std::uint32_t zlib_crc(std::uint32_t addr, std::uint32_t len) {
    const auto b = bytes(addr, len);
    return static_cast<std::uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())));
  }
  // Clearing the transcript first keeps earlier console output out of the returned text. The
  // routine's return value is dropped.
  std::string call_output(const std::string& routine, std::vector<std::uint32_t> args) {
    m->soc().uart.clear_transcript();
    std::uint32_t ret = 0;
    const emu::Stop s = m->call(routine, args, &ret);
    EXPECT_EQ(s.kind, emu::StopKind::returned) << routine << ": " << s.detail;
    return m->soc().uart.transcript();
  }
};

TEST_F(EmbeddedImages, TableBehindTheImagesGivesTheirOffsetsAndTheBuildSettings) {
  const std::uint32_t t = table();
  for (std::uint32_t slot = 0; slot < 32; ++slot) {
    const Expected* e = nullptr;
    // Without a match e stays null, which marks the slot as one that this build leaves empty.
    for (const Expected& x : kImages) e = x.slot == slot ? &x : e;
    if (slot < 15) {
      EXPECT_EQ(sym(std::string("begin_") + kSlotNames[slot] + "_image"), t + 4 * slot);
      EXPECT_EQ(sym(std::string("end_") + kSlotNames[slot] + "_image"), t + 0x80 + 4 * slot);
    }
    if (!e) {
      EXPECT_EQ(begin(slot), 0u) << "slot " << slot;
      EXPECT_EQ(end(slot), 0u) << "slot " << slot;
      continue;
    }
    EXPECT_EQ(end(slot) - begin(slot), e->extent) << e->name;
    EXPECT_EQ(begin(slot) % 2048, 0u) << e->name;
    EXPECT_EQ(sym(e->begin_symbol), begin(slot)) << e->begin_symbol;
    EXPECT_EQ(sym(e->end_symbol), end(slot)) << e->end_symbol;
  }
  // The images follow one another in slot order, and the table follows the last one.
  for (std::size_t i = 1; i < std::size(kImages); ++i) {
    // Rounding up to 2048 leaves a gap behind an image whose extent is no multiple of it: bst at
    // offset B ends at B + 2304, so bld starts at B + 4096.
    EXPECT_EQ(begin(kImages[i].slot), (end(kImages[i - 1].slot) + 2047) / 2048 * 2048) << kImages[i].name;
  }
  // The table needs word alignment only, not the 2048 of the images.
  EXPECT_EQ(t, kImageBase + ((end(10) + 3) & ~3u));
  EXPECT_GE(kImageBase + begin(0), sym("__init_array_end"));
  // The initialised data starts right behind the table (g_hugebuf_addr is kept first in it).
  EXPECT_EQ(sym("g_hugebuf_addr"), t + kTableBytes);

  EXPECT_EQ(m->read32(t + 0x100), 0x33219FBDu);
  EXPECT_EQ(sym("magic"), t + 0x100);
  // Indexed by partition id. Twenty ids are in use, but the table keeps 32 words, so the sizes run
  // from 0x104 up to the first group at 0x184.
  const std::uint32_t sizes[20] = {0x800,    0x40000, 0x40000, 0x40000, 0, 0x1400000, 0, 0, 0, 0x1A00000,
                                   0x480000, 0,       0,       0,       0, 0x600000,  0, 0, 0x40000, 0x80000};
  for (std::uint32_t id = 0; id < 32; ++id) {
    EXPECT_EQ(m->read32(t + 0x104 + 4 * id), id < 20 ? sizes[id] : 0u) << "size word " << id;
  }
  EXPECT_EQ(sym("size_bst"), t + 0x104);
  EXPECT_EQ(sym("size_cal"), t + 0x104 + 4 * 19);

  struct Group {
    std::uint32_t offset;
    std::uint32_t words[5];
    const char* first;
    const char* last;
  };
  // A group takes ten words, 40 bytes, of which the first five are used: 0x184 + 0x28 = 0x1AC, and
  // the last group ends at 0x224, where the command line starts. The last symbol of a group
  // therefore lies 16 bytes behind its first.
  const Group groups[] = {{0x184, {1000, 1000, 1000, 1000, 1000}, "mp_prf_zonet", "mp_stg2_zonet"},
                          {0x1AC, {24, 24, 24, 24, 24}, "mp_raw_rb_pzt", "mp_cal_rb_pzt"},
                          {0x1D4, {24, 24, 24, 5, 5}, "mp_raw_mrb_pz", "mp_cal_mrb_pz"},
                          {0x1FC, {16, 16, 16, 0, 0}, "mp_raw_trlb", "mp_cal_trlb"}};
  for (const Group& g : groups) {
    for (std::uint32_t i = 0; i < 10; ++i) {
      EXPECT_EQ(m->read32(t + g.offset + 4 * i), i < 5 ? g.words[i] : 0u) << g.first << " + " << i;
    }
    EXPECT_EQ(sym(g.first), t + g.offset);
    EXPECT_EQ(sym(g.last), t + g.offset + 16);
  }

  const std::string cmdline = "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full";
  const auto text = bytes(t + 0x224, 1024);
  EXPECT_EQ(std::string(text.begin(), text.begin() + static_cast<long>(cmdline.size())), cmdline);
  // Zeros must fill the rest of the 1024 bytes, which also terminates the string.
  EXPECT_EQ(std::count(text.begin() + static_cast<long>(cmdline.size()), text.end(), 0),
            static_cast<long>(1024 - cmdline.size()));
  EXPECT_EQ(sym("cmdline"), t + 0x224);
  // This symbol marks the end of the table, the same address as g_hugebuf_addr, so it takes no
  // bytes inside the table.
  EXPECT_EQ(sym("model_name"), t + kTableBytes);
}

TEST_F(EmbeddedImages, TableSizesEqualThePartitionMapCompiledIntoTheUtility) {
  // Scratch memory in the guest, which the routine fills with one size word per partition id.
  const std::uint32_t buf = kStubBase + 0x1000;
  std::uint32_t ret = 0;
  ASSERT_EQ(m->call("get_part_size", {buf}, &ret).kind, emu::StopKind::returned);
  for (std::uint32_t id = 0; id < 15; ++id) {
    EXPECT_EQ(m->read32(buf + 4 * id), m->read32(table() + 0x104 + 4 * id)) << "partition " << id;
  }
}

TEST_F(EmbeddedImages, EveryImageCarriesItsHeaderValuesAndAMatchingCrc) {
  for (const Expected& e : kImages) {
    const std::uint32_t h = header(e);
    EXPECT_EQ(m->read32(h + 0x04), e.ver_num) << e.name;
    EXPECT_EQ(m->read32(h + 0x08), kDate) << e.name;
    EXPECT_EQ(m->read32(h + 0x0C), e.img_len) << e.name;
    EXPECT_EQ(m->read32(h + 0x10), e.mem_addr) << e.name;
    EXPECT_EQ(m->read32(h + 0x14), e.flag) << e.name;
    EXPECT_EQ(m->read32(h + 0x18), 0xA324EB90u) << e.name;
    EXPECT_EQ(m->read32(h + 0x1C), e.target_count) << e.name;
    EXPECT_EQ(m->read32(h + 0x20), 0u) << e.name;
    EXPECT_EQ(m->read32(h + 0x24), 0u) << e.name;
    const auto reserved = bytes(h + 0x28, kHeaderBytes - 0x28);
    EXPECT_EQ(std::count(reserved.begin(), reserved.end(), 0), static_cast<long>(reserved.size())) << e.name;
    // The CRC covers the payload and not the header, so changing a header field leaves it valid
    // unless img_len changes the range.
    EXPECT_EQ(m->read32(h), zlib_crc(h + kHeaderBytes, e.img_len)) << e.name;
  }
}

TEST_F(EmbeddedImages, EveryImagePassesValidationOnTheCore) {
  for (const Expected& e : kImages) {
    m->soc().uart.clear_transcript();
    // Starting at 1 keeps a return value that was never stored from passing as success.
    std::uint32_t ret = 1;
    ASSERT_EQ(m->call("flprog_validate_image", {header(e)}, &ret).kind, emu::StopKind::returned) << e.name;
    EXPECT_EQ(ret, 0u) << e.name;
    EXPECT_EQ(m->soc().uart.transcript(), "verifying image crc ... done\r\n") << e.name;
  }
}

TEST_F(EmbeddedImages, ValidationOnTheCoreNeverReadsPastTheImages) {
  const Expected& dsp = kImages[5];
  const std::uint32_t h = header(dsp);
  // The largest img_len that stays in front of the table. Since dsp is the last image and its end
  // is already word-aligned, this equals its real length, 4296960 - 256 = 4296704, so its stored
  // CRC still matches.
  const std::uint32_t to_table = table() - (h + kHeaderBytes);
  struct Case {
    std::uint32_t img_len;
    std::uint32_t code;
    const char* lines;
  };
  // One byte more must be refused before the CRC starts, hence no "verifying" text. With
  // 0xFFFFFFFF, payload address plus length wraps in 32 bits to one below the payload address, so
  // a bound that compared that sum with the table would let it through.
  const Case cases[] = {
      {to_table, 0, "verifying image crc ... done\r\n"},
      {to_table + 1, static_cast<std::uint32_t>(-2), "img_len reaches past the end of the image!\r\n"},
      // Without the bound this CRC would run off the end of DRAM and stop the run in the abort handler.
      {0xFFFFFFFF, static_cast<std::uint32_t>(-2), "img_len reaches past the end of the image!\r\n"},
  };
  for (const Case& c : cases) {
    m->write32(h + 0x0C, c.img_len);
    m->soc().uart.clear_transcript();
    std::uint32_t ret = 1;
    const emu::Stop s = m->call("flprog_validate_image", {h}, &ret);
    ASSERT_EQ(s.kind, emu::StopKind::returned) << c.img_len << " " << s.handler;
    EXPECT_EQ(ret, c.code) << c.img_len;
    EXPECT_EQ(m->soc().uart.transcript(), c.lines) << c.img_len;
  }

  // A boot strap whose img_len covers the image behind it is still inside the images: it is checked.
  const std::uint32_t bst = header(kImages[0]);
  // The payload starts at B + 256, so 4096 bytes run to B + 4352: over the rest of bst, the gap
  // and exactly the 256-byte header of bld. The CRC is then recomputed for the new range, because
  // the old one covers 2048 bytes.
  m->write32(bst + 0x0C, 4096);
  m->write32(bst, zlib_crc(bst + kHeaderBytes, 4096));
  std::uint32_t ret = 1;
  ASSERT_EQ(m->call("flprog_validate_image", {bst}, &ret).kind, emu::StopKind::returned);
  EXPECT_EQ(ret, 0u);
}

TEST_F(EmbeddedImages, LinkedImagesAreWhatThePackerWritesAgainFromTheSameManifest) {
  // The process id keeps test processes that run at the same time out of one another's folder.
  const fs::path dir = fs::temp_directory_path() / ("kf-repack-" + std::to_string(::getpid()));
  const std::string cmd = std::string(KF_PACK_EXE) + " table " + KF_DEFAULT_MANIFEST + " -o " + dir.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "images.bin", std::ios::binary);
  const std::vector<std::uint8_t> packed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The packed bytes are in memory by now, so the folder can go before the comparisons, and a
  // mismatch leaves nothing behind.
  fs::remove_all(dir);

  const std::uint32_t area = sym("__kf_images_start");
  // The packed file must fill the area right up to the table. Equal lengths also make the byte
  // comparison below cover the gaps between images.
  ASSERT_EQ(area + packed.size(), table());
  const auto linked = bytes(area, static_cast<std::uint32_t>(packed.size()));
  EXPECT_TRUE(linked == packed) << "the images in the image differ from a fresh pack of the same manifest";
}

TEST_F(EmbeddedImages, OutputRoutinesOnTheCorePrintTheTexts) {
  // Eight hex digits and the terminator. The value is read from the linked header, so the expected
  // text follows the payload of the build.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", m->read32(header(kImages[0])));
  EXPECT_EQ(call_output("output_header", {header(kImages[0])}), boot_strap_header_dump(crc));

  for (const FailureLine& l : failure_lines()) {
    // Negative codes travel as their 32-bit two's complement: -2 goes in the register as
    // 0xFFFFFFFE.
    EXPECT_EQ(call_output("output_failure", {static_cast<std::uint32_t>(l.code)}), l.text) << l.code;
  }

  const std::uint32_t name = kStubBase + 0x1000;
  // The length of 4 includes the terminating zero that the routine needs to find the end of the
  // name.
  m->write(name, "bst", 4);
  // The top byte of the word tells the outcome and the low bits a length: 0x900 is 2304, the
  // extent of bst. Top byte 0 reports success and 1 a failure, while 0x06000000, with a length of
  // 0, prints no line at all.
  EXPECT_EQ(call_output("output_report", {name, 0x00000900}), "bst:\tsuccess\r\n");
  EXPECT_EQ(call_output("output_report", {name, 0x01000900}), "bst:\t*** FAILED! ***\r\n");
  EXPECT_EQ(call_output("output_report", {name, 0x06000000}), "");
  EXPECT_EQ(call_output("output_bad_block", {7, 3}), "initial bad block. <block 7>\r\nTry next block...\r\n");
  // The text ends in a carriage return without a line feed, so on a terminal the next progress
  // value overwrites this one.
  EXPECT_EQ(call_output("output_progress", {42, 0}), "progress: 42%\r");
}

}  // namespace
}  // namespace kf::test
