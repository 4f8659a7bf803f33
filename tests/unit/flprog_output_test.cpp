// The programming core's console lines, as the console model receives them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "flprog/output.h"
#include "flprog/result.h"
#include "kf_test/flprog_texts.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

class Output : public test::SocTest {
 protected:
  std::string take() {
    std::string t = soc.uart.transcript();
    soc.uart.clear_transcript();
    return t;
  }
};

TEST_F(Output, FailureLineOfEveryCodeAndOfCodesBeyondTheTable) {
  for (const test::FailureLine& l : test::failure_lines()) {
    output_failure(l.code);
    EXPECT_EQ(take(), l.text) << l.code;
  }
  // A positive code indexes the table directly; magnitudes past it never read beyond the nine texts.
  output_failure(3);
  EXPECT_EQ(take(), "\r\nfailed: (invalid CRC32 code)!\r\n");
  output_failure(9);
  EXPECT_EQ(take(), "\r\nfailed: (error 9)!\r\n");
  output_failure(INT_MIN);
  EXPECT_EQ(take(), "\r\nfailed: (error -?)!\r\n");  // the console prints "?" above 1,000,000,000
}

TEST_F(Output, ReportLinePrintsOnlyPartitionsWithALength) {
  struct Case {
    const char* name;
    std::uint32_t word;
    const char* line;
  };
  const Case cases[] = {
      {"bst", 0x00000900, "bst:\tsuccess\r\n"},
      {"bst", 0x01000900, "bst:\t*** FAILED! ***\r\n"},
      {"dsp", 0x1A000001, "dsp:\t*** FAILED! ***\r\n"},
      {"rom", 0x00EBC100, "rom:\tsuccess\r\n"},
      {"pri", 0x06000000, ""},  // code -6 but a length field of 0: no image, no line
      {"pri", 0, ""},
  };
  for (const Case& c : cases) {
    output_report(c.name, c.word);
    EXPECT_EQ(take(), c.line) << std::hex << c.word;
  }
}

TEST_F(Output, BadBlockLineNamesTheKindWithTheInitialMarkFirst) {
  struct Case {
    std::uint32_t block, kind;
    const char* first_line;
  };
  const Case cases[] = {
      {7, 3, "initial bad block. <block 7>\r\n"},
      {7, 1, "initial bad block. <block 7>\r\n"},
      {4095, 2, "late developed bad block. <block 4095>\r\n"},
      {0, 0, "other bad block. <block 0>\r\n"},
      {12, 4, "other bad block. <block 12>\r\n"},
  };
  for (const Case& c : cases) {
    output_bad_block(c.block, c.kind);
    EXPECT_EQ(take(), std::string(c.first_line) + "Try next block...\r\n") << c.block << " " << c.kind;
  }
}

TEST_F(Output, ProgressLineEndsInACarriageReturnOnly) {
  for (int percent : {0, 57, 100}) {
    EXPECT_EQ(output_progress(percent, 0), 0);
    EXPECT_EQ(take(), "progress: " + std::to_string(percent) + "%\r");
  }
}

TEST_F(Output, HeaderDumpReadsFieldsAtAnyAlignment) {
  // This build's boot strap header, one byte off word alignment.
  alignas(4) static std::uint8_t buf[IMAGE_HEADER_SIZE + 1];
  auto* h = reinterpret_cast<image_header*>(buf + 1);
  std::memset(buf, 0, sizeof buf);
  le32_set(h->crc32, 0x0badf00d);
  le32_set(h->ver_num, 0x00010003);
  le32_set(h->ver_date, 0x07E1010B);
  le32_set(h->img_len, 2048);
  le32_set(h->flag, 1);
  le32_set(h->magic, IMAGE_MAGIC);
  le32_set(h->target_count, 1);
  output_header(h);
  EXPECT_EQ(take(), test::boot_strap_header_dump("0badf00d"));

  // Fields wide enough to show each part of the version and date on its own.
  le32_set(h->ver_num, 0xFFFE0001);
  le32_set(h->ver_date, 0x0000FF00);
  le32_set(h->img_len, 1000000000);
  le32_set(h->mem_addr, 0xC7FCFFB0);
  output_header(h);
  EXPECT_EQ(take(),
            "\tcrc32:\t\t0x0badf00d\r\n\tver_num:\t65534.1\r\n\tver_date:\t0/255/0\r\n\timg_len:\t1000000000\r\n"
            "\tmem_addr:\t0xc7fcffb0\r\n\tflag:\t\t0x00000001\r\n\tmagic:\t\t0xa324eb90\r\n");
}

}  // namespace
}  // namespace kf
