// Validation of an embedded image on the host build of the firmware. The fuzzer's first 256 bytes are the
// header and the rest its payload, placed in the host image area so that the payload ends where the area
// ends: an img_len one byte longer reaches past the images. The result, the console lines and the
// untouched area are held against an independent reading of the checks.
#include <cstdio>
#include <cstring>
#include <string>

#include "flprog/result.h"
#include "flprog/validate.h"
#include "fuzz/fuzz_input.h"
#include "kf/sim/soc.h"
#include "kf_test/images.h"

namespace {

using namespace kf;

std::uint32_t word(const std::uint8_t* p, std::size_t at) {
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

struct Expected {
  int code;
  std::string lines;
};

// The checks in their order: magic, version, date, the payload inside the area, then the CRC-32.
Expected expected(const std::uint8_t* image, std::size_t payload) {
  if (word(image, 0x18) != IMAGE_MAGIC) return {FLPROG_ERR_MAGIC, "wrong magic!\r\n"};
  if (word(image, 0x04) == 0) return {FLPROG_ERR_VER_NUM, "invalid version!\r\n"};
  if (word(image, 0x08) == 0) return {FLPROG_ERR_VER_DATE, "invalid date!\r\n"};
  const std::uint32_t img_len = word(image, 0x0C);
  if (img_len > payload) return {FLPROG_ERR_LENGTH, "img_len reaches past the end of the image!\r\n"};
  const std::uint32_t computed = test::zlib_crc(image + IMAGE_HEADER_SIZE, img_len);
  const std::uint32_t stored = word(image, 0x00);
  if (computed == stored) return {FLPROG_OK, "verifying image crc ... done\r\n"};
  char line[80];
  std::snprintf(line, sizeof line, "verifying image crc ... 0x%08x != 0x%08x failed!\r\n", computed, stored);
  return {FLPROG_ERR_CRC32, line};
}

struct Board {
  sim::HostMemory memory;
  sim::Soc soc{memory, {}};
  Board() { soc.bus.install(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Board board;
  const std::size_t payload = size > IMAGE_HEADER_SIZE ? size - IMAGE_HEADER_SIZE : 0;
  std::uint8_t* at = test::images_end() - IMAGE_HEADER_SIZE - payload;
  std::memset(at, 0, IMAGE_HEADER_SIZE);
  std::memcpy(at, data, size);
  const Expected want = expected(at, payload);

  board.soc.uart.clear_transcript();
  const int code = flprog_validate_image(reinterpret_cast<const image_header*>(at));
  if (code != want.code) fuzz::finding("result " + std::to_string(code) + ", expected " + std::to_string(want.code));
  if (board.soc.uart.transcript() != want.lines) fuzz::finding("console \"" + board.soc.uart.transcript() + "\"");
  if (std::memcmp(at, data, size) != 0) fuzz::finding("the validation changed the image");
  return 0;
}
