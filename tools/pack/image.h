// One embedded image: the header values a user gives, the 256-byte header with the payload's CRC-32, and
// the checks that refuse what the utility would refuse.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kf::tools {

using Bytes = std::vector<std::uint8_t>;

// Bad input: the message is the one line the user sees.
class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HeaderValues {
  std::uint32_t ver_num = 0;
  std::uint32_t ver_date = 0;
  std::uint32_t mem_addr = 0;
  std::uint32_t flag = 0;
  std::uint32_t target_count = 0;
  std::uint32_t target_crc32 = 0;
  std::uint32_t target_img_len = 0;
  bool target_crc32_given = false;  // else computed from the first target_img_len payload bytes
};

// Parsers of the user's values; what names the value in the error message.
std::uint32_t parse_word(const std::string& text, const std::string& what);               // decimal or 0x-hex
std::uint32_t parse_version(const std::string& text, const std::string& what);            // MAJOR.MINOR or a word
std::uint32_t parse_date(const std::string& text, const std::string& what);               // YEAR/MONTH/DAY or a word

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t len);
std::uint32_t get_le32(const Bytes& b, std::size_t at);

// A payload of size bytes that depends only on the seed.
Bytes sample_payload(std::uint32_t size, std::uint64_t seed);

// Throws PackError "payload of N bytes does not fit img_len" for a payload that no header can describe;
// checked before a payload is read or made.
void check_payload_size(std::uint64_t size);

// Header followed by the payload. Throws PackError for a zero version or date, a payload too long for
// img_len, or variant words that do not describe the payload's start.
Bytes make_image(const HeaderValues& values, const Bytes& payload);

// Checks an image made elsewhere: header magic, version, date, img_len against the size, CRC-32.
void check_image(const Bytes& image, const std::string& name);

// The bytes the utility writes for the image: variant 0 of a boot strap whose header names it, else img_len.
std::uint32_t written_length(const Bytes& image, bool boot_strap);

}  // namespace kf::tools
