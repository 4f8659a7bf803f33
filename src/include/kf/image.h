// The embedded firmware images: the 256-byte header in front of every image, and the image table that the
// build places behind the last image and from which the main run finds them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kf {

inline constexpr std::uint32_t IMAGE_MAGIC = 0xA324EB90;
inline constexpr std::uint32_t IMAGE_HEADER_SIZE = 256;
inline constexpr std::uint32_t IMAGE_TABLE_SLOTS = 32;  // begin and end words; slots 0 to 14 carry names
inline constexpr std::uint32_t IMAGE_TABLE_SIZE_WORDS = 32;
inline constexpr std::uint32_t IMAGE_TABLE_TUNING_WORDS = 10;
inline constexpr std::uint32_t IMAGE_TABLE_CMDLINE_SIZE = 1024;

// Header flag bits.
inline constexpr std::uint32_t IMAGE_FLAG_SPARE_DATA = 1u << 3;     // each page's spare bytes follow the page
inline constexpr std::uint32_t IMAGE_FLAG_ERASE_ADD_ADC = 1u << 4;  // erase add and adc after the image

// A header may lie at any address: each field is four little-endian bytes, read and written one byte at a
// time with le32_get and le32_set.
using le32 = std::uint8_t[4];

struct image_header {
  le32 crc32;           // CRC-32 of the img_len payload bytes behind the header
  le32 ver_num;         // major in bits 31..16, minor in bits 15..0; never 0
  le32 ver_date;        // year in bits 31..16, month 15..8, day 7..0; never 0
  le32 img_len;         // payload bytes that are verified and written
  le32 mem_addr;        // load address; printed and recorded, never used for loading
  le32 flag;            // IMAGE_FLAG_* and bits that are only recorded
  le32 magic;           // IMAGE_MAGIC
  le32 target_count;    // boot strap: number of variants in the payload
  le32 target_crc32;    // boot strap: CRC-32 of variant 0
  le32 target_img_len;  // boot strap: length of variant 0, which starts the payload
  std::uint8_t reserved[IMAGE_HEADER_SIZE - 10 * sizeof(le32)];
};
static_assert(sizeof(image_header) == IMAGE_HEADER_SIZE);
static_assert(alignof(image_header) == 1);
static_assert(offsetof(image_header, magic) == 0x18 && offsetof(image_header, target_img_len) == 0x24);

inline std::uint32_t le32_get(const le32& w) {
  return static_cast<std::uint32_t>(w[0]) | static_cast<std::uint32_t>(w[1]) << 8 |
         static_cast<std::uint32_t>(w[2]) << 16 | static_cast<std::uint32_t>(w[3]) << 24;
}

inline void le32_set(le32& w, std::uint32_t v) {
  w[0] = static_cast<std::uint8_t>(v);
  w[1] = static_cast<std::uint8_t>(v >> 8);
  w[2] = static_cast<std::uint8_t>(v >> 16);
  w[3] = static_cast<std::uint8_t>(v >> 24);
}

// The payload behind a header.
inline const std::uint8_t* image_payload(const image_header* h) {
  return reinterpret_cast<const std::uint8_t*>(h) + IMAGE_HEADER_SIZE;
}

// The image table, word-aligned at __END_FIRMWARE_IMAGE__. Offsets count from the image base
// (firmware_start); a slot whose end is not above its begin holds no image. Besides the offsets the table
// repeats build settings that the utility has compiled in and does not read here.
struct image_table {
  std::uint32_t begin[IMAGE_TABLE_SLOTS];  // offset of the image's header
  std::uint32_t end[IMAGE_TABLE_SLOTS];    // offset one past the image's last byte
  std::uint32_t magic;
  std::uint32_t size[IMAGE_TABLE_SIZE_WORDS];  // partition sizes, ids 0 to 19
  std::uint32_t zonet[IMAGE_TABLE_TUNING_WORDS];                 // media-partition tuning, five words a group
  std::uint32_t rb_pzt[IMAGE_TABLE_TUNING_WORDS];
  std::uint32_t mrb_pz[IMAGE_TABLE_TUNING_WORDS];
  std::uint32_t trlb[IMAGE_TABLE_TUNING_WORDS];
  char cmdline[IMAGE_TABLE_CMDLINE_SIZE];
};
static_assert(sizeof(image_table) == 0x624);
static_assert(offsetof(image_table, magic) == 0x100 && offsetof(image_table, size) == 0x104);
static_assert(offsetof(image_table, zonet) == 0x184 && offsetof(image_table, trlb) == 0x1FC);
static_assert(offsetof(image_table, cmdline) == 0x224);

}  // namespace kf
