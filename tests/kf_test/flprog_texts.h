// Console texts of the programming core that both the host tests and the tests on the emulated core
// expect, written out as the user sees them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kf::test {

struct FailureLine {
  int code;
  std::string text;
};

// output_failure of every result code from 0 to -26: the nine codes with a text in the table, and the
// codes without one, which are named by number.
inline std::vector<FailureLine> failure_lines() {
  std::vector<FailureLine> lines = {
      {0, "\r\nprogram ok\r\n"},
      {-1, "\r\nfailed: (wrong magic number)!\r\n"},
      {-2, "\r\nfailed: (invalid length)!\r\n"},
      {-3, "\r\nfailed: (invalid CRC32 code)!\r\n"},
      {-4, "\r\nfailed: (invalid version number)!\r\n"},
      {-5, "\r\nfailed: (invalid version date)!\r\n"},
      {-6, "\r\nfailed: (program image failed)!\r\n"},
      {-7, "\r\nfailed: (get ptb failed)!\r\n"},
      {-8, "\r\nfailed: (set ptb failed)!\r\n"},
  };
  for (int code = -9; code >= -26; --code) {
    lines.push_back({code, "\r\nfailed: (error " + std::to_string(code) + ")!\r\n"});
  }
  return lines;
}

// The header dump of this build's boot strap image, apart from its CRC-32 (payload data).
inline std::string boot_strap_header_dump(const std::string& crc_hex) {
  return "\tcrc32:\t\t0x" + crc_hex + "\r\n" +
         "\tver_num:\t1.3\r\n"
         "\tver_date:\t2017/1/11\r\n"
         "\timg_len:\t2048\r\n"
         "\tmem_addr:\t0x00000000\r\n"
         "\tflag:\t\t0x00000001\r\n"
         "\tmagic:\t\t0xa324eb90\r\n";
}

// The dump of the image header at header (little-endian words at their byte offsets), as the console
// shows it: numbers in decimal ("?" above 1,000,000,000), hexadecimal words as eight digits.
inline std::string header_dump(const std::uint8_t* header) {
  const auto word = [&](int at) {
    return header[at] | header[at + 1] << 8 | header[at + 2] << 16 | static_cast<std::uint32_t>(header[at + 3]) << 24;
  };
  const auto hex = [](std::uint32_t v) {
    char s[9];
    std::snprintf(s, sizeof s, "%08x", v);
    return std::string(s);
  };
  const auto dec = [](std::uint32_t v) { return v > 1000000000 ? std::string("?") : std::to_string(v); };
  const std::uint32_t ver = word(0x04), date = word(0x08);
  return "\tcrc32:\t\t0x" + hex(word(0x00)) + "\r\n\tver_num:\t" + dec(ver >> 16) + "." + dec(ver & 0xFFFF) +
         "\r\n\tver_date:\t" + dec(date >> 16) + "/" + dec(date >> 8 & 0xFF) + "/" + dec(date & 0xFF) +
         "\r\n\timg_len:\t" + dec(word(0x0C)) + "\r\n\tmem_addr:\t0x" + hex(word(0x10)) + "\r\n\tflag:\t\t0x" +
         hex(word(0x14)) + "\r\n\tmagic:\t\t0x" + hex(word(0x18)) + "\r\n";
}

// Each text is found in the console, each behind the one before it.
inline ::testing::AssertionResult in_order(const std::string& console, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& t : texts) {
    const std::size_t found = console.find(t, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing after byte " << at << ": " << t << "\nconsole:\n" << console;
    }
    at = found + t.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kf::test
