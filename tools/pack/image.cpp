// Building and checking one embedded image.
#include "image.h"

#include <zlib.h>

#include <algorithm>

#include "format.h"
#include "kf/sim/text.h"

namespace kf::tools {

namespace {

// Version and date limits are field widths, not calendar ranges. A version packs as 16 bits each
// of major and minor, a date as 16 bits of year and 8 each of month and day.
constexpr std::uint32_t kVersionPartMax = 0xFFFF;
constexpr std::uint32_t kYearMax = 0xFFFF;
constexpr std::uint32_t kMonthDayMax = 0xFF;

// Returns 64 bits on purpose, so that fit() can still see a value too large for its field.
std::uint64_t parse_number(std::string_view text, const std::string& what) {
  const auto v = sim::parse_number(text);
  if (!v) throw PackError(what + " '" + std::string(text) + "' is not a number (decimal or 0x-hex)");
  return *v;
}

// Compares in 64 bits before narrowing, so nothing is cut off silently. The text parameter is the
// user's whole value: "1.70000" is reported in full, not just its minor part.
std::uint32_t fit(std::uint64_t v, std::uint64_t max, const std::string& what, std::string_view text,
                  const char* field) {
  if (v > max) throw PackError(what + " '" + std::string(text) + "' does not fit " + field);
  return static_cast<std::uint32_t>(v);
}

// Splits "a<sep>b<sep>c" into exactly count parts.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running one step past the end closes the last part: "1.3" gives "1" and "3", "1." gives "1"
  // and an empty part, and empty text gives one empty part. The callers check the number of parts.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      // The parts are views into the caller's text, which must outlive them.
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Stores the low byte first whatever the host's byte order: 0xA324EB90 becomes 90 EB 24 A3. The
// caller must leave four bytes at the offset.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t parse_word(const std::string& text, const std::string& what) {
  return fit(parse_number(text, what), UINT32_MAX, what, text, "its 32-bit field");
}

std::uint32_t parse_version(const std::string& text, const std::string& what) {
  const auto parts = split(text, '.');
  // Without a dot the text is the complete version word, so "0x00010003" and "1.3" give the same
  // result.
  if (parts.size() == 1) return parse_word(text, what);
  if (parts.size() != 2) throw PackError(what + " '" + text + "' is not MAJOR.MINOR");
  const std::uint32_t major = fit(parse_number(parts[0], what), kVersionPartMax, what, text, "16 bits of major number");
  const std::uint32_t minor = fit(parse_number(parts[1], what), kVersionPartMax, what, text, "16 bits of minor number");
  return major << 16 | minor;
}

std::uint32_t parse_date(const std::string& text, const std::string& what) {
  const auto parts = split(text, '/');
  if (parts.size() == 1) return parse_word(text, what);
  if (parts.size() != 3) throw PackError(what + " '" + text + "' is not YEAR/MONTH/DAY");
  const std::uint32_t year = fit(parse_number(parts[0], what), kYearMax, what, text, "16 bits of year");
  const std::uint32_t month = fit(parse_number(parts[1], what), kMonthDayMax, what, text, "8 bits of month");
  const std::uint32_t day = fit(parse_number(parts[2], what), kMonthDayMax, what, text, "8 bits of day");
  // For 2017/1/11 this is 0x07E1 << 16 | 0x01 << 8 | 0x0B, or 0x07E1010B, so later dates compare
  // as larger words.
  return year << 16 | month << 8 | day;
}

// Empty data gives 0, the start value that zlib returns here; the loop is then skipped.
std::uint32_t crc32_of(const std::uint8_t* data, std::size_t len) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes at most UINT_MAX bytes a call.
  while (len > 0) {
    // Pieces of at most 1 GiB fit uInt. Passing the running crc back in makes the result the same
    // as for one pass over all the data.
    const uInt n = static_cast<uInt>(std::min<std::size_t>(len, 1u << 30));
    crc = ::crc32(crc, data, n);
    data += n;
    len -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t get_le32(const Bytes& b, std::size_t at) {
  // Each byte is widened before its shift; otherwise it would promote to int, and a top byte of
  // 0x80 or more would reach the sign bit. There is no bounds check: the caller must know that
  // four bytes are present.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Bytes sample_payload(std::uint32_t size, std::uint64_t seed) {
  // splitmix64: fully specified here, so every build gives the same bytes.
  Bytes out(size);
  std::uint64_t state = seed;
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 for sizes close to UINT32_MAX
  // and the loop would not end.
  for (std::uint64_t i = 0; i < size; i += 8) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The last word may be used in part: for 10 bytes the second round writes only its two low
    // bytes.
    for (std::uint64_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  return out;
}

void check_payload_size(std::uint64_t size) {
  // Subtracting the header size keeps header plus payload within 32 bits, so the largest payload
  // is 4294967039 bytes.
  if (size > UINT32_MAX - kHeaderBytes) throw PackError("payload of " + std::to_string(size) + " bytes does not fit img_len");
}

Bytes make_image(const HeaderValues& v, const Bytes& payload) {
  if (v.ver_num == 0) throw PackError("version 0 would be refused by the utility: give a non-zero version");
  if (v.ver_date == 0) throw PackError("date 0 would be refused by the utility: give a non-zero date");
  check_payload_size(payload.size());
  const auto img_len = static_cast<std::uint32_t>(payload.size());
  // This must come before the CRC below, which reads target_img_len bytes from the payload's
  // start.
  if (v.target_img_len > img_len) {
    throw PackError("target_img_len " + std::to_string(v.target_img_len) + " is beyond the payload of " +
                    std::to_string(img_len) + " bytes");
  }
  const std::uint32_t variant_crc = crc32_of(payload.data(), v.target_img_len);
  std::uint32_t target_crc32 = v.target_img_len ? variant_crc : 0;
  if (v.target_crc32_given) {
    // A given CRC can be compared only when a variant length says which bytes it covers; with
    // length 0 it goes into the header as given.
    if (v.target_img_len && v.target_crc32 != variant_crc) {
      throw PackError("target_crc32 " + std::to_string(v.target_crc32) + " is not the CRC-32 of the first " +
                      std::to_string(v.target_img_len) + " payload bytes");
    }
    target_crc32 = v.target_crc32;
  }

  Bytes image(kHeaderBytes + payload.size(), 0);
  // The CRC covers the payload alone, so header words can differ without changing it.
  put_le32(image, kHeaderCrc32, crc32_of(payload.data(), payload.size()));
  put_le32(image, kHeaderVerNum, v.ver_num);
  put_le32(image, kHeaderVerDate, v.ver_date);
  put_le32(image, kHeaderImgLen, img_len);
  put_le32(image, kHeaderMemAddr, v.mem_addr);
  put_le32(image, kHeaderFlag, v.flag);
  put_le32(image, kHeaderMagic, kImageMagic);
  put_le32(image, kHeaderTargetCount, v.target_count);
  put_le32(image, kHeaderTargetCrc32, target_crc32);
  put_le32(image, kHeaderTargetImgLen, v.target_img_len);
  std::copy(payload.begin(), payload.end(), image.begin() + kHeaderBytes);
  return image;
}

void check_image(const Bytes& image, const std::string& name) {
  // The size comes first because get_le32() reads without bounds checks and the later subtraction
  // of kHeaderBytes must not wrap.
  if (image.size() < kHeaderBytes) throw PackError(name + ": " + std::to_string(image.size()) + " bytes hold no image header");
  if (get_le32(image, kHeaderMagic) != kImageMagic) throw PackError(name + ": wrong image magic");
  if (get_le32(image, kHeaderVerNum) == 0) throw PackError(name + ": version is 0");
  if (get_le32(image, kHeaderVerDate) == 0) throw PackError(name + ": date is 0");
  const std::uint32_t img_len = get_le32(image, kHeaderImgLen);
  // Once the lengths are equal, the CRC below cannot read past the end of the image.
  if (img_len != image.size() - kHeaderBytes) {
    throw PackError(name + ": img_len " + std::to_string(img_len) + " but " +
                    std::to_string(image.size() - kHeaderBytes) + " payload bytes behind the header");
  }
  if (crc32_of(image.data() + kHeaderBytes, img_len) != get_le32(image, kHeaderCrc32)) {
    throw PackError(name + ": the header's crc32 does not match the payload");
  }
}

std::uint32_t written_length(const Bytes& image, bool boot_strap) {
  const std::uint32_t img_len = get_le32(image, kHeaderImgLen);
  const std::uint32_t target_crc32 = get_le32(image, kHeaderTargetCrc32);
  const std::uint32_t target_img_len = get_le32(image, kHeaderTargetImgLen);
  // A boot strap with img_len 4096, target_img_len 1500 and a non-zero target_crc32 counts as 1500
  // bytes; if either target word is 0, it counts as 4096.
  if (boot_strap && img_len > kBootStrapMaxBytes && target_crc32 != 0 && target_img_len != 0) return target_img_len;
  return img_len;
}

}  // namespace kf::tools
