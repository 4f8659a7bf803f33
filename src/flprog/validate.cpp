// Validation of an embedded image: magic, version, date and the CRC-32 of the payload. Header fields are
// read byte by byte, so a header may lie at any address.
#include "flprog/validate.h"

#include <cstdint>

#include "bld/crc32.h"
#include "bld/uart.h"
#include "flprog/result.h"
#include "kf/layout.h"

namespace kf {

namespace {

// A header's img_len is data from the image: bounding it keeps the CRC from running past the images
// (into the table and data behind them, or past the end of DRAM, where it would fault).
constinit const void* image_area_end = &__END_FIRMWARE_IMAGE__;

}  // namespace

bool flprog_payload_in_area(const image_header* header) {
  const std::uintptr_t payload = reinterpret_cast<std::uintptr_t>(header) + IMAGE_HEADER_SIZE;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(image_area_end);
  return payload <= end && le32_get(header->img_len) <= end - payload;
}

const void* flprog_set_image_area_end(const void* end) {
  const void* before = image_area_end;
  image_area_end = end;
  return before;
}

int flprog_validate_image(const image_header* header) {
  if (le32_get(header->magic) != IMAGE_MAGIC) {
    uart_putstr("wrong magic!\r\n");
    return FLPROG_ERR_MAGIC;
  }
  if (le32_get(header->ver_num) == 0) {
    uart_putstr("invalid version!\r\n");
    return FLPROG_ERR_VER_NUM;
  }
  if (le32_get(header->ver_date) == 0) {
    uart_putstr("invalid date!\r\n");
    return FLPROG_ERR_VER_DATE;
  }
  if (!flprog_payload_in_area(header)) {
    uart_putstr("img_len reaches past the end of the image!\r\n");
    return FLPROG_ERR_LENGTH;
  }

  uart_putstr("verifying image crc ... ");
  const std::uint32_t computed = crc32(image_payload(header), le32_get(header->img_len));
  const std::uint32_t stored = le32_get(header->crc32);
  if (computed == stored) {
    uart_putstr("done\r\n");
    return FLPROG_OK;
  }
  uart_putstr("0x");
  uart_puthex(computed);
  uart_putstr(" != 0x");
  uart_puthex(stored);
  uart_putstr(" failed!\r\n");
  return FLPROG_ERR_CRC32;
}

}  // namespace kf
