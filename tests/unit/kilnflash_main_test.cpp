// The main run over images placed in the host build's image area: the banner, the image-table walk and
// the outcome of every image in the result block and the report, the boot strap's variant choice (also
// for headers whose lengths reach past the images), the hooks in their places, and the early end of a
// boot medium that has no flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flprog/firmfl.h"
#include "flprog/kilnflash.h"
#include "flprog/result.h"
#include "kf/sim/text.h"
#include "kf_test/flprog_texts.h"
#include "kf_test/images.h"
#include "kf_test/nand_fixture.h"
#include "kf_test/nand_stream.h"
#include "nand/nand.h"
#include "sm/sm.h"

namespace kf {

// This test program provides both hooks: each records its call.
namespace {
struct HookCall {
  const char* name;
  void* command;
  std::size_t console_at;  // length of the console when it was called
  std::uint32_t magic;     // of the result block at that moment
};
std::vector<HookCall> hook_calls;
const sim::Uart* hook_uart = nullptr;

int record_hook(const char* name, void* command) {
  hook_calls.push_back({name, command, hook_uart ? hook_uart->transcript().size() : 0, flprog_result_block().magic});
  return -1;
}
}  // namespace

int hook_pre_kilnflash(void* command) {
  // A result left here is cleared by the run.
  std::memset(__kilnflash_result, 0x77, sizeof(result_block));
  return record_hook("pre", command);
}
int hook_post_kilnflash(void* command) { return record_hook("post", command); }

namespace {

using test::ImageFields;

constexpr std::uint32_t kDefaultId = 0xADF1001D;  // 1024 blocks of 64 pages of 2048 bytes
constexpr std::uint32_t kWrongCrc = 0x12345678;

// A board as the host hands it over: nothing of the run has happened yet, and the result block, the
// programming log and the image table hold what an earlier run may have left.
struct MainBoard : test::PoweredNandBoard {
  explicit MainBoard(const char* boot = "nand") : PoweredNandBoard(scenario(boot)) {
    std::fill(std::begin(g_part_dev), std::end(g_part_dev), 0u);
    G_smdev = sm_dev_info{};
    std::memset(__kilnflash_result, 0xA5, 0x10000);
    std::memset(&fw_prog_log, 0x5A, sizeof fw_prog_log);
    std::memset(&__END_FIRMWARE_IMAGE__, 0, sizeof(image_table));
    soc.uart.clear_transcript();
    hook_calls.clear();
    hook_uart = &soc.uart;
  }
  ~MainBoard() { hook_uart = nullptr; }
  static sim::Scenario scenario(const char* boot) {
    sim::Scenario s = test::nand_board(kDefaultId, nand_db_default);
    s.set_boot(boot);
    return s;
  }

  // Places an image at offset of the image area and enters it into the table's slot; the table's extent
  // is the header and the payload unless given.
  image_header* add(std::uint32_t slot, std::uint32_t offset, const ImageFields& f, std::uint32_t extent = 0) {
    test::place_image(test::images_start() + offset, f);
    __END_FIRMWARE_IMAGE__.begin[slot] = offset;
    __END_FIRMWARE_IMAGE__.end[slot] = offset + (extent ? extent : IMAGE_HEADER_SIZE + f.img_len);
    return reinterpret_cast<image_header*>(test::images_start() + offset);
  }

  std::string run() {
    EXPECT_EQ(main(), 0);
    return console();
  }
};

const result_block& result() { return flprog_result_block(); }

std::string header_dump(const image_header* h) { return test::header_dump(reinterpret_cast<const std::uint8_t*>(h)); }

TEST(KilnflashMain, TheBannerHasItsRowsAndLinesOfTheirLengths) {
  const std::string logo = KILNFLASH_LOGO;
  std::vector<std::string> lines;
  ASSERT_EQ(logo.substr(0, 2), "\r\n");
  for (std::size_t at = 2; at < logo.size();) {
    const std::size_t end = logo.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    lines.push_back(logo.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string(54, '-'));
  EXPECT_EQ(lines[1].size(), 54u) << lines[1];
  EXPECT_NE(lines[1].find("kilnflash"), std::string::npos);
  EXPECT_NE(lines[1].find("in-memory"), std::string::npos);
  EXPECT_NE(lines[1].find("flash programming utility (KF)"), std::string::npos);
  EXPECT_EQ(lines[2].size(), 36u) << lines[2];
  EXPECT_EQ(lines[3], lines[0]);
}

// Every present image of slots 0 and 2 to 14 is programmed; the result block and the report follow each
// outcome, and the hooks run in their places with the command area.
TEST(KilnflashMain, EveryImageOfTheTableIsProgrammedAndReported) {
  MainBoard b;
  const image_header* bst = b.add(0, 0, {.img_len = 2048, .flag = 0x1});
  const image_header* bld = b.add(2, 0x1000, {.img_len = 5000, .mem_addr = 0xC0000000, .seed = 2});
  b.add(3, 0x4000, {.crc32 = kWrongCrc, .img_len = 3000, .crc_of_payload = false, .seed = 3});
  const image_header* dsp = b.add(10, 0x6000, {.ver_num = 1, .img_len = 70000, .seed = 4});
  const std::string console = b.run();

  EXPECT_EQ(console.substr(0, 6 + std::strlen(KILNFLASH_LOGO)), std::string("\x1b[4l\r\n") + KILNFLASH_LOGO);
  EXPECT_TRUE(test::in_order(console, {
      "Scanning device for bad blocks\r\n",
      "\r\nhook_pre_kilnflash\r\n",
      "bst code found in firmware!\r\n" + header_dump(bst) + "program bst to NAND flash ...\r\n",
      "\r\nprogram ok\r\n",
      "\r\nbld code found in firmware!\r\n" + header_dump(bld) + "program bld to NAND flash ...\r\n",
      "\r\nprogram ok\r\n",
      "\r\nhal code found in firmware!\r\n",
      "verifying image crc ... 0x",
      " != 0x12345678 failed!\r\n\r\nfailed: (invalid CRC32 code)!\r\n",
      "\r\ndsp code found in firmware!\r\n" + header_dump(dsp) + "program dsp to NAND flash ...\r\n",
      "\r\nprogram ok\r\n",
      "\r\n------ Report ------\r\nbst:\tsuccess\r\nbld:\tsuccess\r\nhal:\t*** FAILED! ***\r\ndsp:\tsuccess\r\n"
      "\r\nhook_post_kilnflash\r\n\r\n\t- Program Terminated -\r\n"}));
  EXPECT_EQ(console.find("choose target"), std::string::npos) << "a boot strap of 2048 bytes has no variants";
  EXPECT_EQ(console.find("failed!!"), std::string::npos);
  const std::string closing = "\r\n\t- Program Terminated -\r\n";
  EXPECT_EQ(console.substr(console.size() - closing.size()), closing);

  std::vector<std::uint32_t> want(22, 0);
  want[0] = RESULT_MAGIC;
  want[2 + 0] = 2304;
  want[2 + 2] = 5256;
  want[2 + 3] = 0x03000000 | 3256;  // code -3 leaves the failure mask alone
  want[2 + 10] = 70256;
  std::vector<std::uint32_t> got(22);
  std::memcpy(got.data(), __kilnflash_result, 88);
  EXPECT_EQ(got, want);

  ASSERT_EQ(hook_calls.size(), 2u);
  const std::string pre_line = "\r\nhook_pre_kilnflash\r\n", post_line = "\r\nhook_post_kilnflash\r\n";
  EXPECT_STREQ(hook_calls[0].name, "pre");
  EXPECT_EQ(hook_calls[0].command, __kilnflash_command);
  EXPECT_EQ(__kilnflash_command, __kilnflash_result + 0x10000) << "behind the result block, as in the image";
  EXPECT_EQ(hook_calls[0].console_at, console.find(pre_line) + pre_line.size()) << "announced, then called";
  EXPECT_NE(hook_calls[0].magic, RESULT_MAGIC) << "called before the result block is cleared";
  EXPECT_STREQ(hook_calls[1].name, "post");
  EXPECT_EQ(hook_calls[1].command, __kilnflash_command);
  EXPECT_EQ(hook_calls[1].console_at, console.find(post_line) + post_line.size()) << "after the report";
  EXPECT_EQ(hook_calls[1].magic, RESULT_MAGIC);

  EXPECT_EQ(test::expect_written(b.soc.nand, {0}, image_payload(bst), 2048, false), 0u);
  EXPECT_EQ(test::expect_written(b.soc.nand, {3}, image_payload(bld), 5000, false), 0u);
  EXPECT_EQ(b.stored(5, 0, 1), std::vector<std::uint8_t>(2048, 0xFF)) << "hal, refused, is not written";
  EXPECT_EQ(test::expect_written(b.soc.nand, {flnand.part_first_block[PART_DSP]}, image_payload(dsp), 70000, false), 0u);
  EXPECT_EQ(fw_prog_log.entry[PART_HAL].attempted, 1u) << "the log was cleared, then kept";
  EXPECT_EQ(fw_prog_log.entry[PART_BAK].attempted, 0u);
}

// Slots the walk does not take, and the result words of images it takes.
TEST(KilnflashMain, TheTableWalkTakesOnlyImagesOfPositiveExtent) {
  struct Case {
    const char* what;
    std::uint32_t slot;
    ImageFields image;
    std::uint32_t extent;  // the table's end - begin, 0: the header and the payload
    std::uint32_t word;    // its result word
    bool reported;         // a line in the report
  } cases[] = {
      {"slot 1 is never used", 1, {.img_len = 100}, 0, 0, false},
      {"an end below the begin holds no image", 2, {.img_len = 100}, 0xFFFFFF00, 0, false},
      {"an extent of 16 MiB leaves only the code", 5, {.crc32 = kWrongCrc, .img_len = 100, .crc_of_payload = false},
       0x1000000, 0x03000000, false},
      {"a wrong magic", 9, {.img_len = 100, .magic = 0xA324EB91}, 0, 0x01000000 | 356, true},
      {"a zero date", 6, {.ver_date = 0, .img_len = 100}, 0, 0x05000000 | 356, true},
      {"an image longer than its partition", 4, {.img_len = 100}, 0, 0x02000000 | 356, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainBoard b;
    b.add(c.slot, 0x800, c.image, c.extent);
    const std::string console = b.run();
    EXPECT_EQ(console.find(" code found in firmware!") != std::string::npos, c.word != 0);
    EXPECT_EQ(result().magic, RESULT_MAGIC);
    EXPECT_EQ(result().failed_mask, 0u);
    for (std::uint32_t id = 0; id < PART_DEV_COUNT; ++id) EXPECT_EQ(result().part_result[id], id == c.slot ? c.word : 0u) << id;
    const std::string report = console.substr(console.find("------ Report ------\r\n") + 22);
    EXPECT_EQ(report.find(":\t") != std::string::npos, c.reported) << report;
  }
}

// A boot strap longer than the boot code takes: variant 0 is chosen, from the header's target words when
// it has them. A header whose length reaches past the images gets no choice lines and is refused.
TEST(KilnflashMain, ALongBootStrapIsCutToItsFirstVariant) {
  constexpr std::uint32_t kLen = 4096;
  const std::string bst_lines = "bst length is bigger than 2048\r\n"
                                "It may be caused by nand and nor drivers compiled into bst at the same time\r\n";
  const std::string past = "img_len reaches past the end of the image!\r\n\r\nfailed: (invalid length)!\r\n";
  struct Case {
    const char* what;
    std::uint32_t img_len;        // of the header
    bool target;                  // the target words name variant 0 (the first 2048 bytes)
    std::uint32_t target_len;     // when target: target_img_len
    bool choice;                  // the choice lines are printed
    std::string outcome;          // from the validation on
    std::uint32_t code;
  } cases[] = {
      {"no target words: the whole payload, then too long", kLen, false, 0, true,
       "verifying image crc ... done\r\n" + bst_lines + "\r\nfailed: (invalid length)!\r\n", 2},
      {"target words: variant 0 of 2048 bytes is written", kLen, true, 2048, true,
       "verifying image crc ... done\r\nprogress: 100%\r", 0},
      {"a length past the images", 0xFFFFFF00, false, 0, false, past, 2},
      {"a target length past the images", kLen, true, 0x7FFFFFF0, false, past, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainBoard b;
    image_header* h = b.add(0, 0, {.img_len = kLen, .flag = 0x1});
    const std::uint32_t whole_crc = le32_get(h->crc32);
    const std::uint32_t first_crc = test::zlib_crc(image_payload(h), 2048);
    le32_set(h->img_len, c.img_len);
    le32_set(h->target_count, 2);
    if (c.target) {
      le32_set(h->target_crc32, first_crc);
      le32_set(h->target_img_len, c.target_len);
    }
    const std::string dump = header_dump(h);  // as stored in the image
    const std::string console = b.run();

    std::string expected = "bst code found in firmware!\r\n" + dump;
    if (c.choice) {
      const std::uint32_t crc = c.target ? first_crc : whole_crc;
      expected += "choose target bst image 0 in 2\r\n\tcrc32:\t\t" + sim::hex(crc) + "\r\n\timg_len:\t" +
                  std::to_string(c.target ? c.target_len : kLen) + "\r\n";
    }
    expected += "program bst to NAND flash ...\r\n" + c.outcome;
    EXPECT_TRUE(test::in_order(console, {expected}));
    EXPECT_EQ(console.find("choose target") != std::string::npos, c.choice);
    EXPECT_EQ(result().part_result[PART_BST], c.code << 24 | (IMAGE_HEADER_SIZE + kLen));
    if (c.code == 0) {
      EXPECT_EQ(test::expect_written(b.soc.nand, {0}, image_payload(h), 2048, false), 0u);
    } else {
      EXPECT_EQ(b.stored(0, 0, 1), std::vector<std::uint8_t>(2048, 0xFF));
    }
  }
}

// An SPI boot has no flash to program: one line after the banner, the result block cleared without its
// magic, and nothing started, programmed or called.
TEST(KilnflashMain, ABootMediumWithoutFlashEndsTheRunAfterTheBanner) {
  MainBoard b("spi");
  b.add(2, 0x800, {.img_len = 100});
  const std::string console = b.run();
  EXPECT_EQ(console, std::string("\x1b[4l\r\n") + KILNFLASH_LOGO + "\r\nthe boot medium has no flash to program\r\n");
  EXPECT_TRUE(std::all_of(__kilnflash_result, __kilnflash_result + sizeof(result_block), [](std::uint8_t v) { return v == 0; }));
  EXPECT_EQ(__kilnflash_result[sizeof(result_block)], 0xA5) << "only the result block's 88 bytes";
  EXPECT_TRUE(hook_calls.empty());
  EXPECT_EQ(fw_prog_log.entry[PART_BLD].attempted, 0x5A5A5A5Au) << "the log is not touched";
  EXPECT_EQ(b.soc.nand.totals(sim::NandOp::read_id).count, 0u) << "the NAND is not started";
  EXPECT_TRUE(std::all_of(std::begin(g_part_dev), std::end(g_part_dev), [](std::uint32_t k) { return k == 0; }));
}

}  // namespace
}  // namespace kf
