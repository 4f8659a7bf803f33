// Validation of embedded images in the host stand-in of the images area: the four checks in their order,
// their lines and codes, headers at any alignment, and the bound that keeps the CRC inside the images.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "flprog/result.h"
#include "flprog/validate.h"
#include "kf/layout.h"
#include "kf_test/images.h"
#include "kf_test/soc_fixture.h"

namespace kf {
namespace {

using test::ImageFields;
using test::images_end;
using test::images_start;
using test::put32;

class ValidateImage : public test::SocTest {
 protected:
  const image_header* place(std::uint8_t* at, const ImageFields& f) { return test::place_image(at, f); }
  std::string console() const { return soc.uart.transcript(); }
};

TEST_F(ValidateImage, ValidImagePassesAtEveryAlignmentAndChangesNothing) {
  for (std::size_t misalign : {0u, 1u, 2u, 3u}) {
    soc.uart.clear_transcript();
    std::uint8_t* at = images_start() + 0x1000 + misalign;
    const image_header* h = place(at, {.img_len = 5000});
    const std::vector<std::uint8_t> before(at, at + IMAGE_HEADER_SIZE + 5000);
    EXPECT_EQ(flprog_validate_image(h), FLPROG_OK) << misalign;
    EXPECT_EQ(console(), "verifying image crc ... done\r\n");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), at)) << "validation wrote to the image";
  }
}

TEST_F(ValidateImage, ChecksRunInOrderAndTheFirstFailureEndsThem) {
  struct Case {
    const char* what;
    ImageFields fields;
    int code;
    const char* lines;
  };
  const Case cases[] = {
      {"wrong magic, zero version and date", {.ver_num = 0, .ver_date = 0, .img_len = 64, .magic = 0xA324EB91},
       FLPROG_ERR_MAGIC, "wrong magic!\r\n"},
      {"zero version, zero date", {.ver_num = 0, .ver_date = 0, .img_len = 64}, FLPROG_ERR_VER_NUM,
       "invalid version!\r\n"},
      {"zero date", {.ver_date = 0, .img_len = 64}, FLPROG_ERR_VER_DATE, "invalid date!\r\n"},
      {"version 0.1 and a date with day 0", {.ver_num = 0x00000001, .ver_date = 0x07E10100, .img_len = 64},
       FLPROG_OK, "verifying image crc ... done\r\n"},
      {"img_len 0 with crc32 0", {.img_len = 0}, FLPROG_OK, "verifying image crc ... done\r\n"},
      {"img_len 0 with a non-zero crc32", {.crc32 = 0x12345678, .img_len = 0, .crc_of_payload = false},
       FLPROG_ERR_CRC32, "verifying image crc ... 0x00000000 != 0x12345678 failed!\r\n"},
  };
  for (const Case& c : cases) {
    soc.uart.clear_transcript();
    EXPECT_EQ(flprog_validate_image(place(images_start(), c.fields)), c.code) << c.what;
    EXPECT_EQ(console(), c.lines) << c.what;
  }
}

TEST_F(ValidateImage, OneBitCrcDifferencePrintsTheComputedValueFirst) {
  const image_header* good = place(images_start(), {.img_len = 2048});
  const std::uint32_t computed = le32_get(good->crc32);
  const image_header* h =
      place(images_start(), {.crc32 = computed ^ 0x00010000, .img_len = 2048, .crc_of_payload = false});
  char expected[96];
  std::snprintf(expected, sizeof expected, "verifying image crc ... 0x%08x != 0x%08x failed!\r\n", computed,
                computed ^ 0x00010000);
  EXPECT_EQ(flprog_validate_image(h), FLPROG_ERR_CRC32);
  EXPECT_EQ(console(), expected);
}

TEST_F(ValidateImage, PayloadReachingPastTheImagesIsRefusedBeforeTheCrc) {
  // A header near the end of the images: the payload may run up to the table and not one byte further.
  std::uint8_t* at = images_end() - IMAGE_HEADER_SIZE - 300;
  EXPECT_EQ(flprog_validate_image(place(at, {.img_len = 300})), FLPROG_OK);
  EXPECT_EQ(console(), "verifying image crc ... done\r\n");

  const char* refused = "img_len reaches past the end of the image!\r\n";
  for (std::uint32_t img_len : {301u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    soc.uart.clear_transcript();
    const image_header* h = place(at, {.img_len = 0});
    put32(at + 0x0C, img_len);
    EXPECT_EQ(flprog_validate_image(h), FLPROG_ERR_LENGTH) << img_len;
    EXPECT_EQ(console(), refused) << img_len;
  }
  // A header whose payload would start behind the end is refused even with nothing to read. Only its
  // first words lie in the images, so only they are written.
  soc.uart.clear_transcript();
  std::uint8_t* last = images_end() - 0x20;
  put32(last + 0x04, 0x00010003);
  put32(last + 0x08, 0x07E1010B);
  put32(last + 0x0C, 0);
  put32(last + 0x18, IMAGE_MAGIC);
  EXPECT_EQ(flprog_validate_image(reinterpret_cast<const image_header*>(last)), FLPROG_ERR_LENGTH);
  EXPECT_EQ(console(), refused);
}

TEST_F(ValidateImage, ARunOverImagesHeldElsewhereSetsTheirAreaEnd) {
  static std::uint8_t area[4096];
  const image_header* h = place(area, {.img_len = 1000});
  const void* before = flprog_set_image_area_end(area + IMAGE_HEADER_SIZE + 999);
  EXPECT_EQ(before, images_end());
  EXPECT_EQ(flprog_validate_image(h), FLPROG_ERR_LENGTH);
  flprog_set_image_area_end(area + sizeof area);
  EXPECT_EQ(flprog_validate_image(h), FLPROG_OK);
  EXPECT_EQ(flprog_set_image_area_end(before), area + sizeof area);
}

}  // namespace
}  // namespace kf
